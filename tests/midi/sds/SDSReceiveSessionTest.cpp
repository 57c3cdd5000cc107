/*
 * Drives an SDSReceiveSession through whole dumps over a mock transport and checks what it
 * answers, reports and delivers. The fixture runs the session's state work, its timers and its
 * callbacks on three manual queues that share one virtual clock. A test therefore decides exactly
 * when queued receives, timer firings and reports happen, and every callback appends to one log in
 * delivery order. Dump supplies a 50-word classic header and its two data packets. The tests cover
 * acknowledgement and retry, the grace period that holds a finished dump, device matching, name
 * pairing, passthrough and generic SysEx, cancel, reset, destruction, timer bounding and use from
 * several threads.
 */
#include "midi/sds/SDSReceiveSession.hpp"

#include "platform/dispatch/MainQueue.hpp"
#include "platform/dispatch/SerialQueue.hpp"

#include "core/sds/SDSTestSupport.hpp"
#include "core/sds/SDSTransferTestSupport.hpp"
#include "support/ForwardingMIDITransport.hpp"
#include "support/SDSDiagnosticEvents.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <thread>

namespace q7 {
namespace {

using namespace std::chrono_literals;
using test::acknowledgement;

constexpr std::uint8_t bits = 16; // 40 words per packet

SDSReceiverConfiguration configuration(SDSTransferMode mode = SDSTransferMode::handshake, std::uint8_t deviceID = 0,
                                       SDSDeviceMatchPolicy policy = SDSDeviceMatchPolicy::exactOrBroadcastOrDeviceZero,
                                       std::optional<std::chrono::nanoseconds> packetTimeout = 1s) {
    // The packet timeout defaults to 1 s; with these settings the retry test sees two NAKs before
    // its third timeout ends the transfer.
    return SDSReceiverConfiguration(mode, deviceID, policy, 2, packetTimeout, false, 1'000'000);
}

// One dump of 50 words: its header and two packets.
struct Dump {
    SDSDumpHeaderMessage header;
    std::vector<std::int32_t> words;
    std::vector<Bytes> packets;

    // 50 words at 16 bits fill one 40-word packet and one 10-word packet, numbered 0 and 1.
    explicit Dump(std::uint16_t sampleNumber = 5, std::uint8_t deviceID = 0)
        : header(test::classicHeader(deviceID, sampleNumber, bits, 50)), words(test::sweep(50, bits)),
          packets(test::packetMessages(deviceID, words, bits)) {}

    // Packet number 1 is that of the dump's last packet. The tests show that an end of file
    // carrying it joins a held dump, while one carrying 0 is ignored.
    Bytes endOfFile(std::uint8_t packetNumber = 1) const {
        return test::controlMessage(header.deviceID(), SDSControlKind::endOfFile, packetNumber);
    }
};

// Reads exactly four bytes from name, so callers pass four-letter names; the sample number is a
// single byte.
Bytes spsName(std::uint8_t deviceID, std::uint8_t sampleNumber, const char* name) {
    return SPS1UWFileNameMessage(deviceID, sampleNumber,
                                 SPS1UWFileName(ByteSpan(reinterpret_cast<const std::uint8_t*>(name), 4)))
        .encode();
}

using Event = test::DiagnosticEvent;

// The session on manual queues that share one virtual clock; every report
// goes into one log, in the order the callback queue delivers them.
class SDSReceiveSessionTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<MainQueue> state = std::make_shared<MainQueue>("test.session", clock);
    std::shared_ptr<MainQueue> timers = std::make_shared<MainQueue>("test.session-timers", clock);
    std::shared_ptr<MainQueue> callbacks = std::make_shared<MainQueue>("test.main", clock);
    std::shared_ptr<MockMIDITransport> transport = test::connectedMockTransport();
    std::vector<std::string> log;
    std::vector<SDSReceiveCompletion> completions;
    std::vector<SDSReceiveSessionFailure> failures;
    std::vector<SDSReceiveIgnoredMessage> ignored;
    std::vector<Event> events;

