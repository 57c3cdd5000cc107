/*
 * Builds the four 7-bit name bytes of an SPS-1UW sample name, either from raw bytes or from a file
 * name, and frames them as a SysEx message. The public byte constructor rejects a wrong count or
 * any byte at or above 0x80. normalizing maps each stem character through nameByte, which only
 * yields bytes below 0x80, so it can use the private array constructor without checks. The error
 * type keeps one int64 value, which is a count or a byte depending on its kind.
 */
#include "core/sysex/SPS1UWFileName.hpp"

#include "core/base/FileName.hpp"
#include "core/base/TextualForm.hpp"
#include "core/sysex/ElektronSysEx.hpp"
#include "core/base/Unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace q7 {

SPS1UWFileNameError::SPS1UWFileNameError(Kind kind, std::int64_t value, std::string description)
    : Error(std::move(description)), kind_(kind), value_(value) {}

SPS1UWFileNameError SPS1UWFileNameError::invalidByteCount(std::int64_t count) {
    return {Kind::invalidByteCount, count,
            fmt::format("An SPS-1UW file name must contain exactly four bytes, not {}.", count)};
}

SPS1UWFileNameError SPS1UWFileNameError::nonSysExByte(std::uint8_t byte) {
    return {Kind::nonSysExByte, byte, fmt::format("The file name contains non-SysEx byte {}.", hexByte(byte))};
}

SPS1UWFileNameError SPS1UWFileNameError::invalidDeviceID(std::uint8_t byte) {
    return {Kind::invalidDeviceID, byte, fmt::format("The MIDI device ID {} is not seven-bit clean.", hexByte(byte))};
}

std::string SPS1UWFileNameError::textualForm() const {
    switch (kind_) {
    case Kind::invalidByteCount: return TextualForm("invalidByteCount").value(value_).str();
    case Kind::nonSysExByte: return TextualForm("nonSysExByte").value(value_).str();
    case Kind::invalidDeviceID: return TextualForm("invalidDeviceID").value(value_).str();
    }
    return {};
}

// The count is checked first so that bytes[i] stays in range. Each byte is checked before it is
// stored.
SPS1UWFileName::SPS1UWFileName(ByteSpan bytes) : bytes_{} {
    if (bytes.size() != byteCount) {
        throw SPS1UWFileNameError::invalidByteCount(static_cast<std::int64_t>(bytes.size()));
    }
    for (std::size_t i = 0; i < byteCount; ++i) {
        if (bytes[i] >= 0x80) {
            throw SPS1UWFileNameError::nonSysExByte(bytes[i]);
        }
        bytes_[i] = bytes[i];
    }
}

namespace {

std::uint8_t nameByte(const std::string& character) {
    const std::u32string composed = Unicode::scalars(Unicode::nfc(character));
    if (composed == U"\u00C5" || composed == U"\u00E5") {
        return 0x5B; // [
    }
    if (composed == U"\u00C4" || composed == U"\u00E4") {
        return 0x5C; // backslash
    }
    if (composed == U"\u00D6" || composed == U"\u00F6") {
        return 0x5D; // ]
    }
    const std::u32string upper = Unicode::scalars(Unicode::upperCased(character));
    if (upper.size() == 1 && upper[0] < 0x80) {
        return static_cast<std::uint8_t>(upper[0]);
    }
    return 0x5F; // _
}

} // namespace

SPS1UWFileName SPS1UWFileName::normalizing(std::string_view fileName, FileName::Separators separators) {
    Bytes mapped;
    for (const std::string& character : FileName::stemCharacters(fileName, separators)) {
        mapped.push_back(nameByte(character));
    }
    // Example: stem "kickdrum" maps to KICKDRUM and is cut to KICM, the first three plus the last.
    // Stem "ab" becomes AB plus two spaces, and an empty stem gives four spaces.
    std::array<std::uint8_t, byteCount> bytes{0x20, 0x20, 0x20, 0x20};
    if (mapped.size() > byteCount) {
        bytes = {mapped[0], mapped[1], mapped[2], mapped.back()};
    } else {
        std::copy(mapped.begin(), mapped.end(), bytes.begin());
    }
    return SPS1UWFileName(bytes);
}

std::string SPS1UWFileName::text() const {
    return std::string(bytes_.begin(), bytes_.end());
}

// The device ID enters only here, so it is checked here. The result is the prefix, the ID, the
// four name bytes and then F7.
Bytes SPS1UWFileName::frame(std::uint8_t deviceID) const {
    if (deviceID >= 0x80) {
        throw SPS1UWFileNameError::invalidDeviceID(deviceID);
    }
    Bytes message(ElektronSysEx::sps1UWFileNamePrefix.begin(), ElektronSysEx::sps1UWFileNamePrefix.end());
    message.push_back(deviceID);
    message.insert(message.end(), bytes_.begin(), bytes_.end());
    message.push_back(0xF7);
    return message;
}

std::string SPS1UWFileName::textualForm() const {
    return TextualForm("SPS1UWFileName").field("text", text()).str();
}

} // namespace q7
