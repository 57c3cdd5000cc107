/*
 * Builds and renders transfer failures. Each factory pairs a kind with the one payload shape that
 * kind carries. The private constructor formats the error message once, using the same render
 * routine that textualForm calls, so what() and textualForm() agree.
 */
#include "core/sds/SDSTransferFailure.hpp"

#include "core/base/TextualForm.hpp"

#include <utility>

namespace q7 {
namespace {

// Reads the payload as the alternative its kind implies. The factories are the only callers of the
// private constructor, so kind and payload always match and no std::get here meets the wrong
// alternative.
std::string render(SDSTransferFailure::Kind kind, const SDSTransferFailure::Payload& payload) {
    using Kind = SDSTransferFailure::Kind;
    switch (kind) {
    case Kind::protocolError: return TextualForm("protocolError").value(std::get<SDSError>(payload)).str();
    case Kind::retryExhausted: {
        const auto& retry = std::get<SDSTransferFailure::Retry>(payload);
        // The cause is already rendered by its own textualForm, so it goes in as text; e.g. a
        // timeout on packet 3 gives retryExhausted(cause: timeout, packetNumber: 3).
        return TextualForm("retryExhausted")
            .rendered("cause", textualForm(retry.cause))
            .field("packetNumber", retry.packetNumber)
            .str();
    }
    case Kind::interruptedByNewHeader: {
        const auto& counts = std::get<SDSTransferFailure::WordCounts>(payload);
        return TextualForm("interruptedByNewHeader")
            .field("receivedSampleWords", counts.receivedSampleWords)
            .field("totalSampleWords", counts.totalSampleWords)
            .str();
    }
    // Kinds without a payload render as their bare name, with no fields.
    case Kind::localCancelled: return "localCancelled";
    case Kind::remoteCancelled: return "remoteCancelled";
    case Kind::unexpectedEndOfFile: return "unexpectedEndOfFile";
    case Kind::insufficientMemory:
        return TextualForm("insufficientMemory")
            .field("sampleWords", std::get<SDSTransferFailure::Request>(payload).sampleWords)
            .str();
    }
    // Reached only for a Kind value outside the listed enumerators, and it gives an empty form.
    return {};
}

} // namespace

SDSTransferFailure::SDSTransferFailure(Kind kind, Payload payload)
    : Error("SDS transfer failed: " + render(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

SDSTransferFailure SDSTransferFailure::protocolError(SDSError error) {
    return {Kind::protocolError, std::move(error)};
}
SDSTransferFailure SDSTransferFailure::retryExhausted(SDSRetryCause cause, std::uint8_t packetNumber) {
    return {Kind::retryExhausted, Retry{cause, packetNumber}};
}
SDSTransferFailure SDSTransferFailure::interruptedByNewHeader(std::int64_t receivedSampleWords,
                                                              std::int64_t totalSampleWords) {
    return {Kind::interruptedByNewHeader, WordCounts{receivedSampleWords, totalSampleWords}};
}
SDSTransferFailure SDSTransferFailure::localCancelled() { return {Kind::localCancelled, {}}; }
SDSTransferFailure SDSTransferFailure::remoteCancelled() { return {Kind::remoteCancelled, {}}; }
SDSTransferFailure SDSTransferFailure::unexpectedEndOfFile() { return {Kind::unexpectedEndOfFile, {}}; }
SDSTransferFailure SDSTransferFailure::insufficientMemory(std::uint64_t sampleWords) {
    return {Kind::insufficientMemory, Request{sampleWords}};
}

std::string SDSTransferFailure::textualForm() const {
    return render(kind_, payload_);
}

} // namespace q7
