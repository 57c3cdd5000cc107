/*
 * Checks the text that transfer failures and sender and receiver statuses give through textualForm
 * and what(), and that failures built from different causes or nested errors compare unequal. Each
 * failure variant is paired with its expected text and checked in a single loop.
 */
#include "core/sds/SDSReceiverStatus.hpp"
#include "core/sds/SDSSenderStatus.hpp"
#include "core/sds/SDSTransferFailure.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace q7 {
namespace {

// Drivers and the application show failures and statuses in this form.
TEST(SDSTransferFailure, HasTheDefaultTextualForm) {
    const std::vector<std::pair<SDSTransferFailure, std::string>> cases = {
        {SDSTransferFailure::protocolError(SDSError::checksumMismatch(3, 5)),
         "protocolError(checksumMismatch(expected: 3, actual: 5))"},
        {SDSTransferFailure::retryExhausted(SDSRetryCause::negativeAcknowledgement, 7),
         "retryExhausted(cause: negativeAcknowledgement, packetNumber: 7)"},
        {SDSTransferFailure::interruptedByNewHeader(60, 100),
         "interruptedByNewHeader(receivedSampleWords: 60, totalSampleWords: 100)"},
        {SDSTransferFailure::localCancelled(), "localCancelled"},
        {SDSTransferFailure::remoteCancelled(), "remoteCancelled"},
        {SDSTransferFailure::unexpectedEndOfFile(), "unexpectedEndOfFile"},
        {SDSTransferFailure::insufficientMemory(16'777'216), "insufficientMemory(sampleWords: 16777216)"},
    };
    // The structured binding takes each pair by reference, so no failure or string is copied per
    // case.
    for (const auto& [failure, text] : cases) {
        EXPECT_EQ(failure.textualForm(), text);
        // what() is the textual form with the fixed prefix, so both checks pass only when the two
        // texts agree.
        EXPECT_EQ(std::string(failure.what()), "SDS transfer failed: " + text);
    }
    // Equality looks at the retry cause as well as the kind: the same packet number with another
    // cause is a different failure.
    EXPECT_NE(SDSTransferFailure::retryExhausted(SDSRetryCause::timeout, 1),
              SDSTransferFailure::retryExhausted(SDSRetryCause::invalidPacket, 1));
    // A nested SDSError takes part in equality too, so two protocol errors differ when their inner
    // errors differ.
    EXPECT_NE(SDSTransferFailure::protocolError(SDSError::nonZeroSamplePadding()),
              SDSTransferFailure::protocolError(SDSError::invalidFraming()));
}

TEST(SDSMachineStatus, HasTheDefaultTextualForm) {
    EXPECT_EQ(SDSSenderStatus::transmitting(2, 4).textualForm(), "transmitting(frame: 2, totalFrames: 4)");
    EXPECT_EQ(SDSSenderStatus::waiting(1, 4).textualForm(), "waiting(frame: 1, totalFrames: 4)");
    // A failed status nests the failure's own textual form inside its parentheses.
    EXPECT_EQ(SDSSenderStatus::failed(SDSTransferFailure::remoteCancelled()).textualForm(), "failed(remoteCancelled)");
    EXPECT_EQ(SDSSenderStatus::idle().textualForm(), "idle");
    EXPECT_EQ(SDSReceiverStatus::receiving(40, 100, 1).textualForm(),
              "receiving(receivedSampleWords: 40, totalSampleWords: 100, expectedPacketNumber: 1)");
    EXPECT_EQ(SDSReceiverStatus::completed().textualForm(), "completed");
}

} // namespace
} // namespace q7