    // Without a scheduler, the session's timers run on the timers queue; gracePeriod and
    // maximumTimeout are in seconds.
    std::shared_ptr<SDSReceiveSession> makeSession(SDSReceiverConfiguration receiver = configuration(),
                                                   SDSReceiveFormat format = SDSReceiveFormat::rawSDS,
                                                   double gracePeriod = 0.05, double maximumTimeout = 5.0,
                                                   std::shared_ptr<SDSReceiveSessionScheduling> scheduler = nullptr) {
        if (!scheduler) {
            scheduler = std::make_shared<DispatchSDSReceiveSessionScheduler>(timers);
        }
        auto session = SDSReceiveSession::create(transport, receiver, format, callbacks, std::move(scheduler),
                                                 SDSReceiveSession::Seconds(maximumTimeout),
                                                 SDSReceiveSession::Seconds(gracePeriod), state);
        session->setOnDiagnosticEvent([this](const std::string& name, const SDSDiagnosticFields& fields) {
            // Diagnostics must be raised on the state queue, not on the callback queue.
            EXPECT_TRUE(state->isCurrent());
            events.push_back({name, fields});
        });
        session->setOnHeader([this](const SDSDumpHeaderMessage& h) { log.push_back("header " + std::to_string(h.sampleNumber())); });
        session->setOnSampleName([this](const SDSSampleNameMessage&) { log.push_back("sampleName"); });
        session->setOnSPS1UWName([this](const SPS1UWFileNameMessage&) { log.push_back("sps1UWName"); });
        session->setOnProgress([this](const SDSReceiveProgress& p) {
            log.push_back("progress " + std::to_string(p.packetNumber) + " " + std::to_string(p.receivedSampleWords) +
                          "/" + std::to_string(p.totalSampleWords));
        });
        session->setOnCompleted([this](const SDSReceiveCompletion& c) {
            log.push_back("completed");
            completions.push_back(c);
        });
        session->setOnFailure([this](const SDSReceiveSessionFailure& f) {
            log.push_back("failure " + f.textualForm());
            failures.push_back(f);
        });
        session->setOnIgnoredMessage([this](const SDSReceiveIgnoredMessage& m) {
            log.push_back("ignored " + textualForm(m.reason));
            ignored.push_back(m);
        });
        session->setOnIgnoredTimeout([this](std::uint64_t id) { log.push_back("ignoredTimeout " + std::to_string(id)); });
        return session;
    }

    // Built with defaults when the fixture is constructed; tests that need other settings replace
    // it.
    std::shared_ptr<SDSReceiveSession> session = makeSession();

    // Runs all three queues while advancing the shared clock to now + span; with span 0 it only
    // drains work that is already due.
    void run(std::chrono::nanoseconds span = 0s) {
        MainQueue* const queues[] = {state.get(), timers.get(), callbacks.get()};
        runQueuesUntil(*clock, queues, clock->now() + span);
    }

    // receive() only queues work on the state queue, so nothing is handled until run().
    void deliver(const std::vector<Bytes>& messages) {
        for (const Bytes& message : messages) {
            session->receive(message);
        }
        run();
    }

    std::vector<Event> eventsNamed(const std::string& name) const { return test::eventsNamed(events, name); }

