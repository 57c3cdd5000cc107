/*
 * Packs universal MIDI packets into one flat vector of 32-bit words, three header words per
 * packet, and checks the byte capacity before each append.
 */
#include "platform/midi/MIDIEventList.hpp"

#include <algorithm>

namespace q7 {

// For example, word counts {1, 2} need 8 + (12 + 4) + (12 + 8) = 44 bytes.
std::size_t MIDIEventList::byteSize(std::span<const std::size_t> wordCounts) noexcept {
    std::size_t total = listHeaderBytes;
    for (const std::size_t words : wordCounts) {
        total += packetHeaderBytes + 4 * words;
    }
    return total;
}

MIDIEventList::MIDIEventList(MIDIProtocolID protocol, std::size_t byteCapacity)
    : protocol_(protocol), byteCapacity_(std::clamp(byteCapacity, listHeaderBytes, maximumBytes)) {
    storage_.reserve((byteCapacity_ - listHeaderBytes) / 4);
}

bool MIDIEventList::add(std::uint64_t timeStamp, std::span<const std::uint32_t> words) {
    if (words.empty() || words.size() > maximumWordsPerPacket) {
        return false;
    }
    if (byteCount() + packetHeaderBytes + 4 * words.size() > byteCapacity_) {
        return false;
    }
    // The time stamp is stored low word first, and forEachPacket joins the two halves again.
    storage_.push_back(static_cast<std::uint32_t>(timeStamp));
    storage_.push_back(static_cast<std::uint32_t>(timeStamp >> 32));
    storage_.push_back(static_cast<std::uint32_t>(words.size()));
    storage_.insert(storage_.end(), words.begin(), words.end());
    ++packetCount_;
    return true;
}

std::size_t MIDIEventList::byteCount() const noexcept {
    return listHeaderBytes + 4 * storage_.size();
}

} // namespace q7
