/*
 * Tests a decorator that wraps a MIDITransporting base, passes every operation and callback
 * through to it and, while a MIDIDiagnosticRecorder is attached, writes trace events and .syx
 * message files. Each test builds a MockMIDITransport over a fixed endpoint snapshot and wraps it,
 * or uses a local transport or clock. It then drives the decorator, injects base events and reads
 * the trace back through the capture_test helpers to compare event names and fields line by line.
 * The failure tests pin down how a failed trace write interacts with the base: what still reaches
 * it, what throws, and what a new capture resets.
 */
#include "midi/capture/MIDITracingTransport.hpp"

#include "CaptureTestSupport.hpp"
#include "midi/capture/MIDIDiagnosticTraceError.hpp"
#include "midi/capture/MIDITraceEventFields.hpp"
#include "midi/transport/MockMIDITransport.hpp"
#include "platform/files/FileError.hpp"
#include "support/ExpectError.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace q7 {
namespace {

using namespace std::chrono_literals;
using capture_test::eventNames;
using capture_test::fieldsOf;
using capture_test::readBytes;
using capture_test::readTrace;
using capture_test::TemporaryFolder;

// Builds an endpoint with designated initializers, moving the name into it.
MIDIEndpoint endpoint(std::int32_t id, std::string name) {
    return MIDIEndpoint{.id = id, .name = std::move(name)};
}

// Inputs 1 and 2 and outputs 10 and 11; every mock in the fixture starts from these, so ids like
// 3, 42 and 99 are unlisted, and 1 is unlisted as an output.
const MIDIEndpointSnapshot lists{{endpoint(1, "In A"), endpoint(2, "In B")},
                                 {endpoint(10, "Out A"), endpoint(11, "Out B")}};

// What a test can see of a mock transport after the fact.
std::string stateOf(const MockMIDITransport& transport) {
    // Gets one "sent N;" entry per message, so only sizes are compared here and exact bytes are
    // compared separately.
    std::string state;
    for (const Bytes& message : transport.sentMessages()) {
        state += "sent " + std::to_string(message.size()) + ";";
    }
    // Renders an optional as its number or "none"; with only output 10 selected the whole result
    // is " input none output 10 speed none cancels 0 receive cancels 0 drains 0".
    const auto text = [](const auto& optional) { return optional ? std::to_string(*optional) : "none"; };
    return state + " input " + text(transport.selectedInputID()) + " output " + text(transport.selectedOutputID()) +
           " speed " + text(transport.configuredMaximumSysExSpeed()) + " cancels " +
           std::to_string(transport.cancellationCount()) + " receive cancels " +
           std::to_string(transport.receiveCancellationCount()) + " drains " +
           std::to_string(transport.receiveDrainRequestCount());
}

// Each test gets a fresh temporary folder, manual clock and mock base, with a decorator created
// without a recorder so nothing is traced until startRecording.
class MIDITracingTransportTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    // Shared by the decorator and every recorder made here, so advancing it shows up in recorded
    // durations.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<MockMIDITransport> base = std::make_shared<MockMIDITransport>(lists);
    // Created with no recorder: isRecording stays false until startRecording is called.
    std::shared_ptr<MIDITracingTransport> tracing = MIDITracingTransport::create(base, clock);

    // Every call gives a new recorder writing into the same temporary folder, with no extra fields
    // and the fixture's clock as its monotonic clock.
    std::shared_ptr<MIDIDiagnosticRecorder> makeRecorder() {
        return std::make_shared<MIDIDiagnosticRecorder>(folder.path(), MIDIDiagnosticFields{},
                                                        MIDIDiagnosticClocks{.monotonic = clock});
    }

    // The trace's lines after "session.started".
    static std::vector<nlohmann::json> traceAfterStart(const MIDIDiagnosticRecorder& recorder) {
        auto lines = readTrace(recorder.logFileURL());
        // A trace without even its opening line fails the test here.
        EXPECT_FALSE(lines.empty());
        // The guard keeps erase from being called on an empty vector.
        if (!lines.empty()) {
            lines.erase(lines.begin());
        }
        return lines;
    }
};

