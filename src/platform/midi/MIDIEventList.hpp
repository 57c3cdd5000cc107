#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace q7 {

// The protocol of the universal MIDI packets in an event list.
enum class MIDIProtocolID : std::int32_t {
    midi1 = 1,
    midi2 = 2,
};

// Universal MIDI packets for one send, in the platform's flat layout: an
// 8-byte list header (protocol and packet count), then per packet an 8-byte
// time stamp, a 4-byte word count and its 32-bit words. The storage is
// reserved once, so adding packets within the capacity allocates nothing.
class MIDIEventList final {
public:
    static constexpr std::size_t listHeaderBytes = 8;
    static constexpr std::size_t packetHeaderBytes = 12;
    static constexpr std::size_t maximumBytes = 65'536;
    static constexpr std::size_t maximumWordsPerPacket = 64;

    // The bytes that a list of packets with these word counts needs.
    static std::size_t byteSize(std::span<const std::size_t> wordCounts) noexcept;

    // An empty list with room for byteCapacity bytes (at most maximumBytes).
    MIDIEventList(MIDIProtocolID protocol, std::size_t byteCapacity);

    // Appends one packet; false, leaving the list as it was, when words is
    // empty, longer than maximumWordsPerPacket, or does not fit the capacity.
    bool add(std::uint64_t timeStamp, std::span<const std::uint32_t> words);

    MIDIProtocolID protocol() const noexcept { return protocol_; }
    std::uint32_t packetCount() const noexcept { return packetCount_; }
    std::size_t byteCount() const noexcept;
    std::size_t byteCapacity() const noexcept { return byteCapacity_; }

    // Calls visit(timeStamp, words) for each packet in order.
    template <typename Visit>
    void forEachPacket(Visit&& visit) const {
        std::size_t index = 0;
        while (index < storage_.size()) {
            const std::uint64_t timeStamp = storage_[index] | (std::uint64_t{storage_[index + 1]} << 32);
            const std::size_t count = storage_[index + 2];
            visit(timeStamp, std::span<const std::uint32_t>(storage_).subspan(index + 3, count));
            index += 3 + count;
        }
    }

private:
    MIDIProtocolID protocol_;
    std::size_t byteCapacity_;
    std::uint32_t packetCount_ = 0;
    std::vector<std::uint32_t> storage_; // per packet: time stamp (low, high word), count, words
};

} // namespace q7
