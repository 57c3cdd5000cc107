/*
 * Builds the messages of whole sample dumps in the shapes the transfer tests send and expect. A
 * header is built by classicHeader or extendedHeader, and sweep makes sample words for it.
 * dumpMessages then encodes the header first and splits the words into numbered data packets with
 * packetMessages, reading device ID and bit depth from that header. joined flattens a list of
 * messages into one stream, and withByte and withBadChecksum return altered copies for failure
 * cases.
 */
#pragma once

// Builders for whole SDS dumps, shared by the file-transfer, sender, receiver
// and sender-to-receiver tests.

#include "core/base/Bytes.hpp"
#include "core/sds/SDSCodec.hpp"
#include "core/sds/SDSControlMessage.hpp"
#include "core/sds/SDSDataPacket.hpp"
#include "core/sds/SDSDumpHeader.hpp"
#include "core/sds/SDSDumpHeaderMessage.hpp"
#include "core/sds/SDSExtendedDumpHeader.hpp"
#include "core/sysex/SPS1UWFileName.hpp"
#include "core/sysex/SPS1UWFileNameMessage.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace q7::test {

// Every field but the four arguments is fixed, so tests that use this vary only device, sample
// number, bit depth and length.
inline SDSDumpHeaderMessage classicHeader(std::uint8_t deviceID, std::uint16_t sampleNumber, std::uint8_t bits,
                                          std::uint32_t sampleLength) {
    return SDSDumpHeaderMessage::classic(SDSDumpHeader(deviceID, sampleNumber, bits, 22'676, sampleLength, 0, 0, 0x7F));
}

// As classicHeader, with its own fixed values and the channel count passed through.
inline SDSDumpHeaderMessage extendedHeader(std::uint8_t deviceID, std::uint16_t sampleNumber, std::uint8_t bits,
                                           std::uint64_t sampleLength, std::uint8_t channelCount) {
    return SDSDumpHeaderMessage::extended(
        SDSExtendedDumpHeader(deviceID, sampleNumber, bits, 44'100, 0, sampleLength, 0, 0, 0x7F, channelCount));
}

inline Bytes controlMessage(std::uint8_t deviceID, SDSControlKind kind, std::uint8_t packetNumber) {
    return SDSControlMessage(deviceID, kind, packetNumber).encode();
}

inline Bytes acknowledgement(std::uint8_t deviceID, std::uint8_t packetNumber) {
    return controlMessage(deviceID, SDSControlKind::acknowledgement, packetNumber);
}

inline Bytes negativeAcknowledgement(std::uint8_t deviceID, std::uint8_t packetNumber) {
    return controlMessage(deviceID, SDSControlKind::negativeAcknowledgement, packetNumber);
}

// Always reads exactly four bytes from name, so the name must be at least four characters long.
// The message's first argument is fixed at 0.
inline Bytes spsName(std::uint8_t sampleNumber, std::string_view name = "KICK") {
    return SPS1UWFileNameMessage(0, sampleNumber, SPS1UWFileName(ByteSpan(reinterpret_cast<const std::uint8_t*>(name.data()), 4)))
        .encode();
}

// count words that sweep the whole signed range of the bits, both ends included.
inline std::vector<std::int32_t> sweep(std::size_t count, std::uint8_t bits) {
    // half is 2^(bits-1), so the words lie in [-half, half-1]. bits must be at least 1, and at 32
    // the range still fits std::int32_t.
    const std::int64_t half = std::int64_t{1} << (bits - 1);
    std::vector<std::int32_t> words(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Odd indices are shifted by half so that neighbouring words land far apart. For bits 8
        // and i 1: half 128, step 7919 + 128 = 8047, and 8047 % 256 = 111 gives the word -17.
        const std::int64_t step = static_cast<std::int64_t>(i) * 7'919 + (i % 2 == 0 ? 0 : half);
        words[i] = static_cast<std::int32_t>(step % (2 * half) - half);
    }
    // With two or more words, both ends of the range are forced in. A single word stays -half,
    // which step 0 already gives.
    if (count >= 2) {
        words[0] = static_cast<std::int32_t>(-half);
        words[count - 1] = static_cast<std::int32_t>(half - 1);
    }
    return words;
}

// The data packet messages that carry the words, numbered from 0 and wrapping after 127.
inline std::vector<Bytes> packetMessages(std::uint8_t deviceID, std::span<const std::int32_t> words,
                                         std::uint8_t bits) {
    // Every packet but the last carries perPacket words, and the last carries the rest. Empty
    // words give no packets at all.
    const std::size_t perPacket = SDSCodec::samplesPerPacket(bits);
    std::vector<Bytes> packets;
    for (std::size_t start = 0; start < words.size(); start += perPacket) {
        const auto run = words.subspan(start, std::min(perPacket, words.size() - start));
        // Numbering comes from the count of packets made so far, so the packet at index 128 is
        // numbered 0 again.
        packets.push_back(SDSDataPacket::make(deviceID, static_cast<std::uint8_t>(packets.size() % 128), run, bits).encode());
    }
    return packets;
}

// The header message followed by the packets of the words.
inline std::vector<Bytes> dumpMessages(const SDSDumpHeaderMessage& header, std::span<const std::int32_t> words) {
    std::vector<Bytes> messages{header.encode()};
    // The packets take the header's device ID and bit depth, so they always agree with the header
    // that precedes them.
    const auto packets = packetMessages(header.deviceID(), words, header.significantBits());
    messages.insert(messages.end(), packets.begin(), packets.end());
    return messages;
}

inline Bytes joined(const std::vector<Bytes>& messages) {
    Bytes out;
    for (const Bytes& m : messages) {
        out.insert(out.end(), m.begin(), m.end());
    }
    return out;
}

// A copy of the message with one byte replaced.
inline Bytes withByte(Bytes message, std::size_t index, std::uint8_t value) {
    message[index] = value;
    return message;
}

// A data packet whose checksum byte is off by one.
inline Bytes withBadChecksum(Bytes packet) {
    // Only the lowest bit of byte 125 flips, so the packet must be longer than 125 bytes.
    packet[125] ^= 0x01;
    return packet;
}

} // namespace q7::test
