/*
 * Encodes, decodes and checks the fields of SDS SysEx messages. Numbers are handled as 7-bit
 * groups, least significant first, and the range, length and framing checks throw an SDSError that
 * names the rule that failed.
 */
#include "core/sds/SDSWire.hpp"

#include "core/sds/SDSError.hpp"

#include <string>

namespace q7::SDSWire {

void appendLSB7(Bytes& out, std::uint64_t value, std::size_t byteCount) {
    for (std::size_t i = 0; i < byteCount; ++i) {
        const std::size_t shift = 7 * i;
        // Shifting a 64-bit value by 64 or more is undefined, so those groups are written as 0;
        // e.g. 300 in two bytes is 2C 02 (44 + 2 * 128).
        const std::uint64_t group = shift < 64 ? (value >> shift) & 0x7F : 0;
        out.push_back(static_cast<std::uint8_t>(group));
    }
}

Bytes encodeLSB7(std::uint64_t value, std::size_t byteCount) {
    Bytes out;
    out.reserve(byteCount);
    appendLSB7(out, value, byteCount);
    return out;
}

std::uint64_t decodeLSB7(ByteSpan message, std::size_t offset, std::size_t byteCount) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < byteCount; ++i) {
        const std::uint8_t byte = message[offset + i];
        if (byte >= 0x80) {
            throw SDSError::invalidDataByte(static_cast<std::int64_t>(offset + i), byte);
        }
        const std::size_t shift = 7 * i;
        // Groups past bit 63 are still checked for the high bit but add nothing to the value; at
        // shift 63 only the group's lowest bit survives.
        if (shift < 64) {
            value |= static_cast<std::uint64_t>(byte) << shift;
        }
    }
    return value;
}

void appendSampleNumberHighFirst(Bytes& out, std::uint16_t sampleNumber) {
    // Bits above 13 are masked off, so 300 gives 02 2C.
    out.push_back(static_cast<std::uint8_t>((sampleNumber >> 7) & 0x7F));
    out.push_back(static_cast<std::uint8_t>(sampleNumber & 0x7F));
}

void requireAtMost(std::string_view field, std::uint64_t value, std::uint64_t maximum) {
    if (value > maximum) {
        throw SDSError::valueOutOfRange(std::string(field), value, maximum);
    }
}

void requireSignificantBits(std::uint8_t bits) {
    if (bits < 8 || bits > 28) {
        throw SDSError::valueOutOfRange("significantBits", bits, 28);
    }
}

void requireLength(ByteSpan message, std::size_t expected) {
    if (message.size() != expected) {
        throw SDSError::invalidMessageLength(static_cast<std::int64_t>(expected),
                                             static_cast<std::int64_t>(message.size()));
    }
}

void requireFraming(ByteSpan message) {
    // The empty check comes first because front() and back() each need at least one byte.
    if (message.empty() || message.front() != sysExStart || message.back() != sysExEnd) {
        throw SDSError::invalidFraming();
    }
}

Bytes universalPrefix(std::uint8_t deviceID) {
    return {sysExStart, universalNonRealTime, deviceID};
}

} // namespace q7::SDSWire
