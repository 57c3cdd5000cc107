/*
 * Converts DigiPRO payload bytes to and from the 7-bit form a SysEx message carries, computes the
 * checksum and assembles a complete waveform message. frameDigiPROWaveform writes the prefix,
 * position, name and packed payload into one buffer. It checksums that buffer through
 * digiPROChecksum, then appends checksum, length and F7.
 */
#include "core/digipro/DigiPROPacking.hpp"

#include "core/digipro/DigiPROEncoder.hpp"
#include "core/sysex/ElektronSysEx.hpp"

#include <stdexcept>

namespace q7 {
namespace {

constexpr std::size_t groupBytes = 7;
constexpr std::size_t packedGroupBytes = 8;
// Skips the prefix and the position byte that follows it.
constexpr std::size_t nameOffset = ElektronSysEx::digiPROWaveformPrefix.size() + 1;
// The first index after the packed payload, where the checksum bytes go; the sum covers only the
// name and the payload.
constexpr std::size_t checksumOffset = nameOffset + SPS1UWFileName::byteCount + DigiPROEncoder::packedPayloadByteCount;

} // namespace

Bytes packDigiPROSevenBit(ByteSpan bytes) {
    if (bytes.size() % groupBytes != 0) {
        throw std::invalid_argument("DigiPRO packing needs whole groups of seven bytes");
    }
    Bytes packed;
    // 6,132 raw bytes form 876 groups, which pack into 876 * 8 = 7,008 bytes,
    // packedPayloadByteCount.
    packed.reserve(bytes.size() / groupBytes * packedGroupBytes);
    for (std::size_t group = 0; group < bytes.size(); group += groupBytes) {
        std::uint8_t collector = 0;
        for (std::size_t k = 0; k < groupBytes; ++k) {
            // Byte 0's top bit lands in bit 6 and byte 6's in bit 0, so the collector itself stays
            // below 0x80.
            collector = static_cast<std::uint8_t>(collector | ((bytes[group + k] >> 7) << (6 - k)));
        }
        packed.push_back(collector);
        for (std::size_t k = 0; k < groupBytes; ++k) {
            packed.push_back(static_cast<std::uint8_t>(bytes[group + k] & 0x7F));
        }
    }
    return packed;
}

Bytes unpackDigiPROSevenBit(ByteSpan packed) {
    if (packed.size() % packedGroupBytes != 0) {
        // A ragged length gives an empty buffer instead of an error, so callers must check the
        // result's size.
        return {};
    }
    Bytes bytes;
    bytes.reserve(packed.size() / packedGroupBytes * groupBytes);
    for (std::size_t group = 0; group < packed.size(); group += packedGroupBytes) {
        const std::uint8_t collector = packed[group];
        for (std::size_t k = 0; k < groupBytes; ++k) {
            const auto top = static_cast<std::uint8_t>(((collector >> (6 - k)) & 1) << 7);
            bytes.push_back(static_cast<std::uint8_t>((packed[group + 1 + k] & 0x7F) | top));
        }
    }
    return bytes;
}

std::uint32_t digiPROChecksum(ByteSpan message) {
    std::uint32_t sum = 0;
    for (std::size_t i = nameOffset; i < checksumOffset; ++i) {
        sum += message[i];
    }
    // Masking to 14 bits lets the value split into two 7-bit bytes, high part first.
    return sum & 0x3FFF;
}

Bytes frameDigiPROWaveform(int position, const SPS1UWFileName& name, ByteSpan rawPayload) {
    if (position < 0 || position >= DigiPROEncoder::positionCount) {
        throw std::invalid_argument("DigiPRO position outside 0...63");
    }
    if (rawPayload.size() != DigiPROEncoder::rawPayloadByteCount) {
        throw std::invalid_argument("DigiPRO raw payload must hold 6132 bytes");
    }
    Bytes message(ElektronSysEx::digiPROWaveformPrefix.begin(), ElektronSysEx::digiPROWaveformPrefix.end());
    message.reserve(DigiPROEncoder::frameByteCount);
    message.push_back(static_cast<std::uint8_t>(position));
    message.insert(message.end(), name.bytes().begin(), name.bytes().end());
    const Bytes packed = packDigiPROSevenBit(rawPayload);
    message.insert(message.end(), packed.begin(), packed.end());
    // Must run after the packed payload is inserted and before anything else is appended, because
    // the sum reads exactly up to checksumOffset.
    const std::uint32_t checksum = digiPROChecksum(message);
    message.push_back(static_cast<std::uint8_t>(checksum >> 7));
    message.push_back(static_cast<std::uint8_t>(checksum & 0x7F));
    // 7,017 splits into 54 and 105, the bytes 0x36 and 0x69.
    message.push_back(static_cast<std::uint8_t>(DigiPROEncoder::encodedLength >> 7));
    message.push_back(static_cast<std::uint8_t>(DigiPROEncoder::encodedLength & 0x7F));
    message.push_back(0xF7);
    return message;
}

} // namespace q7
