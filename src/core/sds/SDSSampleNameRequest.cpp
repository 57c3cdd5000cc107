/*
 * Builds, encodes and decodes the eight-byte SDS sample-name request. The constructor range-checks
 * both fields, and decode checks the raw bytes before rebuilding the object through that
 * constructor.
 */
#include "core/sds/SDSSampleNameRequest.hpp"

#include "core/sds/SDSError.hpp"
#include "core/sds/SDSWire.hpp"
#include "core/base/TextualForm.hpp"

namespace q7 {
namespace {

constexpr std::uint8_t subID1 = 0x05;
constexpr std::uint8_t requestSubID2 = 0x04;

} // namespace

SDSSampleNameRequest::SDSSampleNameRequest(std::uint8_t deviceID, std::uint16_t sampleNumber)
    : deviceID_(deviceID), sampleNumber_(sampleNumber) {
    SDSWire::requireAtMost("deviceID", deviceID, SDSWire::maximumDataByte);
    SDSWire::requireAtMost("sampleNumber", sampleNumber, SDSWire::maximumSampleNumber);
}

Bytes SDSSampleNameRequest::encode() const {
    Bytes out = SDSWire::universalPrefix(deviceID_);
    out.reserve(encodedByteCount);
    out.push_back(subID1);
    out.push_back(requestSubID2);
    SDSWire::appendSampleNumberHighFirst(out, sampleNumber_);
    out.push_back(SDSWire::sysExEnd);
    return out;
}

SDSSampleNameRequest SDSSampleNameRequest::decode(ByteSpan message) {
    SDSWire::requireLength(message, encodedByteCount);
    SDSWire::requireFraming(message);
    if (message[1] != SDSWire::universalNonRealTime || message[3] != subID1 || message[4] != requestSubID2) {
        throw SDSError::invalidUniversalMessage();
    }
    // The device byte is checked before the sample number, so a message with both out of range
    // reports deviceID.
    SDSWire::requireAtMost("deviceID", message[2], SDSWire::maximumDataByte);
    // Both bytes are checked: a low byte of 0x80 or more would otherwise add
    // into the high group and give a number that no longer encodes to the same bytes.
    if (message[5] >= 0x80 || message[6] >= 0x80) {
        // The reported value is high * 128 + low as the bytes stand: 01 80 reports 256, and 80 00
        // reports 16384, both above 16383.
        throw SDSError::valueOutOfRange("sampleNumber", std::uint64_t{message[5]} * 128 + message[6],
                                        SDSWire::maximumSampleNumber);
    }
    // Both bytes are 7-bit by now, so the result is at most 16383 and the constructor's checks
    // pass.
    return {message[2], static_cast<std::uint16_t>(message[5] << 7 | message[6])};
}

std::string SDSSampleNameRequest::textualForm() const {
    return TextualForm("SDSSampleNameRequest")
        .field("deviceID", deviceID_)
        .field("sampleNumber", sampleNumber_)
        .str();
}

} // namespace q7
