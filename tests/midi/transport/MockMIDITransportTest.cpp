/*
 * Exercises MockMIDITransport, which records each message it accepts, validates framing,
 * selections and speeds, and can loop sent messages back to the receive handler. Tests can also
 * inject received bytes, batches, issues and diagnostics, and complete receive drains by hand. The
 * fixture builds the mock from two inputs and two outputs, and each test selects endpoints before
 * sending. The tests cover the order of validation, speeds tied to the selected output, queued
 * drains, endpoint replacement, cancellation counters, and sending from several threads while
 * handlers change.
 */
#include "midi/transport/MockMIDITransport.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

namespace q7 {
namespace {

MIDIEndpoint endpoint(std::int32_t id, std::string name) {
    return MIDIEndpoint{.id = id, .name = std::move(name)};
}

class MockMIDITransportTest : public ::testing::Test {
protected:
    // Inputs use ids 1 and 2 and outputs use 10 and 11, so an id that is valid in one list is
    // unknown in the other.
    MIDIEndpointSnapshot snapshot{{endpoint(1, "In A"), endpoint(2, "In B")}, {endpoint(10, "Out A"), endpoint(11, "Out B")}};
    std::shared_ptr<MockMIDITransport> transport = std::make_shared<MockMIDITransport>(snapshot);