    std::vector<Bytes> sent() const { return transport->sentMessages(); }
};

TEST_F(SDSReceiveSessionTest, AnswersADumpAndDeliversItOnceItsGracePeriodHasPassed) {
    const Dump dump;
    // The header is acknowledged as packet 0 and then each data packet by its own number, giving
    // ACK 0, ACK 0, ACK 1.
    deliver({dump.header.encode(), dump.packets[0], dump.packets[1]});
    EXPECT_EQ(sent(), (std::vector<Bytes>{acknowledgement(0, 0), acknowledgement(0, 0), acknowledgement(0, 1)}));
    EXPECT_EQ(log, (std::vector<std::string>{"header 5", "progress 0 40/50", "progress 1 50/50"}));
    EXPECT_TRUE(completions.empty()) << "held for the grace period";

    // The default grace period is 0.05 s, so 50 ms of virtual time releases the held dump.
    run(50ms);
    ASSERT_EQ(completions.size(), 1u);
    const SDSReceiveCompletion& completion = completions[0];
    EXPECT_EQ(completion.format, SDSReceiveFormat::rawSDS);
    EXPECT_EQ(completion.header, dump.header);
    EXPECT_EQ(completion.samples, dump.words);
    EXPECT_EQ(completion.rawMessages, (std::vector<Bytes>{dump.header.encode(), dump.packets[0], dump.packets[1]}));
    EXPECT_EQ(completion.nextSamplePosition, 6);
    EXPECT_TRUE(completion.audioSample.has_value());
    EXPECT_EQ(session->receivedSampleMetadata(),
              (std::vector<SDSReceivedSampleMetadata>{{dump.header, std::nullopt, std::nullopt}}));
    EXPECT_EQ(session->receiverStatus(), SDSReceiverStatus::idle());

    const auto inputs = eventsNamed("sds.receiver.input");
    // The first input is the 21-byte classic header, handled while the receiver is still idle.
    EXPECT_EQ(inputs[0].fields, (SDSDiagnosticFields{{"byteCount", "21"},
                                                    {"statusBefore", "idle"},
                                                    {"actualDeviceID", "0"},
                                                    {"command", "0x01"}}));
    EXPECT_EQ(inputs[1].fields.at("command"), "0x02");
    EXPECT_EQ(inputs[1].fields.at("actualPacketNumber"), "0");
    EXPECT_EQ(inputs[1].fields.at("statusBefore"),
              "receiving(receivedSampleWords: 0, totalSampleWords: 50, expectedPacketNumber: 0)");
    EXPECT_EQ(eventsNamed("sds.receiver.sendControl").front().fields, (SDSDiagnosticFields{{"byteCount", "6"}}));
    // The 1 s delay is the configured packet timeout, which is within the 5 s maximum.
    EXPECT_EQ(eventsNamed("sds.receiver.timerArmRequested").front().fields,
              (SDSDiagnosticFields{{"timerID", "1"}, {"delay", "1.0 seconds"}}));
    EXPECT_EQ(eventsNamed("sds.receiver.timerArmed").front().fields,
              (SDSDiagnosticFields{{"timerID", "1"}, {"boundedSeconds", "1.0"}}));
    EXPECT_FALSE(timers->nextDeadline().has_value()) << "no timer is left armed";
}

TEST_F(SDSReceiveSessionTest, WithoutAGracePeriodAFinishedDumpIsDeliveredAtOnce) {
    session = makeSession(configuration(), SDSReceiveFormat::wav, 0.0);
    const Dump dump;
    deliver({dump.header.encode(), dump.packets[0], dump.packets[1]});
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].format, SDSReceiveFormat::wav);
    EXPECT_EQ(log.back(), "completed");
}

