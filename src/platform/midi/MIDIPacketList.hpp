#pragma once

#include "core/base/Bytes.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace q7 {

// Bytes that arrived from a MIDI source at one time.
struct MIDIPacket {
    static constexpr std::size_t capacity = 256;

    std::uint64_t timeStamp = 0; // monotonic nanoseconds of arrival; 0 means "now"
    std::uint16_t length = 0;    // bytes used in data; a larger value is read as capacity
    std::array<std::uint8_t, capacity> data{};

    ByteSpan bytes() const noexcept { return {data.data(), std::min<std::size_t>(length, capacity)}; }
};

// What a MIDI platform hands its input port's read callback: the packets that
// arrived since the last call, in arrival order. The list is a view; the
// platform owns the packets and keeps them only for the duration of the call.
struct MIDIPacketList {
    std::span<const MIDIPacket> packets{};
    // The platform lost input before these packets without saying how many
    // bytes (ALSA reports an overrun of its input buffer this way).
    bool inputOverflowed = false;
};

// The read callback of an input port, called on the platform's own thread,
// one call at a time per port: the packet list, the reference given when the
// port was created and the reference given when the source was connected.
using MIDIReadProc = void (*)(const MIDIPacketList* packets, void* readReference, void* sourceReference);

} // namespace q7
