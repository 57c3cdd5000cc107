/*
 * Builds each Q7ProjectCodecError through one static factory per Kind. Each factory pairs the kind
 * with a Payload of item index, limit, offending amount and mode field, and with an English
 * sentence passed to the Error base. Kinds without details keep the Payload defaults, so their
 * numeric accessors read 0 and field reads loop. textualForm gives a second, compact rendering
 * from the kind's name and only the payload values that kind fills; the English sentence plays no
 * part in it.
 */
#include "core/project/Q7ProjectCodecError.hpp"

#include "core/base/TextualForm.hpp"

#include <fmt/format.h>

namespace q7 {

using Kind = Q7ProjectCodecError::Kind;

// The one constructor is private, so the factories below, which return a braced list this
// constructor takes, are the only way to build an error. The description goes to the Error base;
// the payload values are copied into the members that operator== and the accessors read.
Q7ProjectCodecError::Q7ProjectCodecError(Kind kind, Payload payload, std::string description)
    : Error(std::move(description)),
      kind_(kind),
      itemIndex_(payload.itemIndex),
      limit_(payload.limit),
      actual_(payload.actual),
      field_(payload.field) {}

// Example: limit 1,048,576 and actual 1,048,577 give "The project is 1048577 bytes, exceeding the
// 1048576-byte limit."; the sentence names the amount first although the arguments take the limit
// first.
Q7ProjectCodecError Q7ProjectCodecError::totalByteLimitExceeded(std::int64_t limit, std::int64_t actual) {
    // Designated initializers must follow Payload's declaration order (itemIndex, limit, actual,
    // field), so reordering Payload's members stops every factory that names more than one of them
    // from compiling.
    return {Kind::totalByteLimitExceeded, {.limit = limit, .actual = actual},
            fmt::format("The project is {} bytes, exceeding the {}-byte limit.", actual, limit)};
}

Q7ProjectCodecError Q7ProjectCodecError::rowLimitExceeded(std::int64_t limit, std::int64_t actual) {
    return {Kind::rowLimitExceeded, {.limit = limit, .actual = actual},
            fmt::format("The project has {} rows, exceeding the {}-row limit.", actual, limit)};
}

Q7ProjectCodecError Q7ProjectCodecError::pathByteLimitExceeded(std::int64_t itemIndex, std::int64_t limit,
                                                               std::int64_t actual) {
    // The index counts from 0 and appears unchanged, so the first entry reads "Item 0".
    return {Kind::pathByteLimitExceeded, {.itemIndex = itemIndex, .limit = limit, .actual = actual},
            fmt::format("Item {} has a {}-byte path, exceeding the {}-byte limit.", itemIndex, actual, limit)};
}

Q7ProjectCodecError Q7ProjectCodecError::invalidItemFileURL(std::int64_t itemIndex) {
    return {Kind::invalidItemFileURL, {.itemIndex = itemIndex},
            fmt::format("Item {} does not contain an absolute file URL.", itemIndex)};
}

Q7ProjectCodecError Q7ProjectCodecError::unsafePath(std::int64_t itemIndex) {
    return {Kind::unsafePath, {.itemIndex = itemIndex},
            fmt::format("Item {} contains an unsafe or ambiguous path.", itemIndex)};
}

Q7ProjectCodecError Q7ProjectCodecError::invalidXMLCharacter(std::int64_t itemIndex) {
    return {Kind::invalidXMLCharacter, {.itemIndex = itemIndex},
            fmt::format("Item {} contains a character XML property lists cannot represent.", itemIndex)};
}

Q7ProjectCodecError Q7ProjectCodecError::invalidLegacyRecord(std::int64_t itemIndex) {
    return {Kind::invalidLegacyRecord, {.itemIndex = itemIndex}, fmt::format("Legacy item {} is malformed.", itemIndex)};
}

Q7ProjectCodecError Q7ProjectCodecError::invalidUTF8(std::int64_t itemIndex) {
    return {Kind::invalidUTF8, {.itemIndex = itemIndex},
            fmt::format("Item {} contains a path that is not valid UTF-8.", itemIndex)};
}

Q7ProjectCodecError Q7ProjectCodecError::invalidMode(std::int64_t itemIndex, Q7ProjectModeField field,
                                                     std::int64_t value) {
    // The offending value goes into actual, the member value() also reads. parseRecord passes the
    // raw byte, so a stored "x" is reported as 120.
    return {Kind::invalidMode, {.itemIndex = itemIndex, .actual = value, .field = field},
            fmt::format("Item {} has invalid {} mode {}.", itemIndex, rawValue(field), value)};
}

// Carries no payload, so any two invalidLimits errors compare equal.
Q7ProjectCodecError Q7ProjectCodecError::invalidLimits() {
    return {Kind::invalidLimits, {}, "Project codec limits must all be positive."};
}

Q7ProjectCodecError Q7ProjectCodecError::invalidProjectFileURL() {
    return {Kind::invalidProjectFileURL, {}, "The project URL must be an absolute file URL."};
}

Q7ProjectCodecError Q7ProjectCodecError::missingFinalNUL() {
    return {Kind::missingFinalNUL, {}, "The legacy project does not end with a NUL byte."};
}

Q7ProjectCodecError Q7ProjectCodecError::truncatedLegacyFile() {
    return {Kind::truncatedLegacyFile, {}, "The legacy project ended before all required fields were present."};
}

Q7ProjectCodecError Q7ProjectCodecError::invalidLegacyHeader() {
    return {Kind::invalidLegacyHeader, {}, "The legacy project header is invalid."};
}

Q7ProjectCodecError Q7ProjectCodecError::unsupportedLegacyVersion() {
    return {Kind::unsupportedLegacyVersion, {}, "Only legacy project version 0 is supported."};
}

Q7ProjectCodecError Q7ProjectCodecError::invalidLegacySamplePosition() {
    return {Kind::invalidLegacySamplePosition, {},
            "The legacy project sample position is not an unsigned decimal integer."};
}

Q7ProjectCodecError Q7ProjectCodecError::nonXMLPropertyList() {
    return {Kind::nonXMLPropertyList, {}, "The property-list project is not an XML property list."};
}

Q7ProjectCodecError Q7ProjectCodecError::invalidPropertyList() {
    return {Kind::invalidPropertyList, {}, "The project is not a valid property list."};
}

Q7ProjectCodecError Q7ProjectCodecError::invalidPropertyListSchema() {
    return {Kind::invalidPropertyListSchema, {}, "The property list does not have the Q7 project schema."};
}

Q7ProjectCodecError Q7ProjectCodecError::unsupportedPropertyListVersion() {
    return {Kind::unsupportedPropertyListVersion, {}, "Only Q7 XML property-list version 1 is supported."};
}

Q7ProjectCodecError Q7ProjectCodecError::ambiguousFormat() {
    return {Kind::ambiguousFormat, {}, "The project matches more than one supported format."};
}

Q7ProjectCodecError Q7ProjectCodecError::unrecognizedFormat() {
    return {Kind::unrecognizedFormat, {}, "The project does not match a supported format."};
}

// Names the kind, then adds only what that kind fills: limit and actual for the two total limits,
// itemIndex before them for the path limit, itemIndex alone for the other per-item kinds, and
// field plus value for invalidMode. Kinds without a payload return just their name.
std::string Q7ProjectCodecError::textualForm() const {
    switch (kind_) {
    case Kind::totalByteLimitExceeded:
        return TextualForm("totalByteLimitExceeded").field("limit", limit_).field("actual", actual_).str();
    case Kind::rowLimitExceeded:
        return TextualForm("rowLimitExceeded").field("limit", limit_).field("actual", actual_).str();
    case Kind::pathByteLimitExceeded:
        return TextualForm("pathByteLimitExceeded")
            .field("itemIndex", itemIndex_)
            .field("limit", limit_)
            .field("actual", actual_)
            .str();
    case Kind::invalidItemFileURL: return TextualForm("invalidItemFileURL").field("itemIndex", itemIndex_).str();
    case Kind::unsafePath: return TextualForm("unsafePath").field("itemIndex", itemIndex_).str();
    case Kind::invalidXMLCharacter: return TextualForm("invalidXMLCharacter").field("itemIndex", itemIndex_).str();
    case Kind::invalidLegacyRecord: return TextualForm("invalidLegacyRecord").field("itemIndex", itemIndex_).str();
    case Kind::invalidUTF8: return TextualForm("invalidUTF8").field("itemIndex", itemIndex_).str();
    // The one entry given through rendered rather than field, since its value is rawValue of the
    // mode field and not an integer member.
    case Kind::invalidMode:
        return TextualForm("invalidMode")
            .field("itemIndex", itemIndex_)
            .rendered("field", rawValue(field_))
            .field("value", actual_)
            .str();
    case Kind::invalidLimits: return "invalidLimits";
    case Kind::invalidProjectFileURL: return "invalidProjectFileURL";
    case Kind::missingFinalNUL: return "missingFinalNUL";
    case Kind::truncatedLegacyFile: return "truncatedLegacyFile";
    case Kind::invalidLegacyHeader: return "invalidLegacyHeader";
    case Kind::unsupportedLegacyVersion: return "unsupportedLegacyVersion";
    case Kind::invalidLegacySamplePosition: return "invalidLegacySamplePosition";
    case Kind::nonXMLPropertyList: return "nonXMLPropertyList";
    case Kind::invalidPropertyList: return "invalidPropertyList";
    case Kind::invalidPropertyListSchema: return "invalidPropertyListSchema";
    case Kind::unsupportedPropertyListVersion: return "unsupportedPropertyListVersion";
    case Kind::ambiguousFormat: return "ambiguousFormat";
    case Kind::unrecognizedFormat: return "unrecognizedFormat";
    }
    // Reached only when kind_ holds a value that none of the cases above names, since every case
    // returns.
    return {};
}

} // namespace q7