TEST_F(SDSReceiveSessionTest, AMatchingTrailingEndOfFileJoinsTheHeldDumpAndEndsItsGrace) {
    struct Case {
        SDSDeviceMatchPolicy policy;
        std::uint8_t endOfFileDevice;
        bool joins;
    };
    // The receiver is device 3. exact accepts only 3, the broadcast policy adds 0x7F, and the
    // widest policy adds 0; device 4 matches none.
    const Case cases[] = {
        {SDSDeviceMatchPolicy::exact, 3, true},
        {SDSDeviceMatchPolicy::exact, 0x7F, false},
        {SDSDeviceMatchPolicy::exactOrBroadcast, 0x7F, true},
        {SDSDeviceMatchPolicy::exactOrBroadcast, 0, false},
        {SDSDeviceMatchPolicy::exactOrBroadcastOrDeviceZero, 0, true},
        {SDSDeviceMatchPolicy::exactOrBroadcastOrDeviceZero, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(textualForm(c.policy) + " " + std::to_string(c.endOfFileDevice));
        completions.clear();
        log.clear();
        session = makeSession(configuration(SDSTransferMode::handshake, 3, c.policy));
        const Dump dump(5, 3);
        const Bytes endOfFile = test::controlMessage(c.endOfFileDevice, SDSControlKind::endOfFile, 1);
        deliver({dump.header.encode(), dump.packets[0], dump.packets[1], endOfFile});
        // The end of file finalises the held dump whether it matches or not. A matching one
        // becomes the dump's last raw message, while a non-matching one is passed on afterwards
        // and reported after the completion.
        ASSERT_EQ(completions.size(), 1u) << "finalised at once either way";
        EXPECT_EQ(completions[0].rawMessages.back() == endOfFile, c.joins);
        EXPECT_EQ(log.back() == "completed", c.joins) << "an end of file that does not match goes on to the machine";
    }
}

TEST_F(SDSReceiveSessionTest, AnEndOfFileWithAnotherPacketNumberFinalisesFirstAndIsThenIgnored) {
    const Dump dump;
    // An end of file with packet number 0 does not match the last packet 1, so the held dump is
    // finalised without it and the message is then rejected.
    deliver({dump.header.encode(), dump.packets[0], dump.packets[1], dump.endOfFile(0)});
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].rawMessages.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
              (std::vector<std::string>{"completed", "ignored rejectedSDS"}));
}

TEST_F(SDSReceiveSessionTest, PairsSPS1UWNamesThatComeBeforeTheirHeader) {
    const Dump dump(5);
    const Bytes kick = spsName(0, 5, "KICK");
    const Bytes snare = spsName(0, 5, "SNAR");
    const Bytes other = spsName(0, 7, "HHAT");
    // Names sent before a header wait under their sample number: snare replaces kick for 5, and
    // the name for 7 waits separately.
    deliver({kick, snare, other, dump.header.encode(), dump.packets[0], dump.packets[1]});
    run(50ms);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].sps1UWName, SPS1UWFileNameMessage::decode(snare)) << "the later name wins";
    // Both names parked for 5 precede the header in rawMessages in arrival order; the name for 7
    // is not among them.
    EXPECT_EQ(completions[0].rawMessages,
              (std::vector<Bytes>{kick, snare, dump.header.encode(), dump.packets[0], dump.packets[1]}));
    EXPECT_EQ(eventsNamed("sds.receiver.sps1UWNameReceived").size(), 3u);
    EXPECT_EQ(eventsNamed("sds.receiver.sps1UWNameReceived").front().fields,
              (SDSDiagnosticFields{{"deviceID", "0"}, {"sampleNumber", "5"}}));
    EXPECT_EQ(std::count(log.begin(), log.end(), "sps1UWName"), 3);

    // A sample number above 255 never takes a parked name; the name for 7 waits for its own header.
    const Dump large(300);
    deliver({large.header.encode(), large.packets[0], large.packets[1]});
    const Dump seven(7);
    deliver({seven.header.encode(), seven.packets[0], seven.packets[1]});
    run(50ms);
    ASSERT_EQ(completions.size(), 3u);
    EXPECT_EQ(completions[1].sps1UWName, std::nullopt);
    // The name parked for 7 survived the two dumps that came before its own header.
    EXPECT_EQ(completions[2].sps1UWName, SPS1UWFileNameMessage::decode(other));

    // reset() forgets parked names.
    deliver({other});
    // This is the session's own reset, unlike session.reset() elsewhere, which only drops the
    // pointer.
    session->reset();
    deliver({seven.header.encode(), seven.packets[0], seven.packets[1]});
    run(50ms);
    ASSERT_EQ(completions.size(), 4u);
    EXPECT_EQ(completions[3].sps1UWName, std::nullopt);
}

