/*
 * Encodes and decodes the 13-byte SysEx message that names a sample slot, and builds the errors
 * that either direction raises. The constructor keeps device ID and sample number below 0x80, and
 * the name already holds only 7-bit bytes, so encode needs no checks. decode validates length, the
 * fixed envelope bytes and the 7-bit range of indices 1 to 11 before handing the fields to the
 * constructors, which then cannot throw.
 */
#include "core/sysex/SPS1UWFileNameMessage.hpp"

#include "core/sysex/ElektronSysEx.hpp"
#include "core/base/TextualForm.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace q7 {

// The two int64 slots are reused by kind: expected and actual, index and value, or the offending
// byte in first with second left at zero.
SPS1UWFileNameMessageError::SPS1UWFileNameMessageError(Kind kind, std::int64_t first, std::int64_t second,
                                                       std::string description)
    : Error(std::move(description)), kind_(kind), first_(first), second_(second) {}

SPS1UWFileNameMessageError SPS1UWFileNameMessageError::invalidMessageLength(std::int64_t expected,
                                                                           std::int64_t actual) {
    return {Kind::invalidMessageLength, expected, actual,
            fmt::format("An SPS-1UW sample-name message must contain {} bytes, not {}.", expected, actual)};
}

SPS1UWFileNameMessageError SPS1UWFileNameMessageError::invalidDeviceID(std::uint8_t byte) {
    return {Kind::invalidDeviceID, byte, 0,
            fmt::format("The SPS-1UW device ID {} is not seven-bit clean.", hexByte(byte))};
}

SPS1UWFileNameMessageError SPS1UWFileNameMessageError::invalidSampleNumber(std::uint8_t byte) {
    return {Kind::invalidSampleNumber, byte, 0,
            fmt::format("The SPS-1UW sample number {} is not seven-bit clean.", hexByte(byte))};
}

SPS1UWFileNameMessageError SPS1UWFileNameMessageError::invalidDataByte(std::int64_t index, std::uint8_t value) {
    return {Kind::invalidDataByte, index, value,
            fmt::format("SPS-1UW sample-name byte {} is not seven-bit clean: {}.", index, hexByte(value))};
}

SPS1UWFileNameMessageError SPS1UWFileNameMessageError::invalidEnvelope() {
    return {Kind::invalidEnvelope, 0, 0, "The SysEx message is not an SPS-1UW sample-name message."};
}

std::string SPS1UWFileNameMessageError::textualForm() const {
    switch (kind_) {
    case Kind::invalidMessageLength:
        return TextualForm("invalidMessageLength").field("expected", first_).field("actual", second_).str();
    case Kind::invalidDeviceID: return TextualForm("invalidDeviceID").value(first_).str();
    case Kind::invalidSampleNumber: return TextualForm("invalidSampleNumber").value(first_).str();
    case Kind::invalidDataByte: return TextualForm("invalidDataByte").field("index", first_).field("value", second_).str();
    case Kind::invalidEnvelope: return "invalidEnvelope";
    }
    return {};
}

// Members are set before the checks run, but a throw discards the object, so no instance holds a
// value at or above 0x80.
SPS1UWFileNameMessage::SPS1UWFileNameMessage(std::uint8_t deviceID, std::uint8_t sampleNumber,
                                             SPS1UWFileName fileName)
    : deviceID_(deviceID), sampleNumber_(sampleNumber), fileName_(fileName) {
    if (deviceID >= 0x80) {
        throw SPS1UWFileNameMessageError::invalidDeviceID(deviceID);
    }
    if (sampleNumber >= 0x80) {
        throw SPS1UWFileNameMessageError::invalidSampleNumber(sampleNumber);
    }
}

// After F0 and the manufacturer ID come 0x02, device ID, 0x73, sample number, the four name bytes
// and F7. These are the positions decode reads, with the ID at indices 1 to 3.
Bytes SPS1UWFileNameMessage::encode() const {
    Bytes message{0xF0};
    message.insert(message.end(), ElektronSysEx::manufacturerID.begin(), ElektronSysEx::manufacturerID.end());
    message.push_back(0x02);
    message.push_back(deviceID_);
    message.push_back(0x73);
    message.push_back(sampleNumber_);
    message.insert(message.end(), fileName_.bytes().begin(), fileName_.bytes().end());
    message.push_back(0xF7);
    return message;
}

SPS1UWFileNameMessage SPS1UWFileNameMessage::decode(ByteSpan message) {
    // Length is checked first so that every fixed index below, up to 12, is in range.
    if (message.size() != encodedByteCount) {
        throw SPS1UWFileNameMessageError::invalidMessageLength(static_cast<std::int64_t>(encodedByteCount),
                                                               static_cast<std::int64_t>(message.size()));
    }
    const bool envelope = message[0] == 0xF0 &&
                          std::equal(ElektronSysEx::manufacturerID.begin(), ElektronSysEx::manufacturerID.end(),
                                     message.begin() + 1) &&
                          message[4] == 0x02 && message[6] == 0x73 && message[12] == 0xF7;
    if (!envelope) {
        throw SPS1UWFileNameMessageError::invalidEnvelope();
    }
    // Indices 1 to 11 cover the manufacturer ID, the fixed bytes and all fields, while 0 and 12
    // were already matched to F0 and F7. A device ID of 0x85 therefore fails here as
    // invalidDataByte with index 5, not as invalidDeviceID.
    for (std::size_t i = 1; i <= 11; ++i) {
        if (message[i] >= 0x80) {
            throw SPS1UWFileNameMessageError::invalidDataByte(static_cast<std::int64_t>(i), message[i]);
        }
    }
    // The name occupies indices 8 to 11. After the loop, these constructors find nothing left to
    // reject.
    return SPS1UWFileNameMessage(message[5], message[7], SPS1UWFileName(message.subspan(8, 4)));
}

std::string SPS1UWFileNameMessage::textualForm() const {
    return TextualForm("SPS1UWFileNameMessage")
        .field("deviceID", deviceID_)
        .field("sampleNumber", sampleNumber_)
        .field("fileName", fileName_)
        .str();
}

} // namespace q7
