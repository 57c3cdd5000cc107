/*
 * Tests SDSSenderDriver by running sender state machines against a mock MIDI transport and
 * checking what was sent, the diagnostic events, the progress and the completion results. The
 * fixture puts the driver's worker queue and callback queue on one manual clock, so run() reaches
 * timer deadlines in a fixed order without real waiting. Each callback appends to a vector that
 * the tests inspect. Helper transports and a hand-fired scheduler add send failures, stale timers
 * and instant replies. The last tests use real threads.
 */
#include "midi/sds/SDSSenderDriver.hpp"

#include "core/sds/SDSFileTransfer.hpp"
#include "core/sds/SDSSampleNameMessage.hpp"
#include "platform/ApplicationIdentifier.hpp"
#include "platform/dispatch/MainQueue.hpp"
#include "platform/dispatch/SerialQueue.hpp"

#include "core/sds/SDSTestSupport.hpp"
#include "core/sds/SDSTransferTestSupport.hpp"
#include "support/ExpectError.hpp"
#include "support/ForwardingMIDITransport.hpp"
#include "support/SDSDiagnosticEvents.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

namespace q7 {
namespace {

using namespace std::chrono_literals;
using test::acknowledgement;
using test::negativeAcknowledgement;

// With 50 words this gives a header plus two data packets (40 and 10 words), which is why status
// reports three frames.
constexpr std::uint8_t bits = 16; // 40 words per packet

SDSSenderConfiguration handshake(std::int64_t retries = 2, std::chrono::nanoseconds acknowledgementTimeout = 500ms) {
    return SDSSenderConfiguration(SDSTransferMode::handshake, retries, acknowledgementTimeout, 2s, 0ns, true,
                                  SDSDeviceMatchPolicy::exactOrBroadcast);
}

// Open loop has no retries and no acknowledgement timeout; its 50ms shows up as the timerArmed
// delay ("0.05 seconds") between frames.
SDSSenderConfiguration openLoop() {
    return SDSSenderConfiguration(SDSTransferMode::openLoop, 0, std::nullopt, std::nullopt, 50ms, true,
                                  SDSDeviceMatchPolicy::exactOrBroadcast);
}

// A dump of sample 5 from device 0 with wordCount words.
SDSSenderStateMachine machine(SDSSenderConfiguration configuration, std::size_t wordCount = 50,
                              std::optional<SDSSampleNameMessage> name = std::nullopt,
                              std::vector<Bytes> supplemental = {}) {
    // The tests build their expected dump with the same sweep and header, so sent frames can be
    // compared byte for byte.
    const auto words = test::sweep(wordCount, bits);
    return SDSSenderStateMachine(test::classicHeader(0, 5, bits, static_cast<std::uint32_t>(wordCount)), words,
                                 std::move(name), supplemental, configuration);
}

using Event = test::DiagnosticEvent;

// The driver on manual queues that share one virtual clock.
class SDSSenderDriverTest : public ::testing::Test {
protected:
    // Both queues share this clock, so one call to runQueuesUntil can advance time for the worker
    // timers and the callbacks together.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<MainQueue> worker = std::make_shared<MainQueue>("test.sds.sender", clock);
    std::shared_ptr<MainQueue> callbacks = std::make_shared<MainQueue>("test.main", clock);
    std::shared_ptr<MockMIDITransport> transport = test::connectedMockTransport();
    // Filled from the driver's callbacks; the tests read these vectors instead of the transport's
    // state alone.
    std::vector<Event> events;
    std::vector<SDSSenderDriverProgress> progress;
    std::vector<SDSSenderDriverResult> results;