TEST_F(SDSReceiveSessionTest, NamesAfterTheHeaderOrAfterTheLastPacketJoinTheDump) {
    const Dump dump(5);
    const SDSSampleNameMessage name(0, 5, "Kick drum");
    const Bytes during = spsName(0, 5, "KICK");
    const Bytes trailing = spsName(0, 5, "KIK2");
    // The name sent during the dump raises a diagnostic event, but the trailing one sent after the
    // last packet only joins the held dump; both still reach the onSPS1UWName callback.
    deliver({dump.header.encode(), name.encode(), during, dump.packets[0], dump.packets[1], trailing});
    EXPECT_TRUE(completions.empty()) << "a trailing name keeps the dump held";
    run(50ms);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].sampleName, name);
    EXPECT_EQ(completions[0].sps1UWName, SPS1UWFileNameMessage::decode(trailing));
    EXPECT_EQ(completions[0].rawMessages, (std::vector<Bytes>{dump.header.encode(), name.encode(), during,
                                                              dump.packets[0], dump.packets[1], trailing}));
    EXPECT_EQ(eventsNamed("sds.receiver.sps1UWNameReceived").size(), 1u) << "none for the trailing name";
    EXPECT_EQ(std::count(log.begin(), log.end(), "sps1UWName"), 2);
}

TEST_F(SDSReceiveSessionTest, ASampleNameBeforeTheHeaderNamesTheDumpButIsNoRawMessageOfIt) {
    const Dump dump(5);
    const SDSSampleNameMessage name(0, 5, "Kick drum");
    deliver({name.encode(), dump.header.encode(), dump.packets[0], dump.packets[1]});
    run(50ms);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].sampleName, name);
    // Unlike parked SPS1UW names, a sample name sent before the header is not kept among the raw
    // messages.
    EXPECT_EQ(completions[0].rawMessages.front(), dump.header.encode());
    EXPECT_EQ(log.front(), "sampleName");
}

TEST_F(SDSReceiveSessionTest, FormatNoneKeepsEveryMessageAnswersTheSenderAndDeliversNoSample) {
    session = makeSession(configuration(), SDSReceiveFormat::none);
    const Dump dump;
    const Bytes foreign{0xF0, 0x43, 0x10, 0x4C, 0xF7};
    const std::vector<Bytes> messages{dump.header.encode(), dump.packets[0], dump.packets[1], foreign};
    deliver(messages);
    // One second covers the grace period and any timer, so nothing held remains.
    run(1s);
    EXPECT_EQ(session->passthroughMessages(), messages);
    EXPECT_EQ(session->passthroughData(), test::joined(messages));
    // Three acknowledgements: the header, packet 0 and packet 1.
    EXPECT_EQ(sent().size(), 3u) << "the sender is still answered";
    EXPECT_TRUE(completions.empty());
    EXPECT_EQ(session->receivedSampleMetadata().size(), 1u);
    // Every message, SDS or not, is reported as ignored with receiveFormatNone, in arrival order.
    ASSERT_EQ(ignored.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(ignored[i], (SDSReceiveIgnoredMessage{messages[i], SDSReceiveIgnoredReason::receiveFormatNone}));
    }
    EXPECT_TRUE(session->genericMessages().empty());
}

TEST_F(SDSReceiveSessionTest, IgnoredSysExIsKeptUnlessItIsAUniversalMessage) {
    const Bytes universal{0xF0, 0x7E, 0x00, 0x44, 0x01, 0xF7};
    const Bytes first{0xF0, 0x43, 0x10, 0x4C, 0xF7};
    const Bytes second{0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x01, 0xF7};
    deliver({universal, first, second});
    // 0x7E marks a universal message; this one is rejected as SDS and not kept, while the other
    // SysEx messages are kept as generic.
    EXPECT_EQ(ignored, (std::vector<SDSReceiveIgnoredMessage>{{universal, SDSReceiveIgnoredReason::rejectedSDS},
                                                             {first, SDSReceiveIgnoredReason::genericSysEx},
                                                             {second, SDSReceiveIgnoredReason::genericSysEx}}));
    EXPECT_EQ(session->genericMessages(), (std::vector<Bytes>{first, second}));
    EXPECT_EQ(session->genericData(), test::joined({first, second}));
    EXPECT_EQ(eventsNamed("sds.receiver.messageIgnored").size(), 3u);
}

