/*
 * Turns a framed MIDI 1.0 SysEx message into SysEx7 packets and hands them to the caller in
 * batches. forEachEncodedBatch validates everything up front, then cuts the payload between F0 and
 * F7 into runs of up to six bytes. Each run gets a status that follows from its position, and
 * packet() packs the fields into the two words. encode() runs the same path and collects every
 * batch into one vector.
 */
#include "midi/transport/SysEx7UMPCodec.hpp"

#include "midi/transport/MIDITransportError.hpp"

#include <algorithm>

namespace q7 {
namespace {

// This is the number of data bytes one 64-bit SysEx7 packet can hold.
constexpr std::size_t bytesPerPacket = 6;

enum Status : std::uint32_t { complete = 0, start = 1, continuation = 2, end = 3 };

SysEx7UMPPacket packet(std::uint32_t status, ByteSpan payload, std::uint8_t group) {
    // The bytes are widened to 32-bit unsigned, so every shift stays unsigned, and positions past
    // the payload stay 0.
    std::array<std::uint32_t, bytesPerPacket> data{};
    std::copy(payload.begin(), payload.end(), data.begin());
    // For example, group 2, status start and bytes 01 02 03 04 05 06 give word 0 = 0x32160102 and
    // word 1 = 0x03040506.
    return {
        (0x3u << 28) | (std::uint32_t{group} << 24) | (status << 20) |
            (static_cast<std::uint32_t>(payload.size()) << 16) | (data[0] << 8) | data[1],
        (data[2] << 24) | (data[3] << 16) | (data[4] << 8) | data[5],
    };
}

} // namespace

void SysEx7UMPCodec::forEachEncodedBatch(ByteSpan message, std::uint8_t group, std::int64_t maximumPacketsPerBatch,
                                         const std::function<void(std::span<const SysEx7UMPPacket>)>& body) {
    if (group > 15) {
        throw MIDITransportError::invalidSysEx("UMP group must be 0 through 15");
    }
    if (maximumPacketsPerBatch < 1) {
        throw MIDITransportError::invalidSysEx("UMP batch size must be positive");
    }
    if (message.size() < 2 || message.front() != 0xF0 || message.back() != 0xF7) {
        throw MIDITransportError::invalidSysEx("missing F0/F7 framing");
    }
    // The payload is everything between F0 and F7. For example, F0 7E 01 F7 yields 7E 01.
    const ByteSpan payload = message.subspan(1, message.size() - 2);
    if (std::any_of(payload.begin(), payload.end(), [](std::uint8_t byte) { return byte >= 0x80; })) {
        throw MIDITransportError::invalidSysEx("payload contains a status byte");
    }
    if (payload.empty()) {
        // A bare F0 F7 still becomes one complete packet with a byte count of 0.
        const SysEx7UMPPacket only = packet(complete, {}, group);
        body(std::span(&only, 1));
        return;
    }

    // This is a ceiling division: 14 payload bytes give (14 + 5) / 6 = 3 packets, carrying 6, 6
    // and 2 bytes.
    const std::size_t packetCount = (payload.size() + bytesPerPacket - 1) / bytesPerPacket;
    // The reserve never exceeds the number of packets, so a huge batch limit does not
    // over-allocate.
    const auto batchLimit = static_cast<std::size_t>(
        std::min<std::int64_t>(maximumPacketsPerBatch, static_cast<std::int64_t>(packetCount)));
    std::vector<SysEx7UMPPacket> batch;
    batch.reserve(batchLimit);
    for (std::size_t offset = 0; offset < payload.size(); offset += bytesPerPacket) {
        const std::size_t count = std::min(bytesPerPacket, payload.size() - offset);
        const bool first = offset == 0;
        const bool last = offset + count == payload.size();
        // A single run is complete. Otherwise the first run is start, the final one is end, and
        // the others are continuation.
        const Status status = first ? (last ? complete : start) : (last ? end : continuation);
        batch.push_back(packet(status, payload.subspan(offset, count), group));
        // With 3 packets and a limit of 2, body receives 2 packets here and the last 1 after the
        // loop.
        if (batch.size() == batchLimit) {
            body(batch);
            batch.clear();
        }
    }
    if (!batch.empty()) {
        body(batch);
    }
}

std::vector<SysEx7UMPPacket> SysEx7UMPCodec::encode(ByteSpan message, std::uint8_t group) {
    std::vector<SysEx7UMPPacket> packets;
    // encode() uses batches of 32 only for the callback; the result holds every packet in order.
    forEachEncodedBatch(message, group, packetsPerEventList, [&](std::span<const SysEx7UMPPacket> batch) {
        packets.insert(packets.end(), batch.begin(), batch.end());
    });
    return packets;
}

} // namespace q7
