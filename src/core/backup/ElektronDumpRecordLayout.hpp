#pragma once

#include "core/base/Bytes.hpp"

#include <cstdint>
#include <optional>

namespace q7 {

// The layout that Machinedrum and Monomachine dump records share (n bytes,
// indexes from 0):
//   0-4      F0 00 20 3C <product>
//   5        device byte, below 0x80
//   6        dump identifier
//   7, 8     not examined
//   9        position of the record within its kind
//   10..n-6  record data
//   n-5, n-4 stored checksum, high 7 bits first
//   n-3, n-2 stored length, high 7 bits first
//   n-1      F7
namespace ElektronDumpRecordLayout {

inline constexpr std::int64_t checksumModulus = 16'384;

// What the layout yields once a message opens with a dump header.
struct Fields {
    std::optional<std::uint8_t> encodedPosition;        // from 10 bytes on
    std::int64_t messageByteCount = 0;
    std::optional<std::int64_t> storedChecksum;         // from 15 bytes on, as are the rest
    std::optional<std::int64_t> checksumFromPosition;   // bytes 9 to n-6, modulo 16,384
    std::optional<std::int64_t> checksumAfterPosition;  // bytes 10 to n-6, modulo 16,384
    std::optional<std::int64_t> storedDocumentLength;
    std::int64_t requiredDocumentLength = 0;            // n - 10, negative below 10 bytes
    bool hasCompleteSysExEnvelope = false;

    friend bool operator==(const Fields&, const Fields&) = default;
};

// Byte 6 when the message has at least 7 bytes, opens F0 00 20 3C <product>
// and its device byte is below 0x80; nothing otherwise.
std::optional<std::uint8_t> dumpIdentifier(ByteSpan message, std::uint8_t product) noexcept;

// Reads the fields of a message that dumpIdentifier accepted. The checksum
// sums run over the raw bytes, whatever their high bit.
Fields read(ByteSpan message) noexcept;

// The 9-byte request F0 00 20 3C <product> <device> <request identifier> <position> F7.
// Nothing when a byte that travels inside the message is 0x80 or above.
std::optional<Bytes> request(std::uint8_t product, std::uint8_t deviceID, std::uint8_t requestIdentifier,
                             std::uint8_t position);

} // namespace ElektronDumpRecordLayout
} // namespace q7