TEST_F(SDSReceiveSessionTest, AFailedReplyMakesTheSessionInertUntilReset) {
    // With no output, the header's acknowledgement fails and the session stops: the following
    // packet is rejected and no packet timer is armed.
    transport->selectOutput(std::nullopt);
    const Dump dump;
    deliver({dump.header.encode(), dump.packets[0]});
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], SDSReceiveSessionFailure::transport(MIDITransportError::noOutputSelected().description()));
    EXPECT_EQ(ignored, (std::vector<SDSReceiveIgnoredMessage>{{dump.packets[0], SDSReceiveIgnoredReason::rejectedSDS}}));
    EXPECT_FALSE(timers->nextDeadline().has_value()) << "the packet timer was never armed";

    const auto eventCount = events.size();
    session->cancel();
    run();
    EXPECT_EQ(events.size(), eventCount) << "cancel does nothing while inert";

    // After an output is selected again, reset() brings the session back, so the next header is
    // acknowledged normally.
    transport->selectOutput(2);
    session->reset();
    deliver({dump.header.encode()});
    EXPECT_EQ(sent(), std::vector<Bytes>{acknowledgement(0, 0)});
    EXPECT_EQ(log.back(), "header 5") << ::testing::PrintToString(log);
}

// Records every requested delay and lets the default service run the timers.
class RecordingScheduler final : public SDSReceiveSessionScheduling {
public:
    explicit RecordingScheduler(std::shared_ptr<DispatchQueue> queue) : inner_(std::move(queue)) {}
    // Records the delay the session asks for, after the session has bounded it, before handing the
    // action on.
    std::shared_ptr<SDSReceiveSessionTimerToken> schedule(double delaySeconds, std::function<void()> action) override {
        delays.push_back(delaySeconds);
        return inner_.schedule(delaySeconds, std::move(action));
    }
    std::vector<double> delays;

private:
    DispatchSDSReceiveSessionScheduler inner_;
};

