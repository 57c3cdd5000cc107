/*
 * Wraps either kind of SDS dump header in one variant, so callers can read shared fields, encode
 * and decode without knowing the kind first. Shared accessors and encode dispatch through
 * std::visit. decode picks the decoder from the sub-identifier bytes and leaves all other
 * validation to that decoder.
 */
#include "core/sds/SDSDumpHeaderMessage.hpp"

#include "core/sds/SDSError.hpp"
#include "core/base/TextualForm.hpp"

namespace q7 {

std::uint8_t SDSDumpHeaderMessage::deviceID() const noexcept {
    return std::visit([](const auto& h) { return h.deviceID(); }, header_);
}

std::uint16_t SDSDumpHeaderMessage::sampleNumber() const noexcept {
    return std::visit([](const auto& h) { return h.sampleNumber(); }, header_);
}

std::uint8_t SDSDumpHeaderMessage::significantBits() const noexcept {
    return std::visit([](const auto& h) { return h.significantBits(); }, header_);
}

std::uint64_t SDSDumpHeaderMessage::expectedSampleWordCount() const noexcept {
    // A classic header carries no channel count, so its sample length is already the word count.
    if (const auto* classic = classicHeader()) {
        return classic->sampleLength();
    }
    // At most 127 * (2^35 - 1): no overflow.
    const auto& extended = std::get<SDSExtendedDumpHeader>(header_);
    return extended.channelCount() * extended.sampleLength();
}

Bytes SDSDumpHeaderMessage::encode() const {
    return std::visit([](const auto& h) { return h.encode(); }, header_);
}

SDSDumpHeaderMessage SDSDumpHeaderMessage::decode(ByteSpan message) {
    // Byte 3 must exist before it is read; the full length and framing are left to the chosen
    // decoder.
    if (message.size() < 4) {
        throw SDSError::invalidMessageLength(4, static_cast<std::int64_t>(message.size()));
    }
    if (message[3] == 0x01) {
        return classic(SDSDumpHeader::decode(message));
    }
    // The size test guards the read of byte 4. A 4-byte message with 05 at index 3 falls through
    // to unsupportedMessage.
    if (message[3] == 0x05 && message.size() >= 5 && message[4] == 0x05) {
        return extended(SDSExtendedDumpHeader::decode(message));
    }
    throw SDSError::unsupportedMessage();
}

std::string SDSDumpHeaderMessage::textualForm() const {
    if (const auto* classic = classicHeader()) {
        return TextualForm("classic").value(*classic).str();
    }
    // The variant has two alternatives, so a non-classic header is the extended one.
    return TextualForm("extended").value(std::get<SDSExtendedDumpHeader>(header_)).str();
}

} // namespace q7
