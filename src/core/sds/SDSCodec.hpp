#pragma once

#include "core/base/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace q7 {

// SDS sample packing. A sample word is a signed value of significantBits
// (8-28) bits; on the wire it takes bytesPerSample 7-bit bytes holding the word
// in offset binary (w + 2^(bits-1)), left-justified so that the low padding
// bits are zero, most significant group first. Every failure is an SDSError;
// bits outside 8-28 throw valueOutOfRange("significantBits", bits, 28).
namespace SDSCodec {

// The payload bytes of every data packet.
inline constexpr std::size_t packetDataByteCount = 120;

// 2 for 8-14 bits, 3 for 15-21, 4 for 22-28.
std::size_t bytesPerSample(std::uint8_t significantBits);
// 60, 40 or 30: the words one data packet carries.
std::size_t samplesPerPacket(std::uint8_t significantBits);

// The packet number after the given one: 127 wraps to 0. Throws
// valueOutOfRange("packetNumber", value, 127) at or above 0x80.
std::uint8_t nextPacketNumber(std::uint8_t after);

// Packs every word, bytesPerSample bytes each. A word outside the signed range
// of the bits throws signedSampleOutOfRange.
Bytes packSamples(std::span<const std::int32_t> samples, std::uint8_t significantBits);

// Unpacks sampleCount words, or every word when it is absent. Throws, in this
// order: invalidPayloadLength (not whole words), invalidDataByte (the first byte
// at or above 0x80 anywhere in the bytes), sampleCountMismatch (more words
// wanted than the bytes hold, or a negative count), nonZeroSamplePadding
// (in a decoded word; words past sampleCount are not examined).
std::vector<std::int32_t> unpackSamples(ByteSpan bytes, std::uint8_t significantBits,
                                        std::optional<std::int64_t> sampleCount = std::nullopt);

// Exactly packetDataByteCount bytes: the samples, then zero words (the
// offset-binary midpoint 40 00 …) up to samplesPerPacket. More samples than
// that throw tooManySamples.
Bytes packetPayload(std::span<const std::int32_t> samples, std::uint8_t significantBits);

// The data-packet checksum: XOR of 7E, the device ID, 02, the packet number
// and the payload bytes, masked to 7 bits.
std::uint8_t checksum(std::uint8_t deviceID, std::uint8_t packetNumber, ByteSpan payload);

// Signed 8-bit and 16-bit PCM through packSamples and unpackSamples.
Bytes packPCM8(std::span<const std::int8_t> samples);
std::vector<std::int8_t> unpackPCM8(ByteSpan bytes);
Bytes packPCM16(std::span<const std::int16_t> samples);
std::vector<std::int16_t> unpackPCM16(ByteSpan bytes);

} // namespace SDSCodec
} // namespace q7
