#pragma once

#include "core/base/Bytes.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace q7 {

// One 64-bit Universal MIDI Packet of message type 0x3 (SysEx7 data):
// word 0 holds type, group, status (0 complete, 1 start, 2 continue, 3 end),
// the number of valid data bytes (0 to 6) and data bytes 1 and 2; word 1 holds
// data bytes 3 to 6. Unused positions are 0.
using SysEx7UMPPacket = std::array<std::uint32_t, 2>;

// Turns one complete MIDI 1.0 SysEx message into SysEx7 packets, for sends at
// Turbo speeds.
struct SysEx7UMPCodec {
    static constexpr std::int64_t packetsPerEventList = 32;

    // Validates the message, then calls body once per batch of at most
    // maximumPacketsPerBatch packets, in order. Throws
    // MIDITransportError::invalidSysEx, checking the group (0 to 15), the batch
    // size, the F0/F7 framing and then the payload for status bytes, before
    // any batch is produced. An exception from body passes through and ends
    // the encoding.
    static void forEachEncodedBatch(ByteSpan message, std::uint8_t group, std::int64_t maximumPacketsPerBatch,
                                    const std::function<void(std::span<const SysEx7UMPPacket>)>& body);

    // All packets of the message, encoded in batches of 32.
    static std::vector<SysEx7UMPPacket> encode(ByteSpan message, std::uint8_t group);
};

} // namespace q7
