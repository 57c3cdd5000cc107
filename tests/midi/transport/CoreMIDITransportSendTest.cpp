/*
 * Tests send, cancelPendingSends and the maximum SysEx speed settings of CoreMIDITransport on the
 * simulated platform, with output 200 selected. At the standard speed a send takes the legacy way
 * through sendSysEx and blocks until the platform completes it on the manual clock. Such sends
 * therefore run through sendWhileTimePasses or on an async thread. Once a faster speed is
 * configured and verified, sends go out as event lists and return without the clock moving. A
 * speed change saves the output's first speed once and restores it on nullopt or on a change of
 * output; GatedEventListPlatform wraps the simulated platform to hold an event list in the middle
 * of a send.
 */
#include "CoreMIDITransportFixture.hpp"

#include <gmock/gmock.h>

namespace q7 {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using testing::CoreMIDITransportFixture;
using namespace std::chrono_literals;

using Progress = std::vector<std::pair<std::int64_t, std::int64_t>>;

class SendTest : public CoreMIDITransportFixture {
protected:
    SendTest() {
        makeTransport();
        recorder.attachDiagnostics(*transport);
        // Every test starts with output 200 selected and diagnostic events recorded.
        transport->selectOutput(outputID);
    }

    static Bytes message(std::size_t length) {
        // The filler between F0 and F7 is 0x15, so every message is valid SysEx with length - 2
        // payload bytes.
        Bytes bytes(length, 0x15);
        bytes.front() = 0xF0;
        bytes.back() = 0xF7;
        return bytes;
    }

    std::int32_t outputSpeed(MIDIEndpointRef endpoint) {
        std::int32_t value = 0;
        // The value is read straight from the platform, not through the transport, and a nonzero
        // status fails the calling test.
        EXPECT_EQ(platform->getIntegerProperty(endpoint, MIDIIntegerProperty::maxSysExSpeed, value), 0);
        return value;
    }

    // Waits (without moving time) until the platform holds a SysEx request for destination.
    void waitForRequest(MIDIEndpointRef target) {
        const auto giveUp = std::chrono::steady_clock::now() + testing::waitLimit;
        // The clock does not move while the test waits here, so none of the send's time limit is
        // used up.
        while (platform->pendingSysExSendCount(target) == 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "no request reached the platform";
            std::this_thread::yield();
        }
    }

    // Passes when call throws an equal MIDITransportError. A call that throws nothing is a
    // failure, and any other exception type passes through to the test.
    void failOn(const MIDITransportError& expected, const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << "no error; expected " << expected.textualForm();
        } catch (const MIDITransportError& error) {
            EXPECT_EQ(error, expected);
        }
    }
};

TEST_F(SendTest, MessagesAreCheckedBeforeAnythingIsSent) {
    const struct {
        Bytes message;
        MIDITransportError error;
    } rows[] = {
        {message(16'777'217), MIDITransportError::messageTooLarge(16'777'216)},
        {Bytes{0xF0}, MIDITransportError::invalidSysEx("missing F0/F7 framing")},
        {Bytes{0xF7}, MIDITransportError::invalidSysEx("missing F0/F7 framing")},
        {Bytes{0xF0, 0x01}, MIDITransportError::invalidSysEx("missing F0/F7 framing")},
        {Bytes{0xF0, 0x80, 0xF7}, MIDITransportError::invalidSysEx("payload contains a status byte")},
    };
    // The first row is one byte over the 16,777,216 limit the error names; the other rows break
    // F0/F7 framing or put a status byte in the payload.
    for (const auto& row : rows) {
        failOn(row.error, [&] { transport->send(row.message); });
    }
    // No row reached the platform or produced a started event.
    EXPECT_EQ(platform->callCount(SimulatedMIDIOperation::sendSysEx), 0u);
    EXPECT_TRUE(recorder.named("sysEx.send.started").empty());
}