TEST_F(SDSReceiveSessionTest, BoundsEveryTimerByTheMaximum) {
    struct Case {
        double maximum;
        std::chrono::nanoseconds packetTimeout;
        double armed;
        const char* shown;
    };
    // A non-finite maximum arms 60 s. A finite maximum is capped at 3,600 s and raised to at least
    // 0.001 s, and the timeout is then clamped to that range, so -1 s arms 0 and 1.5 s arms 1.5.
    const Case cases[] = {
        {INFINITY, 2h, 60.0, "60.0"},        {NAN, 90s, 60.0, "60.0"},   {10'000.0, 2h, 3'600.0, "3600.0"},
        {0.0, 1s, 0.001, "0.001"},           {5.0, -1s, 0.0, "0.0"},     {5.0, 1'500ms, 1.5, "1.5"},
    };
    for (const Case& c : cases) {
        const auto scheduler = std::make_shared<RecordingScheduler>(timers);
        session = makeSession(configuration(SDSTransferMode::handshake, 0,
                                            SDSDeviceMatchPolicy::exactOrBroadcastOrDeviceZero, c.packetTimeout),
                              SDSReceiveFormat::rawSDS, 0.05, c.maximum, scheduler);
        events.clear();
        // The header alone is enough, because its acknowledgement arms the packet timer.
        deliver({Dump().header.encode()});
        ASSERT_FALSE(scheduler->delays.empty());
        EXPECT_EQ(scheduler->delays.front(), c.armed) << c.maximum;
        EXPECT_EQ(eventsNamed("sds.receiver.timerArmed").front().fields.at("boundedSeconds"), c.shown);
        // Drops the pointer so the old session goes away before the next case replaces it and its
        // scheduler.
        session.reset();
    }
}

TEST_F(SDSReceiveSessionTest, AStatusQueryDeliversAHeldDumpFirst) {
    const Dump dump;
    deliver({dump.header.encode(), dump.packets[0], dump.packets[1]});
    // The query finalises the held dump before answering, so the status reads idle while the
    // completion still waits on the callback queue.
    EXPECT_EQ(session->receiverStatus(), SDSReceiverStatus::idle());
    EXPECT_TRUE(completions.empty());
    callbacks->runUntilIdle(); // the completion was queued before the query returned
    EXPECT_EQ(completions.size(), 1u);
}

TEST_F(SDSReceiveSessionTest, ATimerCancelledAfterItsFiringWasHandedOverDoesNotReachTheMachine) {
    const Dump dump;
    deliver({dump.header.encode()});
    session->receive(dump.packets[0]); // queued: it cancels timer 1 and arms timer 2
    clock->advance(1s);
    timers->runUntilIdle(); // timer 1 fires and hands its firing to the state queue, behind the packet
    // The packet runs first and cancels timer 1, so the firing handed over after it must be
    // dropped instead of sending a NAK for packet 0.
    run();
    EXPECT_TRUE(eventsNamed("sds.receiver.timerFired").empty());
    EXPECT_EQ(sent(), (std::vector<Bytes>{acknowledgement(0, 0), acknowledgement(0, 0)})) << "no NAK";
}

TEST_F(SDSReceiveSessionTest, ALateFiringFromBeforeAResetDoesNotFireTheNewMachinesTimerOfTheSameID) {
    const Dump dump;
    deliver({dump.header.encode()});
    session->reset();
    session->receive(dump.header.encode()); // the new machine numbers its timers from 1 again
    clock->advance(1s);
    timers->runUntilIdle(); // the old timer 1 hands its firing over behind both
    // The old firing carries ID 1 as well; the session must tell it apart from the new machine's
    // timer 1.
    run();
    EXPECT_TRUE(eventsNamed("sds.receiver.timerFired").empty());
    EXPECT_EQ(sent(), (std::vector<Bytes>{acknowledgement(0, 0), acknowledgement(0, 0)})) << "no NAK";
}

TEST_F(SDSReceiveSessionTest, AMissingPacketIsAskedForAgainUntilTheRetriesRunOut) {
    const Dump dump;
    deliver({dump.header.encode()});
    // Ten virtual seconds cover every 1 s timeout: the first two each send a NAK for packet 0, and
    // the third ends the transfer.
    run(10s);
    const Bytes nak = test::negativeAcknowledgement(0, 0);
    EXPECT_EQ(sent(), (std::vector<Bytes>{acknowledgement(0, 0), nak, nak}));
    EXPECT_EQ(eventsNamed("sds.receiver.timerFired").size(), 3u);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], SDSReceiveSessionFailure::transfer(SDSTransferFailure::retryExhausted(SDSRetryCause::timeout, 0)));
    EXPECT_EQ(eventsNamed("sds.receiver.failed").front().fields.at("failure"),
              "retryExhausted(cause: timeout, packetNumber: 0)");
    EXPECT_EQ(session->receiverStatus(), SDSReceiverStatus::idle()) << "ready for the next dump";
}

TEST_F(SDSReceiveSessionTest, ANewHeaderReportsTheInterruptedDumpBeforeItself) {
    const Dump first(5);
    const Dump second(6);
    deliver({first.header.encode(), first.packets[0], second.header.encode()});
    // The 40 words of the first dump are reported as lost before the new header is announced.
    EXPECT_EQ(log, (std::vector<std::string>{"header 5", "progress 0 40/50",
                                             "failure transfer(interruptedByNewHeader(receivedSampleWords: 40, "
                                             "totalSampleWords: 50))",
                                             "header 6"}));
    EXPECT_EQ(eventsNamed("sds.receiver.incompleteTransferDiscarded").front().fields,
              (SDSDiagnosticFields{{"receivedSampleWords", "40"}, {"totalSampleWords", "50"}}));
}