// Checks that with no recorder the decorator is indistinguishable from the base, both in results
// and in the base's resulting state.
TEST_F(MIDITracingTransportTest, WithoutARecorderEveryOperationActsAsOnTheBaseAndNothingIsWritten) {
    const Bytes message{0xF0, 0x01, 0x02, 0xF7};
    struct Case {
        const char* name;
        // Runs the operation and returns what the caller sees besides the error.
        std::function<std::string(MIDITransporting&)> operation;
    };
    // Covers both successful and failing calls; operations with no output of their own return an
    // empty string so only their error text is compared.
    const Case cases[] = {
        {"select a listed input", [](MIDITransporting& t) { t.selectInput(2); return ""; }},
        {"select an unlisted input", [](MIDITransporting& t) { t.selectInput(99); return ""; }},
        {"deselect the input", [](MIDITransporting& t) { t.selectInput(1); t.selectInput(std::nullopt); return ""; }},
        {"select an unlisted output", [](MIDITransporting& t) { t.selectOutput(1); return ""; }},
        {"send", [&](MIDITransporting& t) { t.selectOutput(11); t.send(message); return ""; }},
        {"send without an output", [&](MIDITransporting& t) { t.send(message); return ""; }},
        {"send a bad message", [](MIDITransporting& t) { t.selectOutput(10); t.send(Bytes{0xF0, 0x90, 0xF7}); return ""; }},
        {"send with progress",
         [&](MIDITransporting& t) {
             std::string reports;
             t.selectOutput(10);
             t.send(message, [&](std::int64_t sent, std::int64_t total) {
                 reports += std::to_string(sent) + "/" + std::to_string(total) + ";";
             });
             return reports;
         }},
        {"cancel sends", [](MIDITransporting& t) { t.cancelPendingSends(); return ""; }},
        {"cancel receives", [](MIDITransporting& t) { t.cancelPendingReceives(); return ""; }},
        {"drain",
         [](MIDITransporting& t) {
             std::string result;
             t.drainPendingReceives(0.5, 3.0, [&](const MIDIReceiveDrainResult& r) {
                 result = r.didReachQuiescence ? "quiet" : "busy";
             });
             return result;
         }},
        {"set a speed", [](MIDITransporting& t) { t.selectOutput(10); t.configureMaximumSysExSpeed(31'250); return ""; }},
        {"set a bad speed", [](MIDITransporting& t) { t.selectOutput(10); t.configureMaximumSysExSpeed(0); return ""; }},
        {"restore the speed", [](MIDITransporting& t) { t.configureMaximumSysExSpeed(std::nullopt); return ""; }},
        {"list endpoints", [](MIDITransporting& t) { return t.endpointSnapshot().textualForm(); }},
    };
    // Each case gets its own pair of fresh mocks so state from one case cannot leak into the next.
    for (const Case& c : cases) {
        // Turns a MIDITransportError into text so a thrown error compares equal only if both sides
        // threw the same one.
        const auto run = [&](MIDITransporting& transport) {
            try {
                return c.operation(transport);
            } catch (const MIDITransportError& error) {
                return "threw " + error.textualForm();
            }
        };
        const auto direct = std::make_shared<MockMIDITransport>(lists);
        const auto wrapped = std::make_shared<MockMIDITransport>(lists);
        const auto decorator = MIDITracingTransport::create(wrapped, clock);
        // The decorator runs first, but on a separate mock, so the order cannot affect the
        // comparison.
        EXPECT_EQ(run(*decorator), run(*direct)) << c.name;
        EXPECT_EQ(stateOf(*wrapped), stateOf(*direct)) << c.name;
        // Compares the actual bytes that reached each mock, which stateOf reduces to sizes.
        EXPECT_EQ(wrapped->sentMessages(), direct->sentMessages()) << c.name;
        EXPECT_FALSE(decorator->isRecording());
    }
    // Without a recorder no file at all may appear in the folder.
    EXPECT_TRUE(folder.entries().empty());
}

// Checks that each of the five callback kinds is forwarded in order and unchanged when nothing is
// recorded.
TEST_F(MIDITracingTransportTest, WithoutARecorderEveryCallbackArrivesUnchanged) {
    std::vector<std::string> seen;
    tracing->setOnReceiveBytes([&](const Bytes& m) { seen.push_back("message " + std::to_string(m.size())); });
    tracing->setOnRawReceiveBatch([&](const MIDIRawReceiveBatch& b) {
        seen.push_back("batch " + std::to_string(b.batchSequence));
    });
    tracing->setOnEndpointsChanged([&](const MIDIEndpointSnapshot& s) { seen.push_back("lists " + s.textualForm()); });
    tracing->setOnTransportIssue([&](const MIDITransportIssue& i) { seen.push_back("issue " + i.textualForm()); });
    tracing->setOnTransportDiagnostic([&](const MIDITransportDiagnosticEvent& e) {
        // at throws if the field is absent; the injected event below supplies "length".
        seen.push_back("diagnostic " + e.name + " " + e.fields.at("length"));
    });
    const MIDIEndpointSnapshot replaced{{endpoint(3, "In C")}, {}};
    const auto issue = MIDITransportIssue::receiveTruncated(4);
    // Fired on the base in a fixed order so the expected list also checks delivery order.
    base->injectReceived(Bytes{0xF0, 0x01, 0xF7});
    base->injectRawReceiveBatch(MIDIRawReceiveBatch{.batchSequence = 7});
    base->replaceEndpoints(replaced);
    base->injectIssue(issue);
    base->injectDiagnostic({"sysEx.send.started", {{"length", "3"}}});
    EXPECT_EQ(seen, (std::vector<std::string>{"message 3", "batch 7", "lists " + replaced.textualForm(),
                                              "issue " + issue.textualForm(), "diagnostic sysEx.send.started 3"}));
    EXPECT_TRUE(folder.entries().empty());
}

// The base holds raw-batch and diagnostic handlers only while the caller has set one or a
// recording is active.
TEST_F(MIDITracingTransportTest, TheBaseGetsRawAndDiagnosticPathsOnlyWhileSomeoneWantsThem) {
    // Reports whether the base currently holds a raw-batch handler and a diagnostic handler.
    const auto installed = [&] {
        return std::pair(static_cast<bool>(base->onRawReceiveBatch()), static_cast<bool>(base->onTransportDiagnostic()));
    };
    // These three handlers are installed on the base from creation, whatever the caller sets.
    EXPECT_TRUE(base->onReceiveBytes());
    EXPECT_TRUE(base->onEndpointsChanged());
    EXPECT_TRUE(base->onTransportIssue());
    EXPECT_EQ(installed(), std::pair(false, false));
    tracing->setOnRawReceiveBatch([](const MIDIRawReceiveBatch&) {});
    EXPECT_EQ(installed(), std::pair(true, false));
    tracing->setOnTransportDiagnostic([](const MIDITransportDiagnosticEvent&) {});
    EXPECT_EQ(installed(), std::pair(true, true));
    tracing->setOnRawReceiveBatch(nullptr);
    tracing->setOnTransportDiagnostic(nullptr);
    EXPECT_EQ(installed(), std::pair(false, false));

    // Recording needs both paths, so starting it installs them even with no caller handler.
    tracing->startRecording(makeRecorder());
    EXPECT_EQ(installed(), std::pair(true, true));
    tracing->setOnRawReceiveBatch([](const MIDIRawReceiveBatch&) {});
    // Clearing the caller's handler during a recording must not remove the path the recording
    // still uses.
    tracing->setOnRawReceiveBatch(nullptr);
    EXPECT_EQ(installed(), std::pair(true, true));
    tracing->stopRecording();
    // With the recording gone and no caller handlers left, both paths are removed again.
    EXPECT_EQ(installed(), std::pair(false, false));
}

// Runs one of each operation and base event under a recorder and checks the full trace in order,
// including the message files it writes.
TEST_F(MIDITracingTransportTest, RecordsEachOperationAndCallbackAroundForwardingIt) {
    const auto recorder = makeRecorder();
    tracing->startRecording(recorder);
    EXPECT_TRUE(tracing->isRecording());
    std::vector<std::string> forwarded;
    tracing->setOnReceiveBytes([&](const Bytes&) { forwarded.push_back("message"); });
    tracing->setOnTransportDiagnostic([&](const MIDITransportDiagnosticEvent& e) { forwarded.push_back(e.name); });

    const Bytes sent{0xF0, 0x7E, 0x01, 0xF7};
    const Bytes received{0xF0, 0x00, 0x20, 0x3C, 0x02, 0xF7};
    // A negative endpoint id checks that ids are written with their sign.
    const MIDIEndpointSnapshot replaced{{endpoint(-5, "USB")}, {}};
    tracing->selectInput(1);
    tracing->selectOutput(10);
    // The progress callback advances the clock by 1500 ns during the send, which is what yields
    // "1500" as the submission duration below.
    tracing->send(sent, [&](std::int64_t, std::int64_t) { clock->advance(1500ns); });
    base->injectReceived(received);
    base->injectRawReceiveBatch(MIDIRawReceiveBatch{.bytes = {0xF0, 0x01}});
    base->injectIssue(MIDITransportIssue::malformedReceive(-5, "unexpected status", 1, 2));
    base->injectIssue(MIDITransportIssue::receiveTruncated(3));
    base->injectDiagnostic({"sysEx.send.started", {{"length", "4"}}});
    // The mock completes the drain by itself, so drainCompleted is recorded with no completion
    // handler given.
    tracing->drainPendingReceives(0.5, 3.0, nullptr);
    tracing->cancelPendingReceives();
    tracing->cancelPendingSends();
    tracing->configureMaximumSysExSpeed(31'250);
    tracing->configureMaximumSysExSpeed(std::nullopt);
    tracing->selectInput(std::nullopt);
    base->replaceEndpoints(replaced);
    // The new snapshot is read through the decorator, which records it as a second snapshot event
    // after the change event.
    EXPECT_EQ(tracing->endpointSnapshot(), replaced);
    // Only the receive and diagnostic handlers were set, so only those two callbacks reach the
    // test.
    EXPECT_EQ(forwarded, (std::vector<std::string>{"message", "sysEx.send.started"}));
    tracing->stopRecording();
    EXPECT_FALSE(tracing->isRecording());

    const auto lines = traceAfterStart(*recorder);
    // Reads the generated file name from a given line so the expected fields can include it.
    const auto captureFile = [&](std::size_t line) { return lines.at(line).at("captureFile").get<std::string>(); };
    // Shows the order the decorator keeps: an outgoing message is written as midi.sysex before
    // midi.send.requested, and stopping adds rawReceive.summary and session.ended; the raw batch
    // and summary lines are compared with themselves, so only their names are checked.
    const std::pair<const char*, MIDIDiagnosticFields> expected[] = {
        {"midi.endpoints.snapshot", {{"inputs", "1:In A|2:In B"}, {"outputs", "10:Out A|11:Out B"}}},
        {"midi.input.selected", {{"endpointID", "1"}, {"endpointName", "In A"}}},
        {"midi.output.selected", {{"endpointID", "10"}, {"endpointName", "Out A"}}},
        {"midi.sysex",
         {{"direction", "out"}, {"captureFile", captureFile(3)}, {"messageLength", "4"}, {"endpointID", "10"},
          {"endpointName", "Out A"}}},
        {"midi.send.requested", {{"messageLength", "4"}}},
        {"midi.send.submitted", {{"messageLength", "4"}, {"localSubmissionDurationNanoseconds", "1500"}}},
        {"midi.sysex",
         {{"direction", "in"}, {"captureFile", captureFile(6)}, {"messageLength", "6"}, {"endpointID", "1"},
          {"endpointName", "In A"}}},
        {"midi.rawReceive.batch", fieldsOf(lines.at(7))},
        {"midi.transport.issue",
         {{"kind", "malformedReceive"}, {"reason", "unexpected status"}, {"discardedByteCount", "1"},
          {"totalCount", "2"}, {"action", "partialMessageDiscarded"}, {"sourceEndpointID", "-5"}}},
        {"midi.transport.issue",
         {{"kind", "receiveTruncated"}, {"totalCount", "3"}, {"action", "partialMessageDiscardedAndDecoderReset"}}},
        {"midi.transport.sysEx.send.started", {{"length", "4"}}},
        {"midi.receive.drainRequested", {{"quietIntervalSeconds", "0.5"}, {"timeoutSeconds", "3.0"}}},
        {"midi.receive.drainCompleted", {{"didReachQuiescence", "true"}, {"incompleteMessageByteCount", "0"}}},
        {"midi.receive.cancelRequested", {}},
        {"midi.receive.cancelCompleted", {}},
        {"midi.cancel.requested", {}},
        {"midi.cancel.completed", {}},
        {"midi.maximumSysExSpeed.requested", {{"value", "31250"}}},
        {"midi.maximumSysExSpeed.completed", {{"value", "31250"}}},
        {"midi.maximumSysExSpeed.requested", {{"value", "restore"}}},
        {"midi.maximumSysExSpeed.completed", {{"value", "restore"}}},
        {"midi.input.selected", {{"endpoint", "none"}}},
        {"midi.endpoints.changed", {{"inputs", "-5:USB"}, {"outputs", ""}}},
        {"midi.endpoints.snapshot", {{"inputs", "-5:USB"}, {"outputs", ""}}},
        {"midi.rawReceive.summary", fieldsOf(lines.at(24))},
        {"session.ended", {}},
    };
    // ASSERT stops the test before the index loop could read past either array; the event names
    // are printed on a mismatch.
    ASSERT_EQ(lines.size(), std::size(expected)) << ::testing::PrintToString(eventNames(lines));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].at("event"), expected[i].first) << "line " << i;
        EXPECT_EQ(fieldsOf(lines[i]), expected[i].second) << "line " << i;
    }
    // Message files are numbered in the order they are written, across directions, with the
    // direction as a suffix.
    EXPECT_TRUE(captureFile(3).ends_with("-000001-out.syx"));
    EXPECT_TRUE(captureFile(6).ends_with("-000002-in.syx"));
    // Each file holds exactly the message bytes, unchanged.
    EXPECT_EQ(readBytes(folder.path() / captureFile(3)), sent);
    EXPECT_EQ(readBytes(folder.path() / captureFile(6)), received);
    // The raw batch injected above has two bytes.
    EXPECT_EQ(lines.at(7).at("rawFileByteCount"), "2");
}

// Checks that base errors are recorded as failure events and then rethrown as the same error.
TEST_F(MIDITracingTransportTest, BaseFailuresAreRecordedAndPassedOnUnchanged) {
    const auto recorder = makeRecorder();
    tracing->startRecording(recorder);
    // Output 3 is not listed, so the base refuses it and the trace gets selectionFailed carrying
    // the error's text.
    EXPECT_THROWS_ERROR(tracing->selectOutput(3), MIDITransportError::endpointUnavailable(3));
    // With no output selected the base refuses the send, but the message has already been written
    // to the trace.
    EXPECT_THROWS_ERROR(tracing->send(Bytes{0xF0, 0xF7}), MIDITransportError::noOutputSelected());
    EXPECT_THROWS_ERROR(tracing->configureMaximumSysExSpeed(1), MIDITransportError::noOutputSelected());
    tracing->selectOutput(11); // a failed base operation does not stop the capture
    const auto lines = traceAfterStart(*recorder);
    const std::string noOutput = MIDITransportError::noOutputSelected().what();
    const std::pair<const char*, MIDIDiagnosticFields> expected[] = {
        {"midi.endpoints.snapshot", fieldsOf(lines.at(0))},
        {"midi.output.selectionFailed", {{"error", MIDITransportError::endpointUnavailable(3).what()}}},
        {"midi.sysex", fieldsOf(lines.at(2))},
        {"midi.send.requested", {{"messageLength", "2"}}},
        {"midi.send.failed", {{"messageLength", "2"}, {"error", noOutput}}},
        {"midi.maximumSysExSpeed.requested", {{"value", "1"}}},
        {"midi.maximumSysExSpeed.failed", {{"value", "1"}, {"error", noOutput}}},
        {"midi.output.selected", {{"endpointID", "11"}, {"endpointName", "Out B"}}},
    };
    ASSERT_EQ(lines.size(), std::size(expected)) << ::testing::PrintToString(eventNames(lines));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].at("event"), expected[i].first) << "line " << i;
        EXPECT_EQ(fieldsOf(lines[i]), expected[i].second) << "line " << i;
    }
    // The message is on disk although the base refused it.
    EXPECT_EQ(lines.at(2).at("direction"), "out");
    // No output was selected, so the outgoing record names no endpoint.
    EXPECT_FALSE(lines.at(2).contains("endpointID"));
}