TEST_F(SendTest, ALegacySendWaitsForTheWholeMessageAndReportsProgressOnce) {
    Progress progress;
    const Bytes sent = message(600);
    const MonotonicInstant start = clock->now();
    // A legacy send blocks until its completion, so it runs on another thread while the clock
    // moves; false means it returned no error.
    EXPECT_FALSE(sendWhileTimePasses(sent, [&](std::int64_t done, std::int64_t total) {
        progress.emplace_back(done, total);
    }));
    // 600 bytes at 3,125 bytes per second take 192 ms on the wire.
    EXPECT_GE(clock->now() - start, 192ms);
    // Progress is reported once, at the end, with done equal to total.
    EXPECT_THAT(progress, ElementsAre(Pair(600, 600)));
    EXPECT_THAT(platform->receivedMessages(destination), ElementsAre(sent));
    const auto started = recorder.named("sysEx.send.started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].fields, (std::map<std::string, std::string>{{"endpointRef", std::to_string(destination)},
                                                                     {"byteCount", "600"},
                                                                     {"path", "legacyCompletion"}}));
    // The smallest valid message.
    EXPECT_FALSE(sendWhileTimePasses(Bytes{0xF0, 0xF7}));
}

TEST_F(SendTest, ADeviceBehindTheOutputAnswersThroughTheInput) {
    // The hook answers every request sent to destination with a copy whose byte 1 is 0x7F, sent
    // back through source.
    platform->setAnswerHook(destination, source, [](const Bytes& request) {
        Bytes answer = request;
        answer[1] = 0x7F;
        return std::vector<Bytes>{answer};
    });
    // The answer is delivered only because the input is selected.
    transport->selectInput(inputID);
    EXPECT_FALSE(sendWhileTimePasses(Bytes{0xF0, 0x01, 0x02, 0xF7}));
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.messages.size() == 1; }));
    EXPECT_EQ(recorder.read(recorder.messages)[0], (Bytes{0xF0, 0x7F, 0x02, 0xF7}));
}

TEST_F(SendTest, NoOutputAndARefusedRequestFail) {
    // The injected status -12 comes back inside a coreMIDI error that names MIDISendSysex.
    platform->injectFault({.operation = SimulatedMIDIOperation::sendSysEx, .status = -12});
    failOn(MIDITransportError::coreMIDI("MIDISendSysex", -12), [&] { transport->send(message(3)); });
    transport->selectOutput(std::nullopt);
    failOn(MIDITransportError::noOutputSelected(), [&] { transport->send(message(3)); });
}

