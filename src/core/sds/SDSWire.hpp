#pragma once

#include "core/base/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace q7 {

// Field routines shared by the SDS message records. SDS numbers travel as
// 7-bit groups, least significant group first, unless a record says otherwise.
namespace SDSWire {

inline constexpr std::uint8_t sysExStart = 0xF0;
inline constexpr std::uint8_t sysExEnd = 0xF7;
inline constexpr std::uint8_t universalNonRealTime = 0x7E;
inline constexpr std::uint64_t maximumDataByte = 0x7F;
inline constexpr std::uint64_t maximumSampleNumber = 0x3FFF;

// Appends value as byteCount 7-bit groups, least significant first; groups
// past bit 63 are 0. The value is not checked: callers range-check first.
void appendLSB7(Bytes& out, std::uint64_t value, std::size_t byteCount);
Bytes encodeLSB7(std::uint64_t value, std::size_t byteCount);

// Reads byteCount groups starting at offset (least significant first). The
// first byte at or above 0x80 throws SDSError::invalidDataByte with its index
// in the whole message. offset + byteCount must lie inside the message.
std::uint64_t decodeLSB7(ByteSpan message, std::size_t offset, std::size_t byteCount);

// A 14-bit sample number as two bytes, high 7 bits first.
void appendSampleNumberHighFirst(Bytes& out, std::uint16_t sampleNumber);

// Throws SDSError::valueOutOfRange(field, value, maximum) when value > maximum.
void requireAtMost(std::string_view field, std::uint64_t value, std::uint64_t maximum);

// Throws SDSError::valueOutOfRange("significantBits", bits, 28) unless bits lies in 8-28.
void requireSignificantBits(std::uint8_t bits);

// Throws SDSError::invalidMessageLength(expected, actual) unless the message has exactly expected bytes.
void requireLength(ByteSpan message, std::size_t expected);

// Throws SDSError::invalidFraming unless the message begins F0 and ends F7 (it must not be empty).
void requireFraming(ByteSpan message);

// The universal message prefix F0 7E <deviceID>.
Bytes universalPrefix(std::uint8_t deviceID);

} // namespace SDSWire
} // namespace q7
