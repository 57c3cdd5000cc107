/*
 * Checks, reads and builds SysEx messages in the shared dump layout. dumpIdentifier checks the
 * header, and read takes the position, checksums and stored length from fixed offsets counted from
 * both ends. request builds a request message. read looks at no header byte, so callers pass it
 * only messages that dumpIdentifier accepted.
 */
#include "core/backup/ElektronDumpRecordLayout.hpp"

#include "core/sysex/ElektronSysEx.hpp"

#include <algorithm>

namespace q7::ElektronDumpRecordLayout {
namespace {

// Seven bytes are enough to reach the dump identifier at index 6.
constexpr std::size_t headerByteCount = 7;
constexpr std::size_t positionIndex = 9;
// With 10 bytes, index 9 exists.
constexpr std::size_t firstByteCountWithPosition = 10;
// 10 header-and-position bytes plus a 5-byte trailer; at exactly 15 bytes the data range is empty.
constexpr std::size_t firstByteCountWithTrailer = 15;

// Joins two 7-bit bytes, high first: 0x01 and 0x02 give 130.
std::int64_t fourteenBitValue(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::int64_t>(high) * 128 + low;
}

std::int64_t sum(ByteSpan bytes) {
    std::int64_t total = 0;
    for (const std::uint8_t byte : bytes) {
        total += byte;
    }
    return total;
}

} // namespace

std::optional<std::uint8_t> dumpIdentifier(ByteSpan message, std::uint8_t product) noexcept {
    if (message.size() < headerByteCount || message[0] != 0xF0 ||
        !std::equal(ElektronSysEx::manufacturerID.begin(), ElektronSysEx::manufacturerID.end(), message.begin() + 1) ||
        message[4] != product || message[5] >= 0x80) {
        return std::nullopt;
    }
    return message[6];
}

Fields read(ByteSpan message) noexcept {
    const std::size_t n = message.size();
    Fields fields;
    fields.messageByteCount = static_cast<std::int64_t>(n);
    // A 10-byte message gives 0; shorter ones give negative values.
    fields.requiredDocumentLength = fields.messageByteCount - 10;
    if (n >= firstByteCountWithPosition) {
        fields.encodedPosition = message[positionIndex];
    }
    if (n < firstByteCountWithTrailer) {
        return fields;
    }
    // Data ends at n-6; the trailer is checksum (n-5, n-4), length (n-3, n-2), F7.
    const std::int64_t afterPosition = sum(message.subspan(positionIndex + 1, n - 5 - (positionIndex + 1)));
    fields.storedChecksum = fourteenBitValue(message[n - 5], message[n - 4]);
    // Adds the position byte back, so bytes 9 to n-6 are summed before the modulus is taken.
    fields.checksumFromPosition = (message[positionIndex] + afterPosition) % checksumModulus;
    fields.checksumAfterPosition = afterPosition % checksumModulus;
    fields.storedDocumentLength = fourteenBitValue(message[n - 3], message[n - 2]);
    fields.hasCompleteSysExEnvelope =
        message[n - 1] == 0xF7 && std::all_of(message.begin() + 1, message.end() - 1, [](std::uint8_t b) { return b < 0x80; });
    return fields;
}

std::optional<Bytes> request(std::uint8_t product, std::uint8_t deviceID, std::uint8_t requestIdentifier,
                             std::uint8_t position) {
    Bytes message{0xF0, ElektronSysEx::manufacturerID[0], ElektronSysEx::manufacturerID[1],
                  ElektronSysEx::manufacturerID[2], product, deviceID, requestIdentifier, position, 0xF7};
    // F0 and F7 are left out; a product, device, identifier or position byte of 0x80 or above
    // makes the whole request nothing.
    if (std::any_of(message.begin() + 1, message.end() - 1, [](std::uint8_t b) { return b >= 0x80; })) {
        return std::nullopt;
    }
    return message;
}

} // namespace q7::ElektronDumpRecordLayout