TEST_F(SendTest, ACompletionThatNeverComesFailsTheSendAfterItsBoundAndFreesTheSendLock) {
    const MIDIEndpointRef other = platform->addDestination({.uniqueID = 300});
    // One second of wire time runs on another thread, because the send returns only when it
    // completes or fails.
    auto result = std::async(std::launch::async, [&] {
        try {
            transport->send(message(3'125));
            return std::optional<MIDITransportError>();
        } catch (const MIDITransportError& error) {
            return std::optional<MIDITransportError>(error);
        }
    });
    // The endpoint is removed only once the request is at the platform, so the send has already
    // started.
    waitForRequest(destination);
    // neverComplete leaves the request without a completion, so only the send's own bound can end
    // it.
    platform->removeEndpoint(destination, SimulatedMIDIPlatform::PendingSends::neverComplete);
    // One second of wire time, a quarter of it and two seconds of margin.
    EXPECT_EQ(advanceUntilReady(result, 50ms), MIDITransportError::coreMIDI("MIDISendSysex", MIDIPlatformStatus::timedOut));

    // A send to another output now succeeds, which shows that the timed-out send released the send
    // lock.
    transport->selectOutput(300);
    EXPECT_FALSE(sendWhileTimePasses(message(10)));
    EXPECT_EQ(platform->receivedMessages(other).size(), 1u);
}

TEST_F(SendTest, AnOutputThatVanishesMidSendFailsTheSendInsteadOfReportingSuccess) {
    auto result = std::async(std::launch::async, [&] {
        try {
            transport->send(message(3'125));
            return std::optional<MIDITransportError>();
        } catch (const MIDITransportError& error) {
            return std::optional<MIDITransportError>(error);
        }
    });
    waitForRequest(destination);
    // fail completes the pending request with an error, and the send reports that error instead of
    // success.
    platform->removeEndpoint(destination, SimulatedMIDIPlatform::PendingSends::fail);
    EXPECT_EQ(advanceUntilReady(result),
              MIDITransportError::coreMIDI("MIDISendSysex", MIDIPlatformStatus::unknownEndpoint));
}

TEST_F(SendTest, CancellingALegacySendFailsItAndLeavesLaterSendsAlone) {
    auto result = std::async(std::launch::async, [&] {
        try {
            transport->send(message(3'125));
            return std::optional<MIDITransportError>();
        } catch (const MIDITransportError& error) {
            return std::optional<MIDITransportError>(error);
        }
    });
    waitForRequest(destination);
    // The cancel flushes the output once and fails the waiting send with cancelled.
    transport->cancelPendingSends();
    ASSERT_EQ(result.wait_for(testing::waitLimit), std::future_status::ready);
    EXPECT_EQ(result.get(), MIDITransportError::cancelled());
    EXPECT_EQ(platform->callCount(SimulatedMIDIOperation::flushOutput), 1u);
    // The later send is unaffected: its message is the only one the destination has received.
    EXPECT_FALSE(sendWhileTimePasses(message(5)));
    EXPECT_EQ(platform->receivedMessages(destination), std::vector<Bytes>{message(5)});

    // A failing flush makes cancelPendingSends itself throw, carrying the flush's status.
    platform->injectFault({.operation = SimulatedMIDIOperation::flushOutput, .status = -4});
    failOn(MIDITransportError::coreMIDI("MIDIFlushOutput", -4), [&] { transport->cancelPendingSends(); });
}

TEST_F(SendTest, TurboSpeedsSendUniversalPacketsInListsOf32WithProgressSteps) {
    // 31,250 selects the event-list path, and these sends return without the clock moving.
    transport->configureMaximumSysExSpeed(31'250);
    Progress progress;
    const Bytes sent = message(200); // 198 payload bytes: 33 packets
    transport->send(sent, [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); });
    // 33 packets for 198 payload bytes means six bytes per packet. The first list of 32 packets
    // covers 192 of them, which with the F0 makes 193 of 200 bytes.
    EXPECT_THAT(progress, ElementsAre(Pair(193, 200), Pair(200, 200)));
    const auto lists = platform->receivedEventLists(destination);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].packets.size(), 32u);
    EXPECT_EQ(lists[1].packets.size(), 1u);
    EXPECT_EQ(lists[0].protocol, MIDIProtocolID::midi1);
    EXPECT_EQ(recorder.named("sysEx.send.started").back().fields.at("path"), "turboUMP");

    progress.clear();
    // The smallest message fits in one packet and reports progress once.
    transport->send(Bytes{0xF0, 0xF7}, [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); });
    EXPECT_THAT(progress, ElementsAre(Pair(2, 2)));
    EXPECT_EQ(platform->receivedEventLists(destination).back().packets.size(), 1u);
    // settle runs the platform's due work before the received messages are read.
    platform->settle();
    EXPECT_THAT(platform->receivedMessages(destination), ElementsAre(sent, Bytes{0xF0, 0xF7}));
}

TEST_F(SendTest, ARefusedEventListFailsTheTurboSendAfterTheListsAlreadySent) {
    transport->configureMaximumSysExSpeed(31'250);
    // The injected failure hits the first list, so nothing reaches the destination.
    platform->injectFault({.operation = SimulatedMIDIOperation::sendEventList, .status = -13});
    failOn(MIDITransportError::coreMIDI("MIDISendEventList", -13), [&] { transport->send(message(10)); });
    EXPECT_TRUE(platform->receivedEventLists(destination).empty());
    // After the failure, the next send delivers its single list.
    transport->send(message(10));
    EXPECT_EQ(platform->receivedEventLists(destination).size(), 1u);
}

TEST_F(SendTest, TurboMIDIFramesAndStandardSpeedTakeTheLegacyWay) {
    const Bytes query{0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x01, 0xF7};
    transport->configureMaximumSysExSpeed(31'250);
    // Even with 31,250 configured, this message takes the legacy path, as the first started event
    // shows.
    EXPECT_FALSE(sendWhileTimePasses(query));
    // 3,125 is the standard speed and keeps the legacy path; 3,126 is already enough for the
    // event-list path.
    transport->configureMaximumSysExSpeed(3'125);
    EXPECT_FALSE(sendWhileTimePasses(message(10)));
    transport->configureMaximumSysExSpeed(3'126);
    transport->send(message(10));
    const auto started = recorder.named("sysEx.send.started");
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[0].fields.at("path"), "legacyCompletion");
    EXPECT_EQ(started[1].fields.at("path"), "legacyCompletion");
    EXPECT_EQ(started[2].fields.at("path"), "turboUMP");
}

TEST_F(SendTest, CancellingATurboSendStopsItBeforeTheNextList) {
    transport->configureMaximumSysExSpeed(31'250);
    failOn(MIDITransportError::cancelled(), [&] {
        // The progress handler cancels after the first list; 398 payload bytes make 67 packets, so
        // two more lists would follow.
        transport->send(message(400), [&](std::int64_t, std::int64_t) { transport->cancelPendingSends(); });
    });
    // Only the first list went out.
    EXPECT_EQ(platform->receivedEventLists(destination).size(), 1u);
    // The cancel does not carry over: the next send adds its one list.
    transport->send(message(10));
    EXPECT_EQ(platform->receivedEventLists(destination).size(), 2u);
}

// The simulated platform with a gate in front of event-list sends: a list
// that reaches it waits there until the output is flushed or the output port
// is disposed (after the disposal, as a platform thread that was slow to
// start would meet it).
class GatedEventListPlatform final : public MIDIPlatform {
public:
    // inner_ is shared with the fixture, so lists that pass the gate land in the simulated
    // platform that the tests inspect.
    explicit GatedEventListPlatform(std::shared_ptr<SimulatedMIDIPlatform> inner) : inner_(std::move(inner)) {}

    // Waits until a list stands at the gate.
    bool awaitListAtGate() {
        std::unique_lock lock(mutex_);
        // Returns false when no list arrives within the wait limit.
        return changed_.wait_for(lock, testing::waitLimit, [&] { return listAtGate_; });
    }
    bool portDisposedUnderAList() const {
        const std::lock_guard lock(mutex_);
        return portDisposedUnderAList_;
    }

    MIDIStatus sendEventList(MIDIPortRef port, MIDIEndpointRef target, const MIDIEventList& list) override {
        {
            std::unique_lock lock(mutex_);
            listAtGate_ = true;
            changed_.notify_all();
            // The wait releases mutex_ while it blocks, so flushOutput and disposePort can open
            // the gate. open_ is never reset, so once the gate is open every later list passes at
            // once.
            EXPECT_TRUE(changed_.wait_for(lock, testing::waitLimit, [&] { return open_; })) << "the gate was never opened";
        }
        // The inner send runs outside the lock.
        const MIDIStatus status = inner_->sendEventList(port, target, list);
        const std::lock_guard lock(mutex_);
        listAtGate_ = false;
        changed_.notify_all();
        return status;
    }
    MIDIStatus flushOutput(MIDIEndpointRef target) override {
        openGate();
        return inner_->flushOutput(target);
    }
    // Whether a list still stood at the gate is read after the port is gone. The gate then opens,
    // so that list leaves instead of waiting out the limit.
    MIDIStatus disposePort(MIDIPortRef port) override {
        const MIDIStatus status = inner_->disposePort(port);
        if (port == outputPort_) {
            {
                const std::lock_guard lock(mutex_);
                portDisposedUnderAList_ = listAtGate_;
            }
            openGate();
        }
        return status;
    }
    MIDIStatus createOutputPort(MIDIClientRef client, const std::string& name, MIDIPortRef& port) override {
        const MIDIStatus status = inner_->createOutputPort(client, name, port);
        // The port is remembered so that disposePort can tell the output port apart from any
        // other.
        outputPort_ = port;
        return status;
    }

    // All remaining calls forward unchanged to the simulated platform.
    MIDIStatus createClient(const std::string& name, MIDINotifyProc notify, MIDIClientRef& client) override {
        return inner_->createClient(name, std::move(notify), client);
    }
    MIDIStatus disposeClient(MIDIClientRef client) override { return inner_->disposeClient(client); }
    MIDIStatus createInputPort(MIDIClientRef client, const std::string& name, MIDIReadProc readProc,
                               void* readReference, MIDIPortRef& port) override {
        return inner_->createInputPort(client, name, readProc, readReference, port);
    }
    MIDIStatus connectSource(MIDIPortRef port, MIDIEndpointRef endpoint, void* reference) override {
        return inner_->connectSource(port, endpoint, reference);
    }
    MIDIStatus disconnectSource(MIDIPortRef port, MIDIEndpointRef endpoint) override {
        return inner_->disconnectSource(port, endpoint);
    }
    std::size_t numberOfSources() override { return inner_->numberOfSources(); }
    MIDIEndpointRef source(std::size_t index) override { return inner_->source(index); }
    std::size_t numberOfDestinations() override { return inner_->numberOfDestinations(); }
    MIDIEndpointRef destination(std::size_t index) override { return inner_->destination(index); }
    MIDIStatus getIntegerProperty(MIDIObjectRef object, MIDIIntegerProperty property, std::int32_t& value) override {
        return inner_->getIntegerProperty(object, property, value);
    }
    MIDIStatus setIntegerProperty(MIDIObjectRef object, MIDIIntegerProperty property, std::int32_t value) override {
        return inner_->setIntegerProperty(object, property, value);
    }
    MIDIStatus getStringProperty(MIDIObjectRef object, MIDIStringProperty property, std::string& value) override {
        return inner_->getStringProperty(object, property, value);
    }
    MIDIStatus sendSysEx(const std::shared_ptr<MIDISysExSendRequest>& request) override {
        return inner_->sendSysEx(request);
    }
    void stop() override { inner_->stop(); }

private:
    void openGate() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

    const std::shared_ptr<SimulatedMIDIPlatform> inner_;
    MIDIPortRef outputPort_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool listAtGate_ = false;
    bool open_ = false;
    bool portDisposedUnderAList_ = false;
};

TEST_F(SendTest, StoppingDuringATurboSendCancelsItBeforeItsOutputPortGoes) {
    // A second transport runs on the gated platform, with the same clock and simulated endpoints.
    const auto gated = std::make_shared<GatedEventListPlatform>(platform);
    const auto turbo = CoreMIDITransport::create(gated, {.clock = clock});
    turbo->selectOutput(outputID);
    turbo->configureMaximumSysExSpeed(31'250);
    auto result = std::async(std::launch::async, [&]() -> std::optional<MIDITransportError> {
        try {
            turbo->send(message(400));
            return std::nullopt;
        } catch (const MIDITransportError& error) {
            return error;
        }
    });
    // The send's first list is now waiting at the gate.
    ASSERT_TRUE(gated->awaitListAtGate());
    turbo->stop();
    ASSERT_EQ(result.wait_for(testing::waitLimit), std::future_status::ready);
    EXPECT_EQ(result.get(), MIDITransportError::cancelled());
    // The gate opens only on a flush or on disposal of the output port, so false means the stop
    // flushed the list through before it disposed of the port.
    EXPECT_FALSE(gated->portDisposedUnderAList());
}

TEST_F(SendTest, TheFirstSpeedIsSavedOnceAndRestoredWithEventsOutsideTheStateLock) {
    // Reading the issue count takes the state lock: a speed event called
    // under it would deadlock here.
    transport->setOnTransportDiagnostic([&](const MIDITransportDiagnosticEvent& event) {
        transport->receiveMalformedEventCount();
        const std::lock_guard lock(recorder.mutex);
        recorder.events.push_back(event);
    });
    transport->configureMaximumSysExSpeed(31'250);
    // The second speed replaces the first but takes no second snapshot.
    transport->configureMaximumSysExSpeed(62'500);
    EXPECT_EQ(outputSpeed(destination), 62'500);
    EXPECT_EQ(recorder.named("maximumSysExSpeed.snapshot").size(), 1u);
    // The snapshot keeps the output's speed from before any change, 3,125.
    EXPECT_EQ(recorder.named("maximumSysExSpeed.snapshot")[0].fields.at("value"), "3125");
    EXPECT_EQ(recorder.named("maximumSysExSpeed.verified").back().fields,
              (std::map<std::string, std::string>{{"endpointRef", std::to_string(destination)},
                                                  {"requestedValue", "62500"},
                                                  {"observedValue", "62500"},
                                                  {"osStatus", "0"}}));
    // nullopt writes the saved speed back with one restore event; a second nullopt has nothing to
    // restore and emits nothing.
    transport->configureMaximumSysExSpeed(std::nullopt);
    EXPECT_EQ(outputSpeed(destination), 3'125);
    EXPECT_EQ(recorder.named("maximumSysExSpeed.restore").size(), 1u);
    recorder.clearEvents();
    transport->configureMaximumSysExSpeed(std::nullopt);
    EXPECT_TRUE(recorder.eventNames().empty());
}

TEST_F(SendTest, SpeedFailuresLeaveTheirStatedState) {
    // 0 and 2,147,483,648, one above the int32 maximum, are both rejected.
    failOn(MIDITransportError::invalidMaximumSysExSpeed(0), [&] { transport->configureMaximumSysExSpeed(0); });
    failOn(MIDITransportError::invalidMaximumSysExSpeed(2'147'483'648),
           [&] { transport->configureMaximumSysExSpeed(2'147'483'648); });

    // A failing read of the current speed ends the configure with nothing written.
    platform->injectFault({.operation = SimulatedMIDIOperation::getIntegerProperty,
                           .status = -9,
                           .integerProperty = MIDIIntegerProperty::maxSysExSpeed});
    failOn(MIDITransportError::coreMIDI("MIDIObjectGetIntegerProperty(kMIDIPropertyMaxSysExSpeed)", -9),
           [&] { transport->configureMaximumSysExSpeed(31'250); });
    EXPECT_EQ(outputSpeed(destination), 3'125);

    // This time the read succeeds and takes the snapshot; only the write fails.
    platform->injectFault({.operation = SimulatedMIDIOperation::setIntegerProperty, .status = -10});
    failOn(MIDITransportError::coreMIDI("MIDIObjectSetIntegerProperty(kMIDIPropertyMaxSysExSpeed)", -10),
           [&] { transport->configureMaximumSysExSpeed(31'250); });

    // The snapshot taken by the failed write still holds the first speed.
    platform->setIntegerProperty(destination, MIDIIntegerProperty::maxSysExSpeed, 9'999);
    // The restore writes the snapshot's 3,125 over the 9,999 set directly on the platform.
    transport->configureMaximumSysExSpeed(std::nullopt);
    EXPECT_EQ(outputSpeed(destination), 3'125);

    transport->selectOutput(std::nullopt);
    // Without an output selected there is nothing to configure.
    failOn(MIDITransportError::noOutputSelected(), [&] { transport->configureMaximumSysExSpeed(31'250); });
}

TEST_F(SendTest, ASpeedTheDriverDoesNotKeepFailsVerificationAndStaysRestorable) {
    // Output 301 keeps at most 20,000, so a request of 31,250 reads back lower and fails
    // verification.
    platform->addDestination({.uniqueID = 301, .sysExSpeedLimit = 20'000});
    transport->selectOutput(301);
    failOn(MIDITransportError::maximumSysExSpeedVerificationFailed(31'250, 20'000),
           [&] { transport->configureMaximumSysExSpeed(31'250); });
    // Not configured, so sends keep the legacy way; the saved speed still comes back.
    EXPECT_FALSE(sendWhileTimePasses(message(10)));
    EXPECT_EQ(recorder.named("sysEx.send.started").back().fields.at("path"), "legacyCompletion");
    transport->configureMaximumSysExSpeed(std::nullopt);
    EXPECT_EQ(recorder.named("maximumSysExSpeed.restore").back().fields.at("value"), "3125");
}

TEST_F(SendTest, ChangingOutputRestoresTheOldOnesSpeedUnlessItIsTheSameOutput) {
    const MIDIEndpointRef other = platform->addDestination({.uniqueID = 300});
    transport->configureMaximumSysExSpeed(31'250);
    // Selecting the same output again leaves its configured speed in place.
    transport->selectOutput(outputID);
    EXPECT_EQ(outputSpeed(destination), 31'250);

    platform->injectFault({.operation = SimulatedMIDIOperation::setIntegerProperty, .status = -11});
    // Restoring the old output's speed fails, so the switch to output 300 does not happen.
    failOn(MIDITransportError::coreMIDI("MIDIObjectSetIntegerProperty(kMIDIPropertyMaxSysExSpeed restore)", -11),
           [&] { transport->selectOutput(300); });
    transport->send(message(10)); // still the old output, still at Turbo speed
    EXPECT_EQ(platform->receivedEventLists(destination).size(), 1u);

    // The second try succeeds: the old output is restored to 3,125 and the new one keeps its own
    // 3,125.
    transport->selectOutput(300);
    EXPECT_EQ(outputSpeed(destination), 3'125);
    EXPECT_EQ(outputSpeed(other), 3'125);
}

TEST_F(SendTest, AVanishedTurboOutputDoesNotLockTheUserOutOfChangingOutputs) {
    platform->addDestination({.uniqueID = 300});
    transport->configureMaximumSysExSpeed(31'250);
    // The Turbo output disappears while its changed speed is still saved.
    platform->removeEndpoint(destination);
    // Switching still succeeds; the saved speed of the vanished output is dropped with an event
    // instead of being restored.
    transport->selectOutput(300);
    const auto dropped = recorder.named("maximumSysExSpeed.snapshotDropped");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].fields.at("endpointRef"), std::to_string(destination));
    EXPECT_EQ(dropped[0].fields.at("value"), "3125");
    // Nothing is left to restore, and sends take the legacy way again.
    recorder.clearEvents();
    transport->configureMaximumSysExSpeed(std::nullopt);
    EXPECT_TRUE(recorder.eventNames().empty());
}

} // namespace
} // namespace q7