    // Uses the fixture's callback and worker queues. The diagnostic hook also asserts that events
    // are raised on the worker queue. A null scheduler is passed through to create unchanged.
    std::shared_ptr<SDSSenderDriver> makeDriver(std::shared_ptr<MIDITransporting> over,
                                                std::shared_ptr<SDSMonotonicScheduling> scheduler = nullptr) {
        auto driver = SDSSenderDriver::create(std::move(over), callbacks, false, std::move(scheduler), worker);
        driver->setOnDiagnosticEvent([this](const std::string& name, const SDSDiagnosticFields& fields) {
            EXPECT_TRUE(worker->isCurrent());
            events.push_back({name, fields});
        });
        driver->setOnProgress([this](const SDSSenderDriverProgress& p) { progress.push_back(p); });
        driver->setOnCompletion([this](const SDSSenderDriverResult& r) { results.push_back(r); });
        return driver;
    }

    // This member is declared after clock, the queues and transport, so makeDriver sees them
    // already built.
    std::shared_ptr<SDSSenderDriver> driver = makeDriver(transport);

    // Runs both queues, moving the clock to each deadline up to span from now.
    void run(std::chrono::nanoseconds span = 0s) {
        MainQueue* const queues[] = {worker.get(), callbacks.get()};
        // A zero span runs only the work that is due now; a longer span also fires every timer
        // whose deadline falls within it.
        runQueuesUntil(*clock, queues, clock->now() + span);
    }

    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const Event& e : events) {
            names.push_back(e.name);
        }
        return names;
    }

    std::vector<Event> eventsNamed(const std::string& name) const { return test::eventsNamed(events, name); }

    std::vector<Bytes> sent() const { return transport->sentMessages(); }
};

