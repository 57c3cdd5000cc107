/*
 * Builds SDSError values. Each named factory pairs a Kind with a payload struct holding that
 * error's numbers. The constructor renders both into the message given to the Error base, prefixed
 * "SDS protocol error: ". textualForm uses the same render path (caseName plus a PayloadFields
 * visitor over the payload variant), so the two differ only by that prefix. A new kind needs a
 * caseName case and a factory. A new payload type also needs a PayloadFields overload for
 * std::visit to compile.
 */
#include "core/sds/SDSError.hpp"

#include "core/base/TextualForm.hpp"

#include <string_view>
#include <utility>

namespace q7 {
namespace {

std::string_view caseName(SDSError::Kind kind) {
    using Kind = SDSError::Kind;
    switch (kind) {
    case Kind::invalidMessageLength: return "invalidMessageLength";
    case Kind::valueOutOfRange: return "valueOutOfRange";
    case Kind::invalidFloatingPointValue: return "invalidFloatingPointValue";
    case Kind::invalidDataByte: return "invalidDataByte";
    case Kind::signedSampleOutOfRange: return "signedSampleOutOfRange";
    case Kind::invalidPayloadLength: return "invalidPayloadLength";
    case Kind::tooManySamples: return "tooManySamples";
    case Kind::checksumMismatch: return "checksumMismatch";
    case Kind::inconsistentSampleNumber: return "inconsistentSampleNumber";
    case Kind::inconsistentDeviceID: return "inconsistentDeviceID";
    case Kind::unexpectedPacketNumber: return "unexpectedPacketNumber";
    case Kind::sampleCountMismatch: return "sampleCountMismatch";
    case Kind::sampleTooLarge: return "sampleTooLarge";
    case Kind::invalidFraming: return "invalidFraming";
    case Kind::invalidUniversalMessage: return "invalidUniversalMessage";
    case Kind::unsupportedMessage: return "unsupportedMessage";
    case Kind::nonZeroSamplePadding: return "nonZeroSamplePadding";
    case Kind::nonASCIIName: return "nonASCIIName";
    }
    // Reached only for a value outside the enumerators; the rendered form then starts with an
    // empty name.
    return {};
}

// Adds a payload's labelled fields to the textual form.
struct PayloadFields {
    // Held by reference: each overload appends to the caller's form, which render then reads.
    TextualForm& form;

