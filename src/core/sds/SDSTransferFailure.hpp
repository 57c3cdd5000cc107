#pragma once

#include "core/base/Error.hpp"
#include "core/sds/SDSError.hpp"
#include "core/sds/SDSRetryCause.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace q7 {

// How an SDS send or receive ended without success. The cases have no
// sentence of their own: what() is "SDS transfer failed: " followed by the
// textual form, and the application words each case itself.
class SDSTransferFailure final : public Error {
public:
    enum class Kind {
        protocolError,          // a message failed to decode or did not fit
        retryExhausted,         // a frame or packet failed once more after its last retry
        interruptedByNewHeader, // a new dump header cut a receive short
        localCancelled,
        remoteCancelled,
        unexpectedEndOfFile,
        insufficientMemory, // the words a header announced could not be reserved
    };

    struct Retry { // retryExhausted
        SDSRetryCause cause;
        std::uint8_t packetNumber;
        friend bool operator==(const Retry&, const Retry&) = default;
    };
    struct WordCounts { // interruptedByNewHeader
        std::int64_t receivedSampleWords;
        std::int64_t totalSampleWords;
        friend bool operator==(const WordCounts&, const WordCounts&) = default;
    };
    struct Request { // insufficientMemory
        std::uint64_t sampleWords;
        friend bool operator==(const Request&, const Request&) = default;
    };
    using Payload = std::variant<std::monostate, SDSError, Retry, WordCounts, Request>;

    static SDSTransferFailure protocolError(SDSError error);
    static SDSTransferFailure retryExhausted(SDSRetryCause cause, std::uint8_t packetNumber);
    static SDSTransferFailure interruptedByNewHeader(std::int64_t receivedSampleWords, std::int64_t totalSampleWords);
    static SDSTransferFailure localCancelled();
    static SDSTransferFailure remoteCancelled();
    static SDSTransferFailure unexpectedEndOfFile();
    static SDSTransferFailure insufficientMemory(std::uint64_t sampleWords);

    Kind kind() const noexcept { return kind_; }
    const Payload& payload() const noexcept { return payload_; }
    // The payload of the shape the kind carries, e.g. failure.as<SDSTransferFailure::Retry>().cause.
    template <typename Shape>
    const Shape& as() const { return std::get<Shape>(payload_); }

    // retryExhausted(cause: timeout, packetNumber: 3), protocolError(checksumMismatch(expected: 3, actual: 5)).
    std::string textualForm() const;

    friend bool operator==(const SDSTransferFailure& a, const SDSTransferFailure& b) noexcept {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_;
    }

private:
    SDSTransferFailure(Kind kind, Payload payload);

    Kind kind_;
    Payload payload_;
};

} // namespace q7
