/*
 * Builds, checks, encodes and decodes the SDS sample-name message. Both constructors end in the
 * four-argument one, and its range checks throw, so every object's lengths and numbers are within
 * the wire limits. decode checks the raw bytes first, then rebuilds the object through that same
 * constructor.
 */
#include "core/sds/SDSSampleNameMessage.hpp"

#include "core/sds/SDSError.hpp"
#include "core/sds/SDSWire.hpp"
#include "core/base/TextualForm.hpp"

#include <algorithm>
#include <utility>

namespace q7 {
namespace {

// Sub-IDs written after the device byte; decode rejects a message whose bytes 3 and 4 differ from
// these.
constexpr std::uint8_t subID1 = 0x05;
constexpr std::uint8_t nameSubID2 = 0x03;

// Reports the first byte with its high bit set, by its index within the given bytes: for a tag 41
// C5 that is index 1.
void requireSevenBitBytes(const Bytes& bytes) {
    const auto high = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b >= 0x80; });
    if (high != bytes.end()) {
        throw SDSError::invalidDataByte(high - bytes.begin(), *high);
    }
}

// Bytes are copied unchanged. Every UTF-8 byte of a non-ASCII character is 0x80 or more, so such a
// character throws here, before the delegated constructor runs its checks.
Bytes asciiBytes(std::string_view text) {
    Bytes bytes(text.begin(), text.end());
    if (std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b >= 0x80; })) {
        throw SDSError::nonASCIIName();
    }
    return bytes;
}

} // namespace

SDSSampleNameMessage::SDSSampleNameMessage(std::uint8_t deviceID, std::uint16_t sampleNumber, Bytes languageTag,
                                           Bytes nameBytes)
    : deviceID_(deviceID), sampleNumber_(sampleNumber), languageTag_(std::move(languageTag)),
      nameBytes_(std::move(nameBytes)) {
    SDSWire::requireAtMost("deviceID", deviceID_, SDSWire::maximumDataByte);
    SDSWire::requireAtMost("sampleNumber", sampleNumber_, SDSWire::maximumSampleNumber);
    SDSWire::requireAtMost("languageTagLength", languageTag_.size(), SDSWire::maximumDataByte);
    SDSWire::requireAtMost("nameLength", nameBytes_.size(), SDSWire::maximumDataByte);
    requireSevenBitBytes(languageTag_);
    requireSevenBitBytes(nameBytes_);
}

SDSSampleNameMessage::SDSSampleNameMessage(std::uint8_t deviceID, std::uint16_t sampleNumber,
                                           std::string_view asciiName)
    : SDSSampleNameMessage(deviceID, sampleNumber, Bytes{}, asciiBytes(asciiName)) {}

std::optional<std::string> SDSSampleNameMessage::asciiName() const {
    return std::string(nameBytes_.begin(), nameBytes_.end());
}

Bytes SDSSampleNameMessage::encode() const {
    Bytes out = SDSWire::universalPrefix(deviceID_);
    // Reserves the ten fixed bytes plus both variable parts, so nothing reallocates: a two-byte
    // tag and a five-byte name give 17.
    out.reserve(minimumByteCount + languageTag_.size() + nameBytes_.size());
    out.push_back(subID1);
    out.push_back(nameSubID2);
    SDSWire::appendSampleNumberHighFirst(out, sampleNumber_);
    out.push_back(static_cast<std::uint8_t>(languageTag_.size()));
    out.insert(out.end(), languageTag_.begin(), languageTag_.end());
    out.push_back(static_cast<std::uint8_t>(nameBytes_.size()));
    out.insert(out.end(), nameBytes_.begin(), nameBytes_.end());
    out.push_back(SDSWire::sysExEnd);
    return out;
}

SDSSampleNameMessage SDSSampleNameMessage::decode(ByteSpan message) {
    const std::size_t count = message.size();
    // Below ten bytes even an empty tag and name do not fit, and the reads at indices 7 and 8
    // would pass the end.
    if (count < minimumByteCount) {
        throw SDSError::invalidMessageLength(static_cast<std::int64_t>(minimumByteCount),
                                             static_cast<std::int64_t>(count));
    }
    SDSWire::requireFraming(message);
    if (message[1] != SDSWire::universalNonRealTime || message[3] != subID1 || message[4] != nameSubID2) {
        throw SDSError::invalidUniversalMessage();
    }
    // Every byte between the first and the last must be 7-bit. Both length bytes read below are
    // therefore at most 127, and the constructor's tag and name checks cannot fail.
    for (std::size_t i = 1; i + 1 < count; ++i) {
        if (message[i] >= 0x80) {
            throw SDSError::invalidDataByte(static_cast<std::int64_t>(i), message[i]);
        }
    }
    const std::size_t tagLength = message[7];
    // The name-length byte at 8 + T must come before the closing byte at count - 1. With count 12
    // and T 2 it sits at 10, below 11; a T of 3 would put it on the closing byte and throws.
    if (8 + tagLength >= count - 1) {
        throw SDSError::invalidMessageLength(static_cast<std::int64_t>(tagLength + minimumByteCount),
                                             static_cast<std::int64_t>(count));
    }
    const std::size_t nameLength = message[8 + tagLength];
    // Only an exact size passes: T 2 and N 3 need exactly 15 bytes.
    if (count != tagLength + nameLength + minimumByteCount) {
        throw SDSError::invalidMessageLength(static_cast<std::int64_t>(tagLength + nameLength + minimumByteCount),
                                             static_cast<std::int64_t>(count));
    }
    // High seven bits first: bytes 01 05 give 1 * 128 + 5 = 133.
    const auto sampleNumber = static_cast<std::uint16_t>(message[5] << 7 | message[6]);
    const auto tag = message.subspan(8, tagLength);
    const auto name = message.subspan(9 + tagLength, nameLength);
    return {message[2], sampleNumber, Bytes(tag.begin(), tag.end()), Bytes(name.begin(), name.end())};
}

std::string SDSSampleNameMessage::textualForm() const {
    return TextualForm("SDSSampleNameMessage")
        .field("deviceID", deviceID_)
        .field("sampleNumber", sampleNumber_)
        .field("languageTag", std::string_view(reinterpret_cast<const char*>(languageTag_.data()), languageTag_.size()))
        .field("nameBytes", std::string_view(reinterpret_cast<const char*>(nameBytes_.data()), nameBytes_.size()))
        .str();
}

} // namespace q7