    // Runs the operation and returns the MIDITransportError it throws. If nothing is thrown, the
    // test is marked failed. Exceptions of other types pass through.
    template <typename F>
    static MIDITransportError failure(F operation) {
        try {
            operation();
        } catch (const MIDITransportError& error) {
            return error;
        }
        ADD_FAILURE() << "no MIDITransportError";
        return MIDITransportError::cancelled();
    }
};

// With loopback on, each sent message is recorded first and then delivered once to the receive
// handler.
TEST_F(MockMIDITransportTest, LoopbackDeliversEachSentMessageOnceAfterRecordingIt) {
    transport->selectOutput(10);
    transport->setLoopbackEnabled(true);
    std::vector<Bytes> received;
    std::size_t recordedAtDelivery = 0;
    transport->setOnReceiveBytes([&](const Bytes& message) {
        received.push_back(message);
        recordedAtDelivery = transport->sentMessages().size(); // handlers may call back in
    });
    const Bytes message{0xF0, 0x01, 0x02, 0xF7};
    transport->send(message);
    EXPECT_EQ(received, std::vector<Bytes>{message});
    // The handler saw one recorded message, so recording happens before delivery.
    EXPECT_EQ(recordedAtDelivery, 1u);

    // With loopback off, the message is still recorded but not delivered.
    transport->setLoopbackEnabled(false);
    transport->send(Bytes{0xF0, 0xF7}); // an empty payload is a message too
    EXPECT_EQ(received.size(), 1u);
    EXPECT_EQ(transport->sentMessages(), (std::vector<Bytes>{message, {0xF0, 0xF7}}));
}

// Framing is checked before the output: the first case has no output and still gets the framing
// error, while the last case has good framing and gets noOutputSelected.
TEST_F(MockMIDITransportTest, RefusesBadFramingFirstThenAMissingOutputAndRecordsNothing) {
    struct Case {
        Bytes message;
        bool outputSelected;
        MIDITransportError error;
    };
    const Case cases[] = {
        {{0xF0, 0x01}, false, MIDITransportError::invalidSysEx("missing F0/F7 framing")},
        {{}, true, MIDITransportError::invalidSysEx("missing F0/F7 framing")},
        {{0xF7}, true, MIDITransportError::invalidSysEx("missing F0/F7 framing")},
        {{0xF0, 0x90, 0xF7}, true, MIDITransportError::invalidSysEx("payload contains a status byte")},
        {{0xF0, 0x01, 0xF7}, false, MIDITransportError::noOutputSelected()},
    };
    for (const Case& c : cases) {
        transport->selectOutput(c.outputSelected ? std::optional<std::int32_t>(10) : std::nullopt);
        EXPECT_EQ(failure([&] { transport->send(c.message); }), c.error);
    }
    // A refused send records nothing.
    EXPECT_TRUE(transport->sentMessages().empty());
}

// Progress is reported once with the full length after a successful send, and never when the send
// fails.
TEST_F(MockMIDITransportTest, SendWithProgressReportsTheWholeLengthOnceAfterSending) {
    transport->selectOutput(11);
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    transport->send(Bytes{0xF0, 0x01, 0x02, 0xF7}, [&](std::int64_t sent, std::int64_t total) {
        reports.emplace_back(sent, total);
    });
    EXPECT_EQ(reports, (std::vector<std::pair<std::int64_t, std::int64_t>>{{4, 4}}));
    transport->selectOutput(std::nullopt);
    EXPECT_THROW(transport->send(Bytes{0xF0, 0xF7}, [&](std::int64_t, std::int64_t) { reports.clear(); }),
                 MIDITransportError);
    EXPECT_EQ(reports.size(), 1u);
}

// Ids must come from the matching list. An unknown input id, or an input id used as an output,
// throws endpointUnavailable and leaves the earlier selection as it was.
TEST_F(MockMIDITransportTest, SelectionsMustNameListedEndpoints) {
    transport->selectInput(2);
    EXPECT_EQ(failure([&] { transport->selectInput(3); }), MIDITransportError::endpointUnavailable(3));
    EXPECT_EQ(transport->selectedInputID(), 2);
    EXPECT_EQ(failure([&] { transport->selectOutput(1); }), MIDITransportError::endpointUnavailable(1));
    EXPECT_EQ(transport->selectedOutputID(), std::nullopt);
    transport->selectInput(std::nullopt);
    EXPECT_EQ(transport->selectedInputID(), std::nullopt);
}

// Selecting the same output again keeps the speed. Switching to another output or to none clears
// it.
TEST_F(MockMIDITransportTest, AConfiguredSpeedLastsWhileTheSameOutputStaysSelected) {
    transport->selectOutput(10);
    transport->configureMaximumSysExSpeed(31'250);
    transport->selectOutput(10);
    EXPECT_EQ(transport->configuredMaximumSysExSpeed(), 31'250);
    transport->selectOutput(11);
    EXPECT_EQ(transport->configuredMaximumSysExSpeed(), std::nullopt);
    transport->configureMaximumSysExSpeed(62'500);
    transport->selectOutput(std::nullopt);
    EXPECT_EQ(transport->configuredMaximumSysExSpeed(), std::nullopt);
    // Deselecting when nothing is selected is accepted.
    transport->selectOutput(std::nullopt);
    EXPECT_EQ(transport->selectedOutputID(), std::nullopt);
}

// The value is checked before the output: 0 is refused even with no output, while 1 passes that
// check and then fails for lack of an output.
TEST_F(MockMIDITransportTest, SpeedValuesAreCheckedBeforeTheOutput) {
    constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max();
    transport->configureMaximumSysExSpeed(std::nullopt); // succeeds without an output
    EXPECT_EQ(failure([&] { transport->configureMaximumSysExSpeed(0); }),
              MIDITransportError::invalidMaximumSysExSpeed(0));
    EXPECT_EQ(failure([&] { transport->configureMaximumSysExSpeed(1); }), MIDITransportError::noOutputSelected());
    transport->selectOutput(10);
    // Valid speeds run from 1 to the largest 32-bit signed value; a refused value leaves the
    // setting unchanged.
    for (const std::int64_t bad : {std::int64_t{0}, std::int64_t{-1}, largest + 1}) {
        EXPECT_EQ(failure([&] { transport->configureMaximumSysExSpeed(bad); }),
                  MIDITransportError::invalidMaximumSysExSpeed(bad));
    }
    EXPECT_EQ(transport->configuredMaximumSysExSpeed(), std::nullopt);
    transport->configureMaximumSysExSpeed(largest);
    EXPECT_EQ(transport->configuredMaximumSysExSpeed(), largest);
    transport->configureMaximumSysExSpeed(std::nullopt);
    EXPECT_EQ(transport->configuredMaximumSysExSpeed(), std::nullopt);
}

// Drains complete at once by default. With automatic completion off, they wait in a first-in,
// first-out queue.
TEST_F(MockMIDITransportTest, DrainsWaitInOrderWhenAutomaticCompletionIsOff) {
    std::vector<std::string> completed;
    transport->drainPendingReceives(0.5, 3.0, [&](const MIDIReceiveDrainResult& result) {
        EXPECT_EQ(result, MIDIReceiveDrainResult(true, 0));
        completed.push_back("automatic");
    });
    transport->setAutomaticallyCompletesReceiveDrains(false);
    transport->drainPendingReceives(0.5, 3.0, [&](const MIDIReceiveDrainResult& r) {
        completed.push_back("first " + std::to_string(r.incompleteMessageByteCount));
    });
    transport->drainPendingReceives(0.5, 3.0, [&](const MIDIReceiveDrainResult& r) {
        completed.push_back("second " + std::to_string(r.incompleteMessageByteCount));
    });
    EXPECT_EQ(completed, std::vector<std::string>{"automatic"});
    // Each manual completion hands its result to the oldest waiting drain.
    transport->completeNextReceiveDrain(MIDIReceiveDrainResult(false, 7));
    EXPECT_EQ(completed, (std::vector<std::string>{"automatic", "first 7"}));
    transport->completeNextReceiveDrain(MIDIReceiveDrainResult(true, 0));
    // With no drain waiting, the completion is dropped.
    transport->completeNextReceiveDrain(MIDIReceiveDrainResult(true, 1)); // none waits
    EXPECT_EQ(completed, (std::vector<std::string>{"automatic", "first 7", "second 0"}));
    // The request count includes the drain that completed automatically.
    EXPECT_EQ(transport->receiveDrainRequestCount(), 3);
}

// Replacing the endpoints reports the new lists once and keeps both selections, even though ids 1
// and 10 are no longer listed.
TEST_F(MockMIDITransportTest, ReplacingEndpointsReportsTheNewListsOnceAndKeepsSelections) {
    transport->selectInput(1);
    transport->selectOutput(10);
    std::vector<MIDIEndpointSnapshot> reports;
    transport->setOnEndpointsChanged([&](const MIDIEndpointSnapshot& lists) { reports.push_back(lists); });
    const MIDIEndpointSnapshot replacement{{endpoint(5, "New")}, {}};
    transport->replaceEndpoints(replacement);
    EXPECT_EQ(reports, std::vector<MIDIEndpointSnapshot>{replacement});
    EXPECT_EQ(transport->endpointSnapshot(), replacement);
    EXPECT_EQ(transport->selectedInputID(), 1);
    EXPECT_EQ(transport->selectedOutputID(), 10);
}

// Injections made before a handler is set are dropped, so `seen` starts with the later three-byte
// message.
TEST_F(MockMIDITransportTest, InjectionsReachTheirHandlersOnlyWhenSet) {
    transport->injectReceived({0xF0, 0xF7});
    transport->injectIssue(MIDITransportIssue::receiveTruncated(1));
    std::vector<std::string> seen;
    transport->setOnReceiveBytes([&](const Bytes& m) { seen.push_back("bytes " + std::to_string(m.size())); });
    transport->setOnRawReceiveBatch([&](const MIDIRawReceiveBatch& b) { seen.push_back("batch " + std::to_string(b.batchSequence)); });
    transport->setOnTransportIssue([&](const MIDITransportIssue& i) { seen.push_back(i.textualForm()); });
    transport->setOnTransportDiagnostic([&](const MIDITransportDiagnosticEvent& e) { seen.push_back(e.name); });
    transport->injectReceived({0xF0, 0x01, 0xF7});
    transport->injectRawReceiveBatch(MIDIRawReceiveBatch{.batchSequence = 4});
    transport->injectIssue(MIDITransportIssue::receiveTruncated(2));
    transport->injectDiagnostic({"midi1.sysex.malformed", {{"reason", "x"}}});
    EXPECT_EQ(seen, (std::vector<std::string>{"bytes 3", "batch 4", "receiveTruncated(totalCount: 2)",
                                              "midi1.sysex.malformed"}));
    // Clearing one handler leaves the others set.
    transport->setOnReceiveBytes(nullptr);
    EXPECT_FALSE(transport->onReceiveBytes());
    EXPECT_TRUE(transport->onTransportIssue());
}

// Send and receive cancellations are counted separately.
TEST_F(MockMIDITransportTest, CountsCancellations) {
    transport->cancelPendingSends();
    transport->cancelPendingSends();
    transport->cancelPendingReceives();
    EXPECT_EQ(transport->cancellationCount(), 2);
    EXPECT_EQ(transport->receiveCancellationCount(), 1);
}

// Three threads each send 200 messages while a fourth sets and clears the receive handler, so only
// some loopback deliveries find a handler.
TEST_F(MockMIDITransportTest, ServesManyThreadsWhileHandlersChange) {
    transport->selectOutput(10);
    transport->setLoopbackEnabled(true);
    std::atomic<int> delivered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Masking with 0x7F keeps the payload byte below 0x80, so the status-byte check
                // accepts every message.
                transport->send(Bytes{0xF0, static_cast<std::uint8_t>(i & 0x7F), 0xF7});
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            transport->setOnReceiveBytes([&](const Bytes&) { ++delivered; });
            transport->setOnReceiveBytes(nullptr);
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Every send is recorded regardless of the handler, giving 3 × 200 = 600, and deliveries
    // cannot exceed that.
    EXPECT_EQ(transport->sentMessages().size(), 600u);
    EXPECT_LE(delivered.load(), 600);
}

} // namespace
} // namespace q7