// Seconds are written in a form that reads back to the same double, with ".0" added when there is
// no fractional digit; 0.1 + 0.2 needs all 17 digits, and 1e16 keeps its exponent form.
TEST(MIDITraceEventFields, SecondsReadBackExactlyWithAFractionalDigit) {
    const std::pair<double, const char*> cases[] = {
        {0.5, "0.5"}, {3.0, "3.0"}, {0.0, "0.0"}, {0.1 + 0.2, "0.30000000000000004"}, {1e16, "1e+16"}, {-2.0, "-2.0"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(MIDITraceEventFields::seconds(value), text) << value;
    }
}

// A transport that accepts any selection but lists no endpoints.
class AcceptingTransport final : public MIDITransporting {
public:
    // Keeps the handlers so the test can call the one the decorator installed.
    ReceiveBytesHandler onReceiveBytes() const override { return receive_; }
    void setOnReceiveBytes(ReceiveBytesHandler handler) override { receive_ = std::move(handler); }
    EndpointsChangedHandler onEndpointsChanged() const override { return endpoints_; }
    void setOnEndpointsChanged(EndpointsChangedHandler handler) override { endpoints_ = std::move(handler); }
    // An empty snapshot means no selection can be matched to a listed endpoint.
    MIDIEndpointSnapshot endpointSnapshot() override { return {}; }
    // Selections and sends never throw, so the decorator sees each one succeed.
    void selectInput(std::optional<std::int32_t>) override {}
    void selectOutput(std::optional<std::int32_t>) override {}
    void send(ByteSpan) override {}

private:
    ReceiveBytesHandler receive_;
    EndpointsChangedHandler endpoints_;
};

// Checks that a selection the base accepted, but which matches no listed endpoint, is recorded as
// "none" and leaves incoming messages without endpoint fields.
TEST_F(MIDITracingTransportTest, AnAcceptedButUnlistedInputSelectsNoEndpoint) {
    const auto accepting = std::make_shared<AcceptingTransport>();
    const auto recorder = makeRecorder();
    // Giving the recorder at creation starts recording at once, which is why the trace opens with
    // a snapshot.
    const auto decorator = MIDITracingTransport::create(accepting, recorder, clock);
    decorator->selectInput(42);
    // Calls the handler the decorator installed on the base, as an incoming message would.
    accepting->onReceiveBytes()(Bytes{0xF0, 0xF7});
    const auto lines = traceAfterStart(*recorder);
    ASSERT_EQ(eventNames(lines),
              (std::vector<std::string>{"midi.endpoints.snapshot", "midi.input.selected", "midi.sysex"}));
    EXPECT_EQ(fieldsOf(lines[1]), (MIDIDiagnosticFields{{"endpoint", "none"}}));
    EXPECT_FALSE(lines[2].contains("endpointID"));
    EXPECT_FALSE(lines[2].contains("endpointName"));
}

// A failed message write does not block incoming delivery, but it makes each later state-changing
// operation throw until the capture is stopped or replaced.
TEST_F(MIDITracingTransportTest, AFailedIncomingWriteStopsStateChangesUntilANewCapture) {
    const auto first = makeRecorder();
    tracing->startRecording(first);
    tracing->selectOutput(10);
    first->finish(); // every later write to it fails
    std::vector<Bytes> delivered;
    tracing->setOnReceiveBytes([&](const Bytes& message) { delivered.push_back(message); });
    // Writing this incoming message fails because the recorder is finished.
    base->injectReceived(Bytes{0xF0, 0x01, 0xF7});
    EXPECT_EQ(delivered.size(), 1u); // passed on all the same

    // The kept failure wraps the text of the original write error.
    const auto stopped = MIDIDiagnosticTraceError::previousWriteFailed(
        MIDIDiagnosticTraceError::captureFinished().what());
    EXPECT_THROWS_ERROR(tracing->send(Bytes{0xF0, 0xF7}), stopped);
    EXPECT_THROWS_ERROR(tracing->selectInput(1), stopped);
    EXPECT_THROWS_ERROR(tracing->selectOutput(11), stopped);
    EXPECT_THROWS_ERROR(tracing->cancelPendingSends(), stopped);
    EXPECT_THROWS_ERROR(tracing->configureMaximumSysExSpeed(31'250), stopped);
    // Only the output selected before the failure is visible: none of the throwing calls reached
    // the base.
    EXPECT_EQ(stateOf(*base), " input none output 10 speed none cancels 0 receive cancels 0 drains 0");

    bool drained = false;
    // Cancelling and draining receives still reach the base and complete after the failure.
    tracing->cancelPendingReceives();
    tracing->drainPendingReceives(0.5, 3.0, [&](const MIDIReceiveDrainResult&) { drained = true; });
    EXPECT_TRUE(drained);
    EXPECT_EQ(base->receiveCancellationCount(), 1);

    tracing->stopRecording();
    // Stopping clears the kept failure, so an unrecorded send goes through.
    tracing->send(Bytes{0xF0, 0x02, 0xF7}); // not recording: works again
    const auto second = makeRecorder();
    tracing->startRecording(second);
    tracing->send(Bytes{0xF0, 0x03, 0xF7});
    // The sends from before and after the new capture started; the refused one never arrived.
    EXPECT_EQ(base->sentMessages().size(), 2u);
}

// A recorder that is already finished when passed at creation makes the first send fail with the
// kept failure, without sending.
TEST_F(MIDITracingTransportTest, AFinishedRecorderAtTheStartMakesTheFirstSendFail) {
    const auto recorder = makeRecorder();
    recorder->finish();
    const auto decorator = MIDITracingTransport::create(base, recorder, clock);
    // Selected on the base directly so that the send is the first thing done through the decorator
    // after its creation.
    base->selectOutput(10);
    EXPECT_THROWS_ERROR(decorator->send(Bytes{0xF0, 0xF7}),
                        MIDIDiagnosticTraceError::previousWriteFailed(
                            "This diagnostic capture has already finished. Start a new capture before recording more "
                            "MIDI activity."));
    EXPECT_TRUE(base->sentMessages().empty());
}

// A message whose file cannot be written is never handed to the base, and its error becomes the
// capture's kept failure.
TEST_F(MIDITracingTransportTest, AnOutgoingMessageThatCannotBeRecordedIsNeverSent) {
    const auto recorder = makeRecorder();
    tracing->startRecording(recorder);
    tracing->selectOutput(10);
    std::string failure;
    {
        // Makes file writes fail past 8 bytes for this scope only, so a 64-byte message cannot be
        // written.
        const capture_test::FileSizeLimit fullDisk(8);
        try {
            tracing->send(Bytes(64, 0x10));
            ADD_FAILURE() << "the send went through";
        } catch (const FileError& error) {
            failure = error.what();
        }
    }
    EXPECT_TRUE(base->sentMessages().empty());
    // The next send reports the kept failure, wrapping the file error's text.
    EXPECT_THROWS_ERROR(tracing->send(Bytes{0xF0, 0xF7}), MIDIDiagnosticTraceError::previousWriteFailed(failure));
}

// A request whose trace event cannot be written throws that error alone, without reaching the base
// and without becoming a kept failure.
TEST_F(MIDITracingTransportTest, ARequestThatCannotBeRecordedFailsAloneWithoutReachingTheBase) {
    const auto recorder = makeRecorder();
    tracing->startRecording(recorder);
    tracing->selectOutput(10);
    recorder->finish();
    const auto finished = MIDIDiagnosticTraceError::captureFinished();
    // Throws captureFinished itself rather than previousWriteFailed.
    EXPECT_THROWS_ERROR(tracing->cancelPendingSends(), finished);
    // Not kept as the capture's failure: the next operation tries again.
    EXPECT_THROWS_ERROR(tracing->configureMaximumSysExSpeed(31'250), finished);
    // Neither the cancel nor the speed change reached the base.
    EXPECT_EQ(base->cancellationCount(), 0);
    EXPECT_EQ(base->configuredMaximumSysExSpeed(), std::nullopt);
}

// A selection is applied to the base before it is recorded, so it stays in effect even when
// recording it fails.
TEST_F(MIDITracingTransportTest, ASelectionThatCannotBeRecordedStaysInEffectAndFails) {
    const auto recorder = makeRecorder();
    tracing->startRecording(recorder);
    recorder->finish();
    EXPECT_THROWS_ERROR(tracing->selectInput(2), MIDIDiagnosticTraceError::captureFinished());
    EXPECT_EQ(base->selectedInputID(), 2);
    // Recording the failure failed too, which stops the capture.
    EXPECT_THROWS_ERROR(tracing->selectInput(1), MIDIDiagnosticTraceError::previousWriteFailed(
                                                     MIDIDiagnosticTraceError::captureFinished().what()));
    // The second selection was refused before reaching the base, so input 2 is still selected.
    EXPECT_EQ(base->selectedInputID(), 2);
}

// Starting again with the same recorder keeps it open and records another snapshot, while starting
// with a different one finishes the old recorder.
TEST_F(MIDITracingTransportTest, AttachingTheSameRecorderKeepsItOpenAndAnotherOneFinishesIt) {
    const auto recorder = makeRecorder();
    tracing->startRecording(recorder);
    tracing->startRecording(recorder);
    recorder->record("still.open", {});
    EXPECT_EQ(eventNames(traceAfterStart(*recorder)),
              (std::vector<std::string>{"midi.endpoints.snapshot", "midi.endpoints.snapshot", "still.open"}));

    tracing->startRecording(makeRecorder());
    // The old recorder is finished, so any write to it now throws.
    EXPECT_THROWS_ERROR(recorder->record("late", {}), MIDIDiagnosticTraceError::captureFinished());
    EXPECT_EQ(eventNames(traceAfterStart(*recorder)).back(), "session.ended");
}

// A clock that runs a hook when it is next read.
class HookClock final : public MonotonicClock {
public:
    // Runs once at the next reading, then is cleared.
    mutable std::function<void()> onNextReading;

    MonotonicInstant now() const override {
        // Clearing the hook before running it means clock reads made inside the hook do not run it
        // again.
        if (const auto hook = std::exchange(onNextReading, nullptr)) {
            hook();
        }
        // Every reading gives the same instant; the tests here only use when it is read.
        return {};
    }
    void waitUntil(std::condition_variable&, std::unique_lock<std::mutex>&, MonotonicInstant) const override {}
    std::uint64_t addAdvanceObserver(std::function<void()>) override { return 0; }
    void removeAdvanceObserver(std::uint64_t) override {}
};

// A send whose capture is stopped or replaced partway through still reaches the base, and its late
// write is charged to neither capture.
TEST_F(MIDITracingTransportTest, ASendThatMeetsAStoppedOrReplacedCaptureGoesOutUnrecorded) {
    const struct {
        const char* change;
        bool replaced;
    } rows[] = {{"stopped", false}, {"replaced", true}};
    for (const auto& row : rows) {
        // Each row gets its own clock, mock and recorders so the two rows cannot affect each
        // other.
        const auto hookClock = std::make_shared<HookClock>();
        const auto mock = std::make_shared<MockMIDITransport>(lists);
        const auto first = makeRecorder();
        const auto decorator = MIDITracingTransport::create(mock, first, hookClock);
        decorator->selectOutput(10);
        const auto replacement = makeRecorder();
        // The send has read the first recorder when the capture changes, so
        // its message write meets a finished recorder.
        hookClock->onNextReading = [&] {
            // In the replaced row the new recorder starts; in the stopped row recording ends.
            if (row.replaced) {
                decorator->startRecording(replacement);
            } else {
                decorator->stopRecording();
            }
        };
        // The first clock reading happens inside this send, which triggers the hook.
        decorator->send(Bytes{0xF0, 0x01, 0xF7});
        decorator->send(Bytes{0xF0, 0x02, 0xF7});
        // Both sends reached the base in order, whatever happened to the capture.
        EXPECT_EQ(mock->sentMessages(), (std::vector<Bytes>{{0xF0, 0x01, 0xF7}, {0xF0, 0x02, 0xF7}})) << row.change;
        // The first recorder has no midi.sysex or send events: the interrupted send left nothing
        // in it before it was finished.
        EXPECT_EQ(eventNames(traceAfterStart(*first)),
                  (std::vector<std::string>{"midi.endpoints.snapshot", "midi.output.selected",
                                            "midi.rawReceive.summary", "session.ended"}))
            << row.change;
        if (row.replaced) {
            // The late write is not charged to the new capture, which records the next send.
            EXPECT_EQ(eventNames(traceAfterStart(*replacement)),
                      (std::vector<std::string>{"midi.endpoints.snapshot", "midi.sysex", "midi.send.requested",
                                                "midi.send.submitted"}));
        }
    }
}

// Checks that a pending drain outlives the decorator and still reports its result, and that
// destroying the decorator does not finish its recorder.
TEST_F(MIDITracingTransportTest, ADrainThatEndsAfterTheDecoratorIsGoneStillReachesTheCaller) {
    const auto recorder = makeRecorder();
    tracing->startRecording(recorder);
    // Drains stay pending until the test completes them by hand.
    base->setAutomaticallyCompletesReceiveDrains(false);
    std::optional<MIDIReceiveDrainResult> result;
    tracing->drainPendingReceives(0.25, 1.0, [&](const MIDIReceiveDrainResult& r) { result = r; });
    // The decorator is destroyed while the drain is still pending.
    tracing.reset();
    // The base completes the drain after the decorator is gone; the caller's handler still gets
    // the result unchanged.
    base->completeNextReceiveDrain(MIDIReceiveDrainResult(false, 12));
    EXPECT_EQ(result, MIDIReceiveDrainResult(false, 12));

    // The decorator finished nothing; the base's paths into it now do nothing.
    base->injectReceived(Bytes{0xF0, 0xF7});
    // Writing still works, so destroying the decorator did not finish the recorder.
    recorder->record("still.open", {});
    // Neither the completion nor the late message added an event.
    EXPECT_EQ(eventNames(traceAfterStart(*recorder)),
              (std::vector<std::string>{"midi.endpoints.snapshot", "midi.receive.drainRequested", "still.open"}));
}

// Races capture starts and stops against traffic and caller handler changes, then checks that the
// raw and diagnostic paths follow the final state.
TEST_F(MIDITracingTransportTest, ConcurrentCaptureChangesLeaveTheRawPathInstalledWhileRecording) {
    std::atomic<bool> done = false;
    // An output is selected so the traffic thread's sends reach the base.
    tracing->selectOutput(10);
    // Keeps receiving, feeding raw batches and sending until told to stop.
    std::thread traffic([&] {
        while (!done) {
            base->injectReceived(Bytes{0xF0, 0x01, 0xF7});
            base->injectRawReceiveBatch(MIDIRawReceiveBatch{.bytes = {0xF0}});
            try {
                tracing->send(Bytes{0xF0, 0x02, 0xF7});
            } catch (const std::exception&) {
                // A capture finished under the send: that is its business.
            }
        }
    });
    // Alternates setting and clearing the caller's raw handler 200 times; the last pass (i = 199)
    // clears it, so afterwards only the recording can keep the raw path installed.
    std::thread rawListener([&] {
        for (int i = 0; i < 200; ++i) {
            tracing->setOnRawReceiveBatch(i % 2 == 0 ? [](const MIDIRawReceiveBatch&) {}
                                                     : MIDITransporting::RawReceiveBatchHandler{});
        }
    });
    // Twenty start-and-stop cycles run against both threads.
    for (int i = 0; i < 20; ++i) {
        tracing->startRecording(makeRecorder());
        tracing->stopRecording();
    }
    tracing->startRecording(makeRecorder());
    // The listener finishes before the checks, so its last clear has taken effect.
    rawListener.join();
    done = true;
    traffic.join();
    // The recording started last must still have both paths installed.
    EXPECT_TRUE(base->onRawReceiveBatch());
    EXPECT_TRUE(base->onTransportDiagnostic());
    tracing->stopRecording();
    // With the recording stopped and no caller raw handler left, the raw path is removed.
    EXPECT_FALSE(base->onRawReceiveBatch());
}

} // namespace
} // namespace q7
