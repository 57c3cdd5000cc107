/*
 * Builds each decoding failure through a named factory. The factory stores the kind, packs up to
 * two numbers into the shared first_ and second_ slots, and passes the user sentence up to Error.
 * textualForm rebuilds a debug form from the kind and the slots alone, through TextualForm, so it
 * never depends on the sentence's wording.
 */
#include "core/digipro/DigiPRODecodingError.hpp"

#include "core/base/TextualForm.hpp"

#include <fmt/format.h>

namespace q7 {

DigiPRODecodingError::DigiPRODecodingError(Kind kind, std::int64_t first, std::int64_t second,
                                           std::string description)
    : Error(std::move(description)), kind_(kind), first_(first), second_(second) {}

DigiPRODecodingError DigiPRODecodingError::invalidLength(std::int64_t expected, std::int64_t actual) {
    // invalidLength(100, 90) reads "A DigiPRO waveform must contain 100 bytes, not 90."
    return {Kind::invalidLength, expected, actual,
            fmt::format("A DigiPRO waveform must contain {} bytes, not {}.", expected, actual)};
}

DigiPRODecodingError DigiPRODecodingError::invalidEnvelope() {
    // Kinds without payload store zeros, so any two of the same kind compare equal.
    return {Kind::invalidEnvelope, 0, 0, "The SysEx message is not a complete DigiPRO waveform."};
}

DigiPRODecodingError DigiPRODecodingError::invalidPosition(std::int64_t position) {
    return {Kind::invalidPosition, position, 0,
            fmt::format("DigiPRO position {} is outside 0\u202663.", position)};
}

DigiPRODecodingError DigiPRODecodingError::invalidNameByte(std::int64_t index, std::uint8_t value) {
    // The byte is stored widened in second_; the sentence shows it in hexadecimal, as "0x80".
    return {Kind::invalidNameByte, index, value,
            fmt::format("DigiPRO name byte {} is not seven-bit clean: {}.", index, hexByte(value))};
}

DigiPRODecodingError DigiPRODecodingError::invalidPayloadByte(std::int64_t index, std::uint8_t value) {
    return {Kind::invalidPayloadByte, index, value,
            fmt::format("DigiPRO payload byte {} is not seven-bit clean: {}.", index, hexByte(value))};
}

DigiPRODecodingError DigiPRODecodingError::invalidChecksumByte(std::int64_t index, std::uint8_t value) {
    return {Kind::invalidChecksumByte, index, value,
            fmt::format("DigiPRO checksum byte {} is not seven-bit clean: {}.", index, hexByte(value))};
}

DigiPRODecodingError DigiPRODecodingError::invalidEncodedLength(std::int64_t expected, std::int64_t actual) {
    return {Kind::invalidEncodedLength, expected, actual,
            fmt::format("The DigiPRO encoded-length field is {}; expected {}.", actual, expected)};
}

DigiPRODecodingError DigiPRODecodingError::checksumMismatch(std::int64_t expected, std::int64_t actual) {
    return {Kind::checksumMismatch, expected, actual,
            fmt::format("The DigiPRO checksum is {}; expected {}.", actual, expected)};
}

DigiPRODecodingError DigiPRODecodingError::nonCanonicalPayloadPacking() {
    return {Kind::nonCanonicalPayloadPacking, 0, 0,
            "The DigiPRO payload does not use the recovered canonical 7-to-8 packing."};
}

std::string DigiPRODecodingError::textualForm() const {
    switch (kind_) {
    // Fields follow the factory's argument order, so checksumMismatch(5, 6) reads
    // "checksumMismatch(expected: 5, actual: 6)".
    case Kind::invalidLength: return TextualForm("invalidLength").field("expected", first_).field("actual", second_).str();
    // A kind without payload is shown as the bare case name, which is also what TextualForm gives
    // when no field is added.
    case Kind::invalidEnvelope: return "invalidEnvelope";
    // The position is unlabelled, so invalidPosition(64) reads "invalidPosition(64)".
    case Kind::invalidPosition: return TextualForm("invalidPosition").value(first_).str();
    // value comes from second_ as an int64, so it prints in decimal: 0x80 shows as "value: 128",
    // unlike the hexadecimal in the sentence.
    case Kind::invalidNameByte: return TextualForm("invalidNameByte").field("index", first_).field("value", second_).str();
    case Kind::invalidPayloadByte:
        return TextualForm("invalidPayloadByte").field("index", first_).field("value", second_).str();
    case Kind::invalidChecksumByte:
        return TextualForm("invalidChecksumByte").field("index", first_).field("value", second_).str();
    case Kind::invalidEncodedLength:
        return TextualForm("invalidEncodedLength").field("expected", first_).field("actual", second_).str();
    case Kind::checksumMismatch:
        return TextualForm("checksumMismatch").field("expected", first_).field("actual", second_).str();
    case Kind::nonCanonicalPayloadPacking: return "nonCanonicalPayloadPacking";
    }
    // Reached only by a Kind value outside the enumeration.
    return {};
}

} // namespace q7
