#pragma once

#include "core/base/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace q7 {

// The SDS sample-name message (10 + T + N bytes):
// F0 7E <device> 05 03 <sample number, high 7 bits then low 7 bits>
// <T> <language tag, T bytes> <N> <name, N bytes> F7.
class SDSSampleNameMessage final {
public:
    static constexpr std::size_t minimumByteCount = 10;

    // Range-checks, in this order: deviceID 127, sampleNumber 16383,
    // languageTagLength 127, nameLength 127 (valueOutOfRange), then the first
    // tag byte and the first name byte at or above 0x80 (invalidDataByte with
    // the index within the tag or name). Throws SDSError.
    SDSSampleNameMessage(std::uint8_t deviceID, std::uint16_t sampleNumber, Bytes languageTag, Bytes nameBytes);
    // A name given as text, with an empty language tag. Any byte of the text's
    // UTF-8 at or above 0x80 throws nonASCIIName before every other check.
    SDSSampleNameMessage(std::uint8_t deviceID, std::uint16_t sampleNumber, std::string_view asciiName);

    std::uint8_t deviceID() const noexcept { return deviceID_; }
    std::uint16_t sampleNumber() const noexcept { return sampleNumber_; }
    const Bytes& languageTag() const noexcept { return languageTag_; }
    const Bytes& nameBytes() const noexcept { return nameBytes_; }
    // The name bytes read as ASCII text; always present, since every byte is 7-bit.
    std::optional<std::string> asciiName() const;

    Bytes encode() const;
    // Checks length, framing, universal identifiers, every byte between F0 and
    // F7, then the two declared lengths against the message's size. Throws SDSError.
    static SDSSampleNameMessage decode(ByteSpan message);

    std::string textualForm() const;
    friend bool operator==(const SDSSampleNameMessage&, const SDSSampleNameMessage&) = default;

private:
    std::uint8_t deviceID_;
    std::uint16_t sampleNumber_;
    Bytes languageTag_;
    Bytes nameBytes_;
};

} // namespace q7
