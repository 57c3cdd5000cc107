/*
 * Splits received bytes into packets appended to a reusable vector, which list() then exposes as a
 * view without copying.
 */
#include "platform/midi/MIDIPacketListBuilder.hpp"

#include <algorithm>

namespace q7 {

void MIDIPacketListBuilder::add(ByteSpan bytes, std::uint64_t timeStamp, std::size_t maximumPacketBytes) {
    // Zero or anything above capacity falls back to capacity, so each chunk fits in data.
    if (maximumPacketBytes == 0 || maximumPacketBytes > MIDIPacket::capacity) {
        maximumPacketBytes = MIDIPacket::capacity;
    }
    while (!bytes.empty()) {
        // For example, 600 bytes with a 256-byte limit give packets of 256, 256 and 88 bytes.
        const std::size_t length = std::min(bytes.size(), maximumPacketBytes);
        MIDIPacket& packet = packets_.emplace_back();
        packet.timeStamp = timeStamp;
        packet.length = static_cast<std::uint16_t>(length);
        std::copy_n(bytes.begin(), length, packet.data.begin());
        bytes = bytes.subspan(length);
    }
}

void MIDIPacketListBuilder::addEmptyPacket(std::uint64_t timeStamp) {
    packets_.emplace_back().timeStamp = timeStamp;
}

void MIDIPacketListBuilder::clear() noexcept {
    packets_.clear();
    inputOverflowed_ = false;
}

} // namespace q7
