#pragma once

#include "core/base/Error.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace q7 {

// Every failure of the SDS message, packing and packet layer. The cases carry
// the offending value, index or limit; what() is "SDS protocol error: "
// followed by the textual form, the way the application shows it.
class SDSError final : public Error {
public:
    enum class Kind {
        invalidMessageLength,
        valueOutOfRange,
        invalidFloatingPointValue,
        invalidDataByte,
        signedSampleOutOfRange,
        invalidPayloadLength,
        tooManySamples,
        checksumMismatch,
        inconsistentSampleNumber,
        inconsistentDeviceID,
        unexpectedPacketNumber,
        sampleCountMismatch,
        sampleTooLarge,
        invalidFraming,          // the message does not begin F0 or does not end F7
        invalidUniversalMessage, // the second byte is not 7E or the sub-identifiers are wrong
        unsupportedMessage,      // a header was expected and the sub-identifiers name none
        nonZeroSamplePadding,    // a packed word has a set padding bit
        nonASCIIName,            // a text name holds a byte at or above 0x80
    };

    // The payload shapes; the kind tells which case a shape belongs to.
    struct ExpectedActual { // invalidMessageLength, sampleCountMismatch (counts)
        std::int64_t expected;
        std::int64_t actual;
        friend bool operator==(const ExpectedActual&, const ExpectedActual&) = default;
    };
    struct ByteMismatch { // checksumMismatch, inconsistentDeviceID, unexpectedPacketNumber
        std::uint8_t expected;
        std::uint8_t actual;
        friend bool operator==(const ByteMismatch&, const ByteMismatch&) = default;
    };
    struct SampleNumberMismatch { // inconsistentSampleNumber
        std::uint16_t expected;
        std::uint16_t actual;
        friend bool operator==(const SampleNumberMismatch&, const SampleNumberMismatch&) = default;
    };
    struct OutOfRange { // valueOutOfRange
        std::string field;
        std::uint64_t value;
        std::uint64_t maximum;
        friend bool operator==(const OutOfRange&, const OutOfRange&) = default;
    };
    struct Field { // invalidFloatingPointValue
        std::string field;
        friend bool operator==(const Field&, const Field&) = default;
    };
    struct DataByte { // invalidDataByte
        std::int64_t index;
        std::uint8_t value;
        friend bool operator==(const DataByte&, const DataByte&) = default;
    };
    struct SignedSample { // signedSampleOutOfRange
        std::int32_t value;
        std::uint8_t significantBits;
        friend bool operator==(const SignedSample&, const SignedSample&) = default;
    };
    struct PayloadLength { // invalidPayloadLength
        std::int64_t actual;
        std::int64_t bytesPerSample;
        friend bool operator==(const PayloadLength&, const PayloadLength&) = default;
    };
    struct CountLimit { // tooManySamples
        std::int64_t maximum;
        std::int64_t actual;
        friend bool operator==(const CountLimit&, const CountLimit&) = default;
    };
    struct SizeLimit { // sampleTooLarge
        std::int64_t maximum;
        std::uint64_t actual;
        friend bool operator==(const SizeLimit&, const SizeLimit&) = default;
    };
    using Payload = std::variant<std::monostate, ExpectedActual, ByteMismatch, SampleNumberMismatch, OutOfRange, Field,
                                 DataByte, SignedSample, PayloadLength, CountLimit, SizeLimit>;

    static SDSError invalidMessageLength(std::int64_t expected, std::int64_t actual);
    static SDSError valueOutOfRange(std::string field, std::uint64_t value, std::uint64_t maximum);
    static SDSError invalidFloatingPointValue(std::string field);
    static SDSError invalidDataByte(std::int64_t index, std::uint8_t value);
    static SDSError signedSampleOutOfRange(std::int32_t value, std::uint8_t significantBits);
    static SDSError invalidPayloadLength(std::int64_t actual, std::int64_t bytesPerSample);
    static SDSError tooManySamples(std::int64_t maximum, std::int64_t actual);
    static SDSError checksumMismatch(std::uint8_t expected, std::uint8_t actual);
    static SDSError inconsistentSampleNumber(std::uint16_t expected, std::uint16_t actual);
    static SDSError inconsistentDeviceID(std::uint8_t expected, std::uint8_t actual);
    static SDSError unexpectedPacketNumber(std::uint8_t expected, std::uint8_t actual);
    static SDSError sampleCountMismatch(std::int64_t expected, std::int64_t actual);
    static SDSError sampleTooLarge(std::int64_t maximum, std::uint64_t actual);
    static SDSError invalidFraming();
    static SDSError invalidUniversalMessage();
    static SDSError unsupportedMessage();
    static SDSError nonZeroSamplePadding();
    static SDSError nonASCIIName();

    Kind kind() const noexcept { return kind_; }
    const Payload& payload() const noexcept { return payload_; }
    // The payload of the shape the kind carries, e.g. error.as<SDSError::OutOfRange>().field.
    template <typename Shape>
    const Shape& as() const { return std::get<Shape>(payload_); }

    // Case name with its labelled payload: checksumMismatch(expected: 3, actual: 5).
    std::string textualForm() const;

    friend bool operator==(const SDSError& a, const SDSError& b) noexcept {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_;
    }

private:
    SDSError(Kind kind, Payload payload);

    Kind kind_;
    Payload payload_;
};

} // namespace q7