TEST_F(SDSReceiveSessionTest, CancelStopsAReceiveWithACancelAndOnlyDeliversAHeldDumpWhenIdle) {
    const Dump dump;
    deliver({dump.header.encode(), dump.packets[0]});
    session->cancel();
    run();
    // The cancel carries packet number 1, the packet the receiver was waiting for after packet 0.
    EXPECT_EQ(sent().back(), test::controlMessage(0, SDSControlKind::cancel, 1));
    EXPECT_EQ(failures, std::vector<SDSReceiveSessionFailure>{
                            SDSReceiveSessionFailure::transfer(SDSTransferFailure::localCancelled())});
    EXPECT_EQ(eventsNamed("sds.receiver.cancelRequested").front().fields.at("status"),
              "receiving(receivedSampleWords: 40, totalSampleWords: 50, expectedPacketNumber: 1)");

    // This second dump finishes and is held for its grace period when cancel arrives.
    deliver({dump.header.encode(), dump.packets[0], dump.packets[1]});
    const auto sentBefore = sent().size();
    session->cancel();
    run();
    EXPECT_EQ(completions.size(), 1u) << "the held dump is delivered";
    EXPECT_EQ(sent().size(), sentBefore) << "nothing to cancel";
    EXPECT_EQ(failures.size(), 1u);
}

TEST_F(SDSReceiveSessionTest, ACancelQueuedJustBeforeTheOwnerLetsGoIsStillSent) {
    const Dump dump;
    deliver({dump.header.encode(), dump.packets[0]});
    session->cancel();
    const std::weak_ptr<SDSReceiveSession> weak = session;
    session.reset();
    // The queued cancel still holds the session, so the session outlives its last owner's pointer
    // until run().
    EXPECT_FALSE(weak.expired());
    run();
    EXPECT_EQ(sent().back(), test::controlMessage(0, SDSControlKind::cancel, 1));
    EXPECT_TRUE(weak.expired());
}

TEST_F(SDSReceiveSessionTest, DestroyingTheSessionDeliversTheDumpItHolds) {
    const Dump dump;
    deliver({dump.header.encode(), dump.packets[0], dump.packets[1]});
    session->receive(dump.endOfFile()); // queued, held weakly: dropped
    session.reset();
    // The held dump is delivered without the end of file, and no timer remains armed.
    run(1s);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].rawMessages.size(), 3u);
    EXPECT_FALSE(timers->nextDeadline().has_value());
}

TEST(SDSReceiveSessionThreads, ReceivesOnItsOwnQueueWhileOtherThreadsAsk) {
    auto callbacks = std::make_shared<SerialQueue>("test.callbacks");
    auto transport = test::connectedMockTransport();
    // No manual queues are passed here, so receives are handled on real threads and the test waits
    // on the promise for the completion.
    auto session = SDSReceiveSession::create(transport, configuration(), SDSReceiveFormat::aiff, callbacks);
    std::promise<SDSReceiveCompletion> done;
    session->setOnCompleted([&](const SDSReceiveCompletion& completion) { done.set_value(completion); });
    const Dump dump;
    std::thread asker([&] {
        for (int i = 0; i < 100; ++i) {
            (void)session->receiverStatus();
            (void)session->genericMessages();
            // Replacing a callback from another thread while the dump is received must not disturb
            // it.
            session->setOnProgress([](const SDSReceiveProgress&) {});
        }
    });
    std::thread feeder([&] {
        for (const Bytes& message : {dump.header.encode(), dump.packets[0], dump.packets[1], dump.endOfFile()}) {
            session->receive(message);
        }
    });
    feeder.join();
    asker.join();
    const auto completion = done.get_future().get();
    EXPECT_EQ(completion.samples, dump.words);
    // The asker's status queries may deliver the dump before its end of file arrives.
    const std::vector<Bytes> messages{dump.header.encode(), dump.packets[0], dump.packets[1]};
    ASSERT_GE(completion.rawMessages.size(), messages.size());
    EXPECT_TRUE(std::equal(messages.begin(), messages.end(), completion.rawMessages.begin()));
    EXPECT_EQ(session->receivedSampleMetadata().size(), 1u);
    // Only the header and the two data packets are answered.
    EXPECT_EQ(transport->sentMessages().size(), 3u);
}

} // namespace
} // namespace q7
