/*
 * Checks how SDSError renders, compares and exposes its payload. textualForm() writes the kind
 * name followed by the labelled payload values in parentheses, with strings quoted. what() puts a
 * fixed sentence in front of that text.
 */
#include "core/sds/SDSError.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace q7 {
namespace {

struct RenderCase {
    SDSError error;
    std::string textualForm;
};

// Kinds without a payload render as the bare name. Numbers print as values of their own type, so
// -1 stays signed and 2^64 − 1 is printed in full.
TEST(SDSError, RendersCaseNameWithLabelledPayload) {
    const std::vector<RenderCase> cases = {
        {SDSError::invalidMessageLength(21, 20), "invalidMessageLength(expected: 21, actual: 20)"},
        {SDSError::valueOutOfRange("sampleNumber", 16384, 16383),
         "valueOutOfRange(field: \"sampleNumber\", value: 16384, maximum: 16383)"},
        {SDSError::invalidFloatingPointValue("sampleRate"), "invalidFloatingPointValue(field: \"sampleRate\")"},
        {SDSError::invalidDataByte(7, 0x80), "invalidDataByte(index: 7, value: 128)"},
        {SDSError::signedSampleOutOfRange(-32769, 16), "signedSampleOutOfRange(value: -32769, significantBits: 16)"},
        {SDSError::invalidPayloadLength(5, 3), "invalidPayloadLength(actual: 5, bytesPerSample: 3)"},
        {SDSError::tooManySamples(60, 61), "tooManySamples(maximum: 60, actual: 61)"},
        {SDSError::checksumMismatch(3, 5), "checksumMismatch(expected: 3, actual: 5)"},
        {SDSError::inconsistentSampleNumber(1, 2), "inconsistentSampleNumber(expected: 1, actual: 2)"},
        {SDSError::inconsistentDeviceID(0, 9), "inconsistentDeviceID(expected: 0, actual: 9)"},
        {SDSError::unexpectedPacketNumber(4, 3), "unexpectedPacketNumber(expected: 4, actual: 3)"},
        {SDSError::sampleCountMismatch(40, -1), "sampleCountMismatch(expected: 40, actual: -1)"},
        {SDSError::sampleTooLarge(1000, 18446744073709551615u),
         "sampleTooLarge(maximum: 1000, actual: 18446744073709551615)"},
        {SDSError::invalidFraming(), "invalidFraming"},
        {SDSError::invalidUniversalMessage(), "invalidUniversalMessage"},
        {SDSError::unsupportedMessage(), "unsupportedMessage"},
        {SDSError::nonZeroSamplePadding(), "nonZeroSamplePadding"},
        {SDSError::nonASCIIName(), "nonASCIIName"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.textualForm(), c.textualForm);
        EXPECT_EQ(std::string(c.error.what()), "SDS protocol error: " + c.textualForm);
    }
}

TEST(SDSError, EqualityComparesKindAndPayload) {
    // Swapping expected and actual makes the errors differ, so the order of the payload values
    // matters.
    EXPECT_EQ(SDSError::checksumMismatch(3, 5), SDSError::checksumMismatch(3, 5));
    EXPECT_NE(SDSError::checksumMismatch(3, 5), SDSError::checksumMismatch(5, 3));
    // Same payload shape, different case.
    EXPECT_NE(SDSError::inconsistentDeviceID(1, 2), SDSError::unexpectedPacketNumber(1, 2));
    // The field name is part of the payload, so two range errors that differ only there are
    // unequal.
    EXPECT_NE(SDSError::valueOutOfRange("deviceID", 128, 127), SDSError::valueOutOfRange("packetNumber", 128, 127));
    EXPECT_NE(SDSError::invalidFraming(), SDSError::invalidUniversalMessage());
}

TEST(SDSError, ExposesTypedPayload) {
    const SDSError error = SDSError::valueOutOfRange("loopType", 200, 127);
    // kind() names the case, and as<OutOfRange>() gives the field and the value as typed members.
    EXPECT_EQ(error.kind(), SDSError::Kind::valueOutOfRange);
    EXPECT_EQ(error.as<SDSError::OutOfRange>().field, "loopType");
    EXPECT_EQ(error.as<SDSError::OutOfRange>().value, 200u);
}

} // namespace
} // namespace q7