    // Kinds without numbers add no fields, so their form is just the case name.
    void operator()(const std::monostate&) const {}
    // ExpectedActual, ByteMismatch and SampleNumberMismatch all render as expected then actual,
    // although their value types differ.
    void operator()(const SDSError::ExpectedActual& p) const { form.field("expected", p.expected).field("actual", p.actual); }
    void operator()(const SDSError::ByteMismatch& p) const { form.field("expected", p.expected).field("actual", p.actual); }
    void operator()(const SDSError::SampleNumberMismatch& p) const {
        form.field("expected", p.expected).field("actual", p.actual);
    }
    void operator()(const SDSError::OutOfRange& p) const {
        // The field name comes first, so a range error reads, for example, field deviceID, value
        // 200, maximum 127.
        form.field("field", p.field).field("value", p.value).field("maximum", p.maximum);
    }
    void operator()(const SDSError::Field& p) const { form.field("field", p.field); }
    void operator()(const SDSError::DataByte& p) const { form.field("index", p.index).field("value", p.value); }
    void operator()(const SDSError::SignedSample& p) const {
        form.field("value", p.value).field("significantBits", p.significantBits);
    }
    void operator()(const SDSError::PayloadLength& p) const {
        // For example, 7 bytes at 2 bytes per sample renders as actual 7, bytesPerSample 2: not
        // whole words.
        form.field("actual", p.actual).field("bytesPerSample", p.bytesPerSample);
    }
    // CountLimit and SizeLimit put maximum before actual, the reverse of the expected/actual
    // payloads.
    void operator()(const SDSError::CountLimit& p) const { form.field("maximum", p.maximum).field("actual", p.actual); }
    void operator()(const SDSError::SizeLimit& p) const { form.field("maximum", p.maximum).field("actual", p.actual); }
};

std::string render(SDSError::Kind kind, const SDSError::Payload& payload) {
    TextualForm form(caseName(kind));
    std::visit(PayloadFields{form}, payload);
    return form.str();
}

} // namespace

// Error is initialised before the members, so render reads payload before it is moved into
// payload_.
SDSError::SDSError(Kind kind, Payload payload)
    : Error("SDS protocol error: " + render(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

// Lengths are signed 64-bit, so callers holding a span size cast it, as
// SDSDumpHeaderMessage::decode does.
SDSError SDSError::invalidMessageLength(std::int64_t expected, std::int64_t actual) {
    return {Kind::invalidMessageLength, ExpectedActual{expected, actual}};
}
SDSError SDSError::valueOutOfRange(std::string field, std::uint64_t value, std::uint64_t maximum) {
    return {Kind::valueOutOfRange, OutOfRange{std::move(field), value, maximum}};
}
SDSError SDSError::invalidFloatingPointValue(std::string field) {
    return {Kind::invalidFloatingPointValue, Field{std::move(field)}};
}
SDSError SDSError::invalidDataByte(std::int64_t index, std::uint8_t value) {
    return {Kind::invalidDataByte, DataByte{index, value}};
}
SDSError SDSError::signedSampleOutOfRange(std::int32_t value, std::uint8_t significantBits) {
    return {Kind::signedSampleOutOfRange, SignedSample{value, significantBits}};
}
SDSError SDSError::invalidPayloadLength(std::int64_t actual, std::int64_t bytesPerSample) {
    return {Kind::invalidPayloadLength, PayloadLength{actual, bytesPerSample}};
}
// tooManySamples and sampleTooLarge take the maximum first. Swapping the arguments at a call site
// would swap the rendered fields.
SDSError SDSError::tooManySamples(std::int64_t maximum, std::int64_t actual) {
    return {Kind::tooManySamples, CountLimit{maximum, actual}};
}
// checksumMismatch, inconsistentDeviceID and unexpectedPacketNumber share ByteMismatch; only the
// Kind tells them apart.
SDSError SDSError::checksumMismatch(std::uint8_t expected, std::uint8_t actual) {
    return {Kind::checksumMismatch, ByteMismatch{expected, actual}};
}
SDSError SDSError::inconsistentSampleNumber(std::uint16_t expected, std::uint16_t actual) {
    return {Kind::inconsistentSampleNumber, SampleNumberMismatch{expected, actual}};
}
SDSError SDSError::inconsistentDeviceID(std::uint8_t expected, std::uint8_t actual) {
    return {Kind::inconsistentDeviceID, ByteMismatch{expected, actual}};
}
SDSError SDSError::unexpectedPacketNumber(std::uint8_t expected, std::uint8_t actual) {
    return {Kind::unexpectedPacketNumber, ByteMismatch{expected, actual}};
}
SDSError SDSError::sampleCountMismatch(std::int64_t expected, std::int64_t actual) {
    return {Kind::sampleCountMismatch, ExpectedActual{expected, actual}};
}
// The actual size is taken unsigned, while the maximum is signed.
SDSError SDSError::sampleTooLarge(std::int64_t maximum, std::uint64_t actual) {
    return {Kind::sampleTooLarge, SizeLimit{maximum, actual}};
}
// These five kinds carry no numbers; the empty braces value-initialise the payload variant.
SDSError SDSError::invalidFraming() { return {Kind::invalidFraming, {}}; }
SDSError SDSError::invalidUniversalMessage() { return {Kind::invalidUniversalMessage, {}}; }
SDSError SDSError::unsupportedMessage() { return {Kind::unsupportedMessage, {}}; }
SDSError SDSError::nonZeroSamplePadding() { return {Kind::nonZeroSamplePadding, {}}; }
SDSError SDSError::nonASCIIName() { return {Kind::nonASCIIName, {}}; }

std::string SDSError::textualForm() const {
    // Gives the same text as the exception message, without the "SDS protocol error: " prefix.
    return render(kind_, payload_);
}

} // namespace q7