// The header is acknowledged as packet 0, and then packets 0 and 1 are acknowledged in turn, so
// the loop feeds 0, 0, 1.
TEST_F(SDSSenderDriverTest, ClosedLoopSendsEachFrameOnItsAcknowledgementAndEndsAcknowledged) {
    const auto dump = test::dumpMessages(test::classicHeader(0, 5, bits, 50), test::sweep(50, bits));
    driver->start(machine(handshake()));
    // start() only queues the work on the worker, so nothing goes out until run() drains it.
    EXPECT_TRUE(sent().empty()) << "the start runs after start() returned";
    run();
    EXPECT_EQ(sent(), std::vector<Bytes>{dump[0]});
    // Frame 1 of 3 is the header; the two data packets follow.
    EXPECT_EQ(driver->status(), SDSSenderStatus::transmitting(1, 3));

    for (const std::uint8_t packet : test::ByteList{0, 0, 1}) {
        driver->receive(acknowledgement(0, packet));
        run();
    }
    const Bytes endOfFile = test::controlMessage(0, SDSControlKind::endOfFile, 1);
    EXPECT_EQ(sent(), (std::vector<Bytes>{dump[0], dump[1], dump[2], endOfFile}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(std::get<SDSSenderDriverCompletion>(results[0]), SDSSenderDriverCompletion::handshakeAcknowledged(6));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().sentSampleWords, 0);
    // The byte totals add the header's 21 bytes (the byteCount of the first send event), two data
    // packets and the end of file. The word counts reach 50 of 50.
    EXPECT_EQ(progress.back(), (SDSSenderDriverProgress{50, 50, 21 + 127 + 127 + 6, 21 + 127 + 127 + 6}));
    EXPECT_FALSE(driver->isActive());
    EXPECT_EQ(driver->status(), std::nullopt);

    // The first event records the generation and the idle status at the moment the start input
    // arrived.
    const auto first = events.front();
    EXPECT_EQ(first.name, "sds.sender.input");
    EXPECT_EQ(first.fields, (SDSDiagnosticFields{{"generation", "1"}, {"statusBefore", "idle"}, {"input", "start"}}));
    EXPECT_EQ(eventsNamed("sds.sender.send").front().fields, (SDSDiagnosticFields{{"byteCount", "21"}}));
    EXPECT_EQ(eventsNamed("sds.sender.timerArmed").front().fields,
              (SDSDiagnosticFields{{"timerID", "1"}, {"delay", "0.5 seconds"}}));
    const auto control = eventsNamed("sds.sender.input")[1].fields;
    EXPECT_EQ(control, (SDSDiagnosticFields{{"generation", "1"},
                                            {"statusBefore", "transmitting(frame: 1, totalFrames: 3)"},
                                            {"input", "control"},
                                            {"control", "acknowledgement"},
                                            {"actualDeviceID", "0"},
                                            {"actualPacketNumber", "0"}}));
    EXPECT_EQ(eventsNamed("sds.sender.completed").front().fields, (SDSDiagnosticFields{{"nextSamplePosition", "6"}}));
    EXPECT_EQ(eventNames().back(), "sds.sender.completed");
    EXPECT_FALSE(worker->nextDeadline().has_value()) << "no timer is left armed";
}

// run(1s) moves the clock past each 50ms pacing deadline in turn, so the whole open-loop transfer
// finishes without any input.
TEST_F(SDSSenderDriverTest, OpenLoopPacesFramesWithItsTimersAndEndsSubmitted) {
    driver->start(machine(openLoop()));
    run(1s);
    EXPECT_EQ(sent().size(), 4u) << "header, two packets, end of file";
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(std::get<SDSSenderDriverCompletion>(results[0]),
              SDSSenderDriverCompletion::openLoopTransportSubmitted(6));
    EXPECT_EQ(eventsNamed("sds.sender.timerArmed").front().fields.at("delay"), "0.05 seconds");
    // Pacing timers count as retry events in the diagnostics.
    const auto timeouts = eventsNamed("sds.sender.timerFired");
    // Each pacing firing is fed to the machine as a timeout input. Its retryCount keeps climbing
    // (1, 2) across frames instead of resetting.
    ASSERT_EQ(timeouts.size(), 2u);
    std::vector<std::string> counts;
    for (const Event& e : eventsNamed("sds.sender.input")) {
        if (e.fields.at("input") == "timeout") {
            EXPECT_EQ(e.fields.at("retryCause"), "timeout");
            counts.push_back(e.fields.at("retryCount"));
        }
    }
    EXPECT_EQ(counts, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(progress.back().fractionCompleted(), 1.0);
}

// The second start throws at once, before the first has even run on the worker. The active check
// is made inside start() itself, not on the queue.
TEST_F(SDSSenderDriverTest, ASecondStartFailsWhileATransferRunsAndALaterOneAdvancesTheGeneration) {
    driver->start(machine(handshake()));
    EXPECT_THROWS_ERROR(driver->start(machine(handshake())), SDSSenderDriverError::alreadyActive());
    run();
    EXPECT_EQ(driver->status(), SDSSenderStatus::transmitting(1, 3)) << "the first transfer goes on";
    EXPECT_EQ(sent().size(), 1u);

    // Cancelling and finishing the first transfer lets a new start through, and the new start
    // carries generation 2.
    driver->cancel();
    run();
    ASSERT_EQ(results.size(), 1u);
    driver->start(machine(handshake()));
    run();
    const auto inputs = eventsNamed("sds.sender.input");
    EXPECT_EQ(inputs.back().fields.at("generation"), "2");
    EXPECT_EQ(inputs.back().fields.at("input"), "start");
    EXPECT_EQ(std::string(SDSSenderDriverError::alreadyActive().what()), "An SDS send session is already active.");
}

// While idle, cancel produces no event and no result.
TEST_F(SDSSenderDriverTest, CancelEndsARunningTransferWithTheMachinesCancelAndDoesNothingWhileIdle) {
    driver->cancel();
    run();
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(results.empty());

    driver->start(machine(handshake()));
    run();
    driver->cancel();
    run();
    // A running cancel sends the cancel control message for packet 0, reports localCancelled and
    // disarms the acknowledgement timer.
    EXPECT_EQ(sent().back(), test::controlMessage(0, SDSControlKind::cancel, 0));
    ASSERT_EQ(results.size(), 1u);
    const auto& error = std::get<SDSSenderDriverError>(results[0]);
    EXPECT_EQ(error, SDSSenderDriverError::transfer(SDSTransferFailure::localCancelled()));
    EXPECT_EQ(std::string(error.what()), "SDS transfer failed: localCancelled");
    EXPECT_EQ(eventsNamed("sds.sender.failed").front().fields, (SDSDiagnosticFields{{"failure", "localCancelled"}}));
    EXPECT_FALSE(worker->nextDeadline().has_value()) << "the acknowledgement timer was cancelled";
}

// Hands out timers that the test fires by hand, also after they were cancelled.
class ManualScheduler final : public SDSMonotonicScheduling {
public:
    // cancel() only sets a flag, so the test can still call the handler of a cancelled timer and
    // act out a late firing.
    struct Timer final : SDSMonotonicTimer {
        std::function<void()> handler;
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };

    // The delay and queue are ignored; timers fire only when a test calls their handler.
    std::shared_ptr<SDSMonotonicTimer> schedule(std::chrono::nanoseconds, const std::shared_ptr<DispatchQueue>&,
                                                std::function<void()> handler) override {
        auto timer = std::make_shared<Timer>();
        timer->handler = std::move(handler);
        timers.push_back(timer);
        return timer;
    }

    std::vector<std::shared_ptr<Timer>> timers;
};

// The second transfer's timer also gets timerID 1 (see below), so the driver tells a stale timer
// apart by its generation, not by its ID.
TEST_F(SDSSenderDriverTest, ATimerOfAFinishedTransferIsIgnoredByTheNextOne) {
    const auto scheduler = std::make_shared<ManualScheduler>();
    const auto timed = makeDriver(transport, scheduler);
    timed->start(machine(handshake()));
    run();
    ASSERT_EQ(scheduler->timers.size(), 1u);
    timed->cancel();
    run();
    EXPECT_TRUE(scheduler->timers[0]->cancelled);

    timed->start(machine(handshake()));
    run();
    ASSERT_EQ(scheduler->timers.size(), 2u);
    const auto sentBefore = sent().size();
    scheduler->timers[0]->handler(); // late: stamped with the first generation
    run();
    // The stale firing raises no event and sends nothing.
    EXPECT_TRUE(eventsNamed("sds.sender.timerFired").empty());
    EXPECT_EQ(sent().size(), sentBefore);

    scheduler->timers[1]->handler();
    run();
    EXPECT_EQ(eventsNamed("sds.sender.timerFired").front().fields,
              (SDSDiagnosticFields{{"timerID", "1"}, {"generation", "2"}}));
    // A timeout in generation 2 resends the header and counts as retry 1.
    EXPECT_EQ(sent().size(), sentBefore + 1) << "the header went again";
    EXPECT_EQ(eventsNamed("sds.sender.input").back().fields.at("retryCount"), "1");
}

// The header, the name message and the supplemental message each go through their own transport
// send. The single send event reports their combined byteCount.
TEST_F(SDSSenderDriverTest, SendsEachMessageOfAnActionThroughItsOwnCall) {
    const SDSSampleNameMessage name(0, 5, "KICK");
    const Bytes sps = test::spsName(5);
    driver->start(machine(handshake(), 50, name, {sps}));
    run();
    const Bytes header = test::classicHeader(0, 5, bits, 50).encode();
    EXPECT_EQ(sent(), (std::vector<Bytes>{header, name.encode(), sps}));
    EXPECT_EQ(eventsNamed("sds.sender.send").front().fields.at("byteCount"),
              std::to_string(header.size() + name.encode().size() + sps.size()));
}

// Fails the nth send (counted from 1) with a transport error.
class FailingTransport final : public test::ForwardingMIDITransport {
public:
    // Sends are counted from 1. The failing send throws before forwarding, so the base mock never
    // records it.
    FailingTransport(std::shared_ptr<MockMIDITransport> base, int failingSend)
        : ForwardingMIDITransport(std::move(base)), failingSend_(failingSend) {}
    using MIDITransporting::send;
    void send(ByteSpan sysEx) override {
        if (++sends_ == failingSend_) {
            throw MIDITransportError::coreMIDI("MIDISendSysex", -50);
        }
        ForwardingMIDITransport::send(sysEx);
    }

private:
    int failingSend_;
    int sends_ = 0;
};

// With a failing count of 2, the header goes out and the name message that follows it in the same
// action fails.
TEST_F(SDSSenderDriverTest, ASendFailureEndsTheTransferAndDropsTheRestOfTheActions) {
    const auto failing = makeDriver(std::make_shared<FailingTransport>(transport, 2));
    failing->start(machine(handshake(), 50, SDSSampleNameMessage(0, 5, "KICK")));
    run();
    EXPECT_EQ(sent(), std::vector<Bytes>{test::classicHeader(0, 5, bits, 50).encode()}) << "what was sent stays sent";
    ASSERT_EQ(results.size(), 1u);
    const auto& error = std::get<SDSSenderDriverError>(results[0]);
    EXPECT_EQ(error, SDSSenderDriverError::transport(MIDITransportError::coreMIDI("MIDISendSysex", -50)));
    EXPECT_EQ(std::string(error.what()),
              "MIDI communication failed: " + MIDITransportError::coreMIDI("MIDISendSysex", -50).description());
    // The acknowledgement timer is armed only after every send of the action has succeeded, so a
    // failed action leaves no timer behind.
    EXPECT_TRUE(eventsNamed("sds.sender.timerArmed").empty()) << "the acknowledgement timer came after the send";
    EXPECT_FALSE(failing->isActive());
}

// The second message has no F7 terminator. The action's bytes are split into messages before
// anything is sent, so even the valid header stays unsent.
TEST_F(SDSSenderDriverTest, BytesThatDoNotSplitIntoMessagesEndTheTransferUnsent) {
    const auto header = test::classicHeader(0, 5, bits, 0);
    SDSFileTransfer broken{header, {header.encode(), Bytes{0xF0, 0x01, 0x02}}, {}, {}, {}};
    driver->start(SDSSenderStateMachine(broken, handshake()));
    run();
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(results.size(), 1u);
    const auto& error = std::get<SDSSenderDriverError>(results[0]);
    EXPECT_EQ(error, SDSSenderDriverError::invalidStateMachineOutput(SysExParseError::unterminated()));
    EXPECT_EQ(std::string(error.what()),
              "Q7Desk could not prepare the SDS message: " + SysExParseError::unterminated().description());
}

TEST_F(SDSSenderDriverTest, ReassemblesRepliesAndDropsWhatIsNotAControlMessage) {
    // Input received while idle yields no event.
    driver->receive(acknowledgement(0, 0)); // idle: parsed and dropped
    run();
    EXPECT_TRUE(events.empty());

    driver->start(machine(handshake()));
    run();
    // An 1100-byte SysEx message, then a SysEx message that is not an SDS control message: both
    // are dropped without an input event.
    Bytes oversized(1'100, 0x01);
    oversized.front() = 0xF0;
    oversized.back() = 0xF7;
    driver->receive(oversized);
    driver->receive(Bytes{0xF0, 0x43, 0x10, 0xF7}); // SysEx, but no SDS control message
    const Bytes ack = acknowledgement(0, 0);
    // The acknowledgement is split after three bytes and must be joined again before it counts as
    // one control input.
    driver->receive(Bytes(ack.begin(), ack.begin() + 3)); // one reply in two pieces
    driver->receive(Bytes(ack.begin() + 3, ack.end()));
    run();
    const auto inputs = eventsNamed("sds.sender.input");
    ASSERT_EQ(inputs.size(), 2u) << "start and the one acknowledgement";
    EXPECT_EQ(inputs[1].fields.at("control"), "acknowledgement");
    EXPECT_EQ(sent().size(), 2u) << "packet 0 followed the acknowledged header";
}

// An acknowledgement for a packet that is not in flight is reported as controlIgnored and changes
// nothing.
TEST_F(SDSSenderDriverTest, CountsNegativeAcknowledgementsAndReportsIgnoredControls) {
    driver->start(machine(handshake()));
    run();
    driver->receive(acknowledgement(0, 9)); // not the frame in flight
    driver->receive(negativeAcknowledgement(0, 0));
    run();
    EXPECT_EQ(eventsNamed("sds.sender.controlIgnored").front().fields,
              (SDSDiagnosticFields{{"control", "acknowledgement"}, {"actualDeviceID", "0"}, {"actualPacketNumber", "9"}}));
    const auto nak = eventsNamed("sds.sender.input").back().fields;
    EXPECT_EQ(nak.at("control"), "negativeAcknowledgement");
    EXPECT_EQ(nak.at("retryCause"), "negativeAcknowledgement");
    EXPECT_EQ(nak.at("retryCount"), "1");
    EXPECT_EQ(eventsNamed("sds.sender.input")[1].fields.count("retryCount"), 0u) << "an ACK is no retry";
    EXPECT_EQ(sent().size(), 2u) << "the header went again";

    // Retries exhausted: the machine's failure ends the transfer.
    driver->receive(negativeAcknowledgement(0, 0));
    driver->receive(negativeAcknowledgement(0, 0));
    run();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(std::get<SDSSenderDriverError>(results[0]),
              SDSSenderDriverError::transfer(
                  SDSTransferFailure::retryExhausted(SDSRetryCause::negativeAcknowledgement, 0)));
    EXPECT_EQ(eventsNamed("sds.sender.failed").front().fields.at("failure"),
              "retryExhausted(cause: negativeAcknowledgement, packetNumber: 0)");
}

// The queued cancel keeps a strong reference, so dropping the owner's pointer doesn't destroy the
// driver before the cancel is sent.
TEST_F(SDSSenderDriverTest, ACancelQueuedJustBeforeTheOwnerLetsGoIsStillSent) {
    driver->start(machine(handshake()));
    run();
    driver->cancel();
    const std::weak_ptr<SDSSenderDriver> weak = driver;
    driver.reset();
    EXPECT_FALSE(weak.expired()) << "the queued cancel holds the driver";
    run();
    EXPECT_EQ(sent().back(), test::controlMessage(0, SDSControlKind::cancel, 0));
    // Once the queued cancel has run, its reference was the last one, and the driver is gone.
    EXPECT_TRUE(weak.expired());
    ASSERT_EQ(results.size(), 1u);
}

// A queued receive holds the driver only weakly, so after reset the acknowledgement is dropped.
// Even 10s, well past the 500ms timeout, brings no resend and no result.
TEST_F(SDSSenderDriverTest, DestroyingARunningDriverDisarmsItsTimersAndReportsNothing) {
    driver->start(machine(handshake()));
    run();
    driver->receive(acknowledgement(0, 0)); // queued, held weakly
    driver.reset();
    run(10s);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(worker->nextDeadline().has_value());
}

TEST(SDSSenderDriverProgress, FractionIsCountedInWordsAndHeldWithinOne) {
    struct Case {
        SDSSenderDriverProgress progress;
        double fraction;
    };
    // Fields are sent words, total words, then byte counts. {10, 40, 999, 1000} gives 10/40 = 0.25
    // whatever the bytes say. A zero or negative total counts as done, 50 of 40 is held at 1, and
    // -3 is held at 0.
    const Case cases[] = {
        {{0, 0, 0, 21}, 1.0},   {{5, -1, 0, 0}, 1.0}, {{10, 40, 999, 1'000}, 0.25},
        {{50, 40, 0, 0}, 1.0},  {{-3, 40, 0, 0}, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.progress.fractionCompleted(), c.fraction) << c.progress.textualForm();
    }
}

// The handler set before create is the one the driver forwards to. Passing true turns the
// forwarding on, and the worker queue serves as both the callback queue and the worker queue.
TEST(SDSSenderDriverRouting, PassesEachMessageToTheDriverAndThenToThePreviousHandler) {
    auto clock = std::make_shared<ManualClock>();
    auto worker = std::make_shared<MainQueue>("test.sds.sender", clock);
    auto transport = test::connectedMockTransport();
    std::promise<Bytes> forwarded;
    std::thread::id forwardingThread;
    // The forwarded bytes arrive on another thread, so a promise carries them back to the test.
    transport->setOnReceiveBytes([&](const Bytes& bytes) {
        forwardingThread = std::this_thread::get_id();
        forwarded.set_value(bytes);
    });
    auto driver = SDSSenderDriver::create(transport, worker, true, nullptr, worker);
    std::vector<std::string> inputs;
    driver->setOnDiagnosticEvent([&](const std::string& name, const SDSDiagnosticFields& fields) {
        if (name == "sds.sender.input") {
            inputs.push_back(fields.at("input"));
        }
    });
    driver->start(machine(handshake()));
    worker->runUntilIdle();
    transport->injectReceived(acknowledgement(0, 0));
    EXPECT_EQ(forwarded.get_future().get(), acknowledgement(0, 0));
    // Forwarding to the earlier handler doesn't wait for the worker. The control input is only
    // seen after the worker runs.
    EXPECT_NE(forwardingThread, std::this_thread::get_id()) << "forwarded on a queue of its own";
    worker->runUntilIdle();
    EXPECT_EQ(inputs, (std::vector<std::string>{"start", "control"}));
}

// Answers each header and data packet at once from the sending thread, as a
// receiver on a fast wire would.
class AnsweringTransport final : public test::ForwardingMIDITransport {
public:
    using ForwardingMIDITransport::ForwardingMIDITransport;
    // Held weakly, so the transport does not keep alive the driver that owns it.
    std::weak_ptr<SDSSenderDriver> driver;

    using MIDITransporting::send;
    void send(ByteSpan sysEx) override {
        ForwardingMIDITransport::send(sysEx);
        // Byte 3 tells header from data packet, and byte 4 of a data packet is its packet number.
        // A header is acknowledged as packet 0.
        const bool header = sysEx[3] == 0x01;
        const bool packet = sysEx[3] == 0x02;
        if (const auto target = driver.lock(); target && (header || packet)) {
            // The reply re-enters the driver from inside its own send call, so receive must work
            // while the driver is still sending.
            target->receive(acknowledgement(0, packet ? sysEx[4] : 0));
        }
    }
};

// No scheduler or worker queue is passed, so create supplies its own and the transfer runs on real
// threads.
TEST(SDSSenderDriverThreads, RunsATransferOnItsOwnQueuesWhileOtherThreadsAsk) {
    auto callbacks = std::make_shared<SerialQueue>("test.callbacks");
    auto answering = std::make_shared<AnsweringTransport>(test::connectedMockTransport());
    auto driver = SDSSenderDriver::create(answering, callbacks, false);
    answering->driver = driver;
    std::promise<SDSSenderDriverResult> done;
    std::atomic<int> progressCount{0};
    driver->setOnProgress([&](const SDSSenderDriverProgress&) {
        EXPECT_TRUE(callbacks->isCurrent());
        ++progressCount;
    });
    driver->setOnCompletion([&](const SDSSenderDriverResult& result) { done.set_value(result); });
    // 2000 words make 50 packets of 40, plus the header, for 51 frames. The 60s timeout keeps
    // retries out of the counts.
    driver->start(machine(handshake(2, 60s), 2'000)); // no timer fires on a busy machine either
    std::thread asker([&] {
        for (int i = 0; i < 50; ++i) {
            (void)driver->status();
            (void)driver->isActive();
            // The handler is swapped while events may be firing on the worker.
            driver->setOnDiagnosticEvent([](const std::string&, const SDSDiagnosticFields&) {});
        }
    });
    const auto result = done.get_future().get();
    asker.join();
    EXPECT_EQ(std::get<SDSSenderDriverCompletion>(result), SDSSenderDriverCompletion::handshakeAcknowledged(6));
    // An empty sync drains the callback queue, so every progress callback has run before the count
    // is read.
    callbacks->sync([] {});
    EXPECT_EQ(progressCount.load(), 51 + 1) << "each of 51 frames, then the end of file";
    // 52 messages: the header, 50 packets and the end of file.
    EXPECT_EQ(answering->base()->sentMessages().size(), 52u);
}

} // namespace
} // namespace q7
