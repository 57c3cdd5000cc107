#pragma once

#include "core/base/Bytes.hpp"
#include "platform/midi/MIDIPacketList.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace q7 {

// Collects received bytes into packets for one read callback. Reserve once and
// clear between callbacks: adding within the reserved packets allocates nothing.
class MIDIPacketListBuilder final {
public:
    explicit MIDIPacketListBuilder(std::size_t reservedPackets = 0) { packets_.reserve(reservedPackets); }

    // Appends bytes as packets of at most maximumPacketBytes (1 to
    // MIDIPacket::capacity; other values mean capacity), all stamped timeStamp.
    void add(ByteSpan bytes, std::uint64_t timeStamp = 0, std::size_t maximumPacketBytes = MIDIPacket::capacity);
    // Appends one packet of no bytes.
    void addEmptyPacket(std::uint64_t timeStamp = 0);
    void markInputOverflow() noexcept { inputOverflowed_ = true; }
    void clear() noexcept;

    // Valid until the builder changes.
    MIDIPacketList list() const noexcept { return {packets_, inputOverflowed_}; }
    std::size_t packetCount() const noexcept { return packets_.size(); }

private:
    std::vector<MIDIPacket> packets_;
    bool inputOverflowed_ = false;
};

} // namespace q7
