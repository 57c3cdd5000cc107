/*
 * Drives the SDS sender state machine through scripted event sequences and checks the exact
 * ordered list of actions it returns for each event: frame sends, timer scheduling and cancelling
 * under rising timer IDs, progress reports, completion and failure. The fixture encodes one
 * 100-word dump independently, so expected sends can be compared byte for byte with what the
 * machine produced. expectSteps feeds events to one machine in order, so each step's expectation
 * depends on the state left by the steps before it. The cases cover handshake and open-loop modes,
 * retries, WAIT, end-of-file and cancel handling, device matching, packet-number wrap, constructor
 * validation and replaying a dump decoded from a file.
 */
#include "core/sds/SDSError.hpp"
#include "core/sds/SDSFileTransferCodec.hpp"
#include "core/sds/SDSSenderStateMachine.hpp"

#include "core/sds/SDSTestSupport.hpp"
#include "core/sds/SDSTransferTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace q7 {
namespace {

using namespace std::chrono_literals;
using A = SDSSenderAction;
using E = SDSSenderEvent;
using Kind = SDSControlKind;
using test::sdsErrorOf;

// Handshake settings with a 500 ms reply timer and a WAIT timer defaulting to 5 s; the retry tests
// show that the 2 allows two resends of a frame before the third expiry fails it.
SDSSenderConfiguration closedLoop(bool emitEndOfFile = false,
                                  SDSDeviceMatchPolicy policy = SDSDeviceMatchPolicy::exactOrBroadcastOrDeviceZero,
                                  std::optional<std::chrono::nanoseconds> waitTimeout = 5s) {
    return {SDSTransferMode::handshake, 2, 500ms, waitTimeout, 0ms, emitEndOfFile, policy};
}

SDSSenderConfiguration openLoop(bool emitEndOfFile = false) {
    // Open-loop settings with no reply or WAIT timer; every scheduled timeout uses the 20 ms
    // delay, which paces the frames.
    return {SDSTransferMode::openLoop, 2, std::nullopt, std::nullopt, 20ms, emitEndOfFile,
            SDSDeviceMatchPolicy::exactOrBroadcastOrDeviceZero};
}

E control(std::uint8_t deviceID, Kind kind, std::uint8_t packetNumber) {
    // Device 0 matches the fixture header's device, so these replies are accepted under every
    // policy used here.
    return E::control(SDSControlMessage(deviceID, kind, packetNumber));
}

E ack(std::uint8_t packetNumber) {
    // The tests show that number 0 acknowledges both the header frame and the first data packet.
    return control(0, Kind::acknowledgement, packetNumber);
}

// One event and the complete, ordered action list the machine must return for it.
struct Step {
    E event;
    std::vector<A> expected;
};

// All steps run against the same machine, so a wrong early step shifts every later one; the index
// in the failure message locates the first mismatch.
void expectSteps(SDSSenderStateMachine& machine, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(machine.handle(steps[i].event), steps[i].expected) << "step " << i;
    }
}

// Device 0, sample 5: 100 16-bit words in a header frame and three packets of
// 40, 40 and 20 words; 21 + 3 * 127 = 402 wire bytes.
class SDSSenderStateMachineTest : public ::testing::Test {
protected:
    SDSDumpHeaderMessage header = test::classicHeader(0, 5, 16, 100);
    std::vector<std::int32_t> words = test::sweep(100, 16);
    // Frame 0 is the 21-byte header and frames 1 to 3 are the 127-byte packets.
    std::vector<Bytes> frames = test::dumpMessages(header, words);

    // Builds a machine with no sample name and no supplemental messages.
    SDSSenderStateMachine machine(SDSSenderConfiguration configuration) const {
        return {header, words, std::nullopt, {}, configuration};
    }

    A sendFrame(std::size_t i) const { return A::send(frames[i]); }
};

// Encoding happens in the constructor, so counts and wire size are already known while idle;
// emitting end-of-file adds one 6-byte control message, 402 + 6 = 408.
TEST_F(SDSSenderStateMachineTest, EncodesEveryFrameUpFront) {
    const auto sender = machine(closedLoop());
    EXPECT_EQ(sender.frameCount(), 4);
    EXPECT_EQ(sender.totalSampleWords(), 100);
    EXPECT_EQ(sender.totalWireBytes(), 402);
    EXPECT_EQ(sender.status(), SDSSenderStatus::idle());
    EXPECT_EQ(machine(closedLoop(true)).totalWireBytes(), 408);
}

// The header is acknowledged as number 0 and the data packets are numbered 0, 1, 2, so ack(0)
// appears twice. Each ACK cancels the running timer, reports what is acknowledged so far (21
// bytes, then 21 + 127 = 148) and sends the next frame under a timer ID one higher.
TEST_F(SDSSenderStateMachineTest, ClosedLoopSendsEachFrameAfterTheLastOneIsAcknowledged) {
    auto sender = machine(closedLoop());
    expectSteps(sender, {
                            {E::start(), {sendFrame(0), A::scheduleTimeout(1, 500ms)}},
                            {ack(0), {A::cancelTimeout(1), A::progress(0, 100, 21, 402), sendFrame(1),
                                      A::scheduleTimeout(2, 500ms)}},
                            {ack(0), {A::cancelTimeout(2), A::progress(40, 100, 148, 402), sendFrame(2),
                                      A::scheduleTimeout(3, 500ms)}},
                        });
    // The third of four frames, index 2, is in flight.
    EXPECT_EQ(sender.status(), SDSSenderStatus::transmitting(3, 4));
    // completed carries 6, the sample number after 5. After completion, ACKs come back as ignored
    // controls, stale timers as ignored timeouts, and start and cancel give no actions at all.
    expectSteps(sender, {
                            {ack(1), {A::cancelTimeout(3), A::progress(80, 100, 275, 402), sendFrame(3),
                                      A::scheduleTimeout(4, 500ms)}},
                            {ack(2), {A::cancelTimeout(4), A::progress(100, 100, 402, 402), A::completed(6)}},
                            // Final: later events are ignored or do nothing.
                            {ack(2), {A::ignoredControl(SDSControlMessage(0, Kind::acknowledgement, 2))}},
                            {E::timeout(4), {A::ignoredTimeout(4)}},
                            {E::start(), {}},
                            {E::cancel(), {}},
                        });
    EXPECT_EQ(sender.status(), SDSSenderStatus::completed());
}

// Replies naming any packet other than the awaited one are reported as ignored and leave timer 1
// running, so its expiry still resends frame 0.
TEST_F(SDSSenderStateMachineTest, AReplyForAnotherFrameLeavesTheTimerRunning) {
    auto sender = machine(closedLoop());
    expectSteps(sender, {
                            {E::start(), {sendFrame(0), A::scheduleTimeout(1, 500ms)}},
                            {ack(3), {A::ignoredControl(SDSControlMessage(0, Kind::acknowledgement, 3))}},
                            {control(0, Kind::negativeAcknowledgement, 9),
                             {A::ignoredControl(SDSControlMessage(0, Kind::negativeAcknowledgement, 9))}},
                            {E::timeout(1), {sendFrame(0), A::scheduleTimeout(2, 500ms)}},
                        });
}

// Timeouts 1 and 2 resend frame 0, timeout 3 fails with the cause and the awaited number 0;
// timeout 1, arriving after timer 3 was scheduled, is stale and ignored.
TEST_F(SDSSenderStateMachineTest, RetriesAFrameUntilItsRetriesAreUsedUp) {
    auto byTimeout = machine(closedLoop());
    expectSteps(byTimeout, {
                               {E::start(), {sendFrame(0), A::scheduleTimeout(1, 500ms)}},
                               {E::timeout(1), {sendFrame(0), A::scheduleTimeout(2, 500ms)}},
                               {E::timeout(2), {sendFrame(0), A::scheduleTimeout(3, 500ms)}},
                               {E::timeout(1), {A::ignoredTimeout(1)}},
                               {E::timeout(3), {A::failed(SDSTransferFailure::retryExhausted(SDSRetryCause::timeout, 0))}},
                           });
    EXPECT_EQ(byTimeout.status(),
              SDSSenderStatus::failed(SDSTransferFailure::retryExhausted(SDSRetryCause::timeout, 0)));

    // A NAK retries too; an ACK resets the count for the next frame.
    auto byNak = machine(closedLoop());
    // Packet number 1 is frame 2, the frame awaited after two ACKs.
    const E nak1 = control(0, Kind::negativeAcknowledgement, 1);
    // Frame 0 used one resend, yet frame 2 still gets two NAK-driven resends, each cancelling the
    // running timer first; the third NAK fails with NAK as the cause and packet 1.
    expectSteps(byNak, {
                           {E::start(), {sendFrame(0), A::scheduleTimeout(1, 500ms)}},
                           {E::timeout(1), {sendFrame(0), A::scheduleTimeout(2, 500ms)}},
                           {ack(0), {A::cancelTimeout(2), A::progress(0, 100, 21, 402), sendFrame(1),
                                     A::scheduleTimeout(3, 500ms)}},
                           {ack(0), {A::cancelTimeout(3), A::progress(40, 100, 148, 402), sendFrame(2),
                                     A::scheduleTimeout(4, 500ms)}},
                           {nak1, {A::cancelTimeout(4), sendFrame(2), A::scheduleTimeout(5, 500ms)}},
                           {nak1, {A::cancelTimeout(5), sendFrame(2), A::scheduleTimeout(6, 500ms)}},
                           {nak1, {A::cancelTimeout(6),
                                   A::failed(SDSTransferFailure::retryExhausted(
                                       SDSRetryCause::negativeAcknowledgement, 1))}},
                       });
}

TEST_F(SDSSenderStateMachineTest, AWaitHoldsTheFrameAndItsExpiryCountsAsATimeout) {
    auto sender = machine(closedLoop());
    const E wait = control(0, Kind::wait, 0);
    // WAIT cancels the reply timer and schedules the 5 s WAIT timer without resending anything.
    expectSteps(sender, {
                            {E::start(), {sendFrame(0), A::scheduleTimeout(1, 500ms)}},
                            {wait, {A::cancelTimeout(1), A::scheduleTimeout(2, 5s)}},
                        });
    // Still holding the first of four frames.
    EXPECT_EQ(sender.status(), SDSSenderStatus::waiting(1, 4));
    // Each WAIT restarts the WAIT timer; its expiry resends frame 0 under the 500 ms reply timer
    // as a timeout would, and a later ACK proceeds as usual.
    expectSteps(sender, {
                            {wait, {A::cancelTimeout(2), A::scheduleTimeout(3, 5s)}},
                            {E::timeout(3), {sendFrame(0), A::scheduleTimeout(4, 500ms)}},
                            {wait, {A::cancelTimeout(4), A::scheduleTimeout(5, 5s)}},
                            {ack(0), {A::cancelTimeout(5), A::progress(0, 100, 21, 402), sendFrame(1),
                                      A::scheduleTimeout(6, 500ms)}},
                        });
    EXPECT_EQ(sender.status(), SDSSenderStatus::transmitting(2, 4));

    // Without a WAIT timeout the frame is held until the receiver speaks again.
    auto unlimited = machine(closedLoop(false, SDSDeviceMatchPolicy::exactOrBroadcastOrDeviceZero, std::nullopt));
    expectSteps(unlimited, {
                               {E::start(), {sendFrame(0), A::scheduleTimeout(1, 500ms)}},
                               {wait, {A::cancelTimeout(1)}},
                               {ack(0), {A::progress(0, 100, 21, 402), sendFrame(1), A::scheduleTimeout(2, 500ms)}},
                           });
}

// Replies are ignored in open loop: each timer expiry sends the next frame and reports progress at
// once, the last frame completes without waiting, and timeout 2 repeated after timer 3 is
// scheduled is stale.
TEST_F(SDSSenderStateMachineTest, OpenLoopSendsFramesAfterTheDelayAndCompletesAtOnceAfterTheLast) {
    auto sender = machine(openLoop());
    expectSteps(sender, {
                            {E::start(), {sendFrame(0), A::progress(0, 100, 21, 402), A::scheduleTimeout(1, 20ms)}},
                            {ack(0), {A::ignoredControl(SDSControlMessage(0, Kind::acknowledgement, 0))}},
                            {E::timeout(1), {sendFrame(1), A::progress(40, 100, 148, 402), A::scheduleTimeout(2, 20ms)}},
                            {E::timeout(2), {sendFrame(2), A::progress(80, 100, 275, 402), A::scheduleTimeout(3, 20ms)}},
                            {E::timeout(2), {A::ignoredTimeout(2)}},
                            {E::timeout(3), {sendFrame(3), A::progress(100, 100, 402, 402), A::completed(6)}},
                        });
}

TEST_F(SDSSenderStateMachineTest, ItsOwnEndOfFileClosesTheDumpWhenAsked) {
    // The sender's own end-of-file carries 2, the last data packet's number.
    const A endOfFile = A::send(test::controlMessage(0, Kind::endOfFile, 2));
    auto open = machine(openLoop(true));
    // Start and timeouts 1 and 2 send frames 0 to 2, so timer 3 sends the last frame.
    open.handle(E::start());
    open.handle(E::timeout(1));
    open.handle(E::timeout(2));
    // Progress is reported at 402 after the last frame and again at 408 after the 6-byte
    // end-of-file, before completion.
    EXPECT_EQ(open.handle(E::timeout(3)), (std::vector<A>{sendFrame(3), A::progress(100, 100, 402, 408), endOfFile,
                                                          A::progress(100, 100, 408, 408), A::completed(6)}));

    // Closed loop sends its end-of-file straight after the last ACK, without scheduling a timer
    // for it.
    auto closed = machine(closedLoop(true));
    expectSteps(closed, {{E::start(), {sendFrame(0), A::scheduleTimeout(1, 500ms)}},
                         {ack(0), {A::cancelTimeout(1), A::progress(0, 100, 21, 408), sendFrame(1),
                                   A::scheduleTimeout(2, 500ms)}},
                         {ack(0), {A::cancelTimeout(2), A::progress(40, 100, 148, 408), sendFrame(2),
                                   A::scheduleTimeout(3, 500ms)}},
                         {ack(1), {A::cancelTimeout(3), A::progress(80, 100, 275, 408), sendFrame(3),
                                   A::scheduleTimeout(4, 500ms)}},
                         {ack(2), {A::cancelTimeout(4), A::progress(100, 100, 402, 408), endOfFile,
                                   A::progress(100, 100, 408, 408), A::completed(6)}}});
}

TEST_F(SDSSenderStateMachineTest, TheReceiversEndOfFileAcknowledgesOnlyTheLastFrame) {
    // An end-of-file while the header is still awaited fails the transfer.
    auto early = machine(closedLoop(true));
    early.handle(E::start());
    EXPECT_EQ(early.handle(control(0, Kind::endOfFile, 0)),
              (std::vector<A>{A::cancelTimeout(1), A::failed(SDSTransferFailure::unexpectedEndOfFile())}));

    auto last = machine(closedLoop(true));
    last.handle(E::start());
    last.handle(ack(0));
    last.handle(ack(0));
    last.handle(ack(1));
    // End-of-file numbered 2 while the last packet is awaited acts as its ACK; no end-of-file is
    // sent, yet progress still reaches 408.
    EXPECT_EQ(last.handle(control(0, Kind::endOfFile, 2)),
              (std::vector<A>{A::cancelTimeout(4), A::progress(100, 100, 402, 408), A::progress(100, 100, 408, 408),
                              A::completed(6)}));
}

TEST_F(SDSSenderStateMachineTest, ALocalCancelTellsTheReceiverWhichFrameStopped) {
    auto idle = machine(closedLoop());
    // Idle, the cancel message carries 0 and there is no timer to cancel.
    EXPECT_EQ(idle.handle(E::cancel()), (std::vector<A>{A::send(test::controlMessage(0, Kind::cancel, 0)),
                                                        A::failed(SDSTransferFailure::localCancelled())}));
    EXPECT_EQ(idle.status(), SDSSenderStatus::failed(SDSTransferFailure::localCancelled()));

    auto waiting = machine(closedLoop());
    waiting.handle(E::start());
    waiting.handle(ack(0));
    waiting.handle(ack(0));
    // After two ACKs packet 1 is awaited under timer 3, so the timer is cancelled first and the
    // cancel message carries 1.
    EXPECT_EQ(waiting.handle(E::cancel()),
              (std::vector<A>{A::cancelTimeout(3), A::send(test::controlMessage(0, Kind::cancel, 1)),
                              A::failed(SDSTransferFailure::localCancelled())}));
    // Once failed, a further cancel produces no actions and sends no second message.
    EXPECT_EQ(waiting.handle(E::cancel()), std::vector<A>{});

    auto open = machine(openLoop());
    open.handle(E::start());
    // Open loop after start still has timer 1 pending and frame 0's number, 0, in the cancel
    // message.
    EXPECT_EQ(open.handle(E::cancel()), (std::vector<A>{A::cancelTimeout(1), A::send(test::controlMessage(0, Kind::cancel, 0)),
                                                        A::failed(SDSTransferFailure::localCancelled())}));
}

TEST_F(SDSSenderStateMachineTest, AReceiversCancelStopsTheSendWhateverPacketNumberItCarries) {
    // A receiver cancels with the number it expects next, which runs ahead
    // of the frame the sender waits on when an ACK is in flight or lost.
    const std::vector<A> remote = {A::cancelTimeout(3), A::failed(SDSTransferFailure::remoteCancelled())};
    // Numbers behind, equal to and far ahead of the awaited packet 1 all end the send the same
    // way.
    for (const std::uint8_t packetNumber : test::ByteList{1, 2, 100}) {
        auto closed = machine(closedLoop());
        closed.handle(E::start());
        closed.handle(ack(0));
        closed.handle(ack(0)); // waits on packet 1, timer 3
        EXPECT_EQ(closed.handle(control(0, Kind::cancel, packetNumber)), remote) << int{packetNumber};
        EXPECT_EQ(closed.status(), SDSSenderStatus::failed(SDSTransferFailure::remoteCancelled()));

        auto open = machine(openLoop());
        open.handle(E::start());
        open.handle(E::timeout(1));
        open.handle(E::timeout(2)); // frame 2 out, timer 3
        EXPECT_EQ(open.handle(control(0, Kind::cancel, packetNumber)), remote) << int{packetNumber};
    }

    // Not from another device, and not before the send has started.
    auto sender = machine(closedLoop(false, SDSDeviceMatchPolicy::exact));
    sender.handle(E::start());
    EXPECT_EQ(sender.handle(control(9, Kind::cancel, 0)),
              std::vector<A>{A::ignoredControl(SDSControlMessage(9, Kind::cancel, 0))});
    auto idle = machine(closedLoop());
    EXPECT_EQ(idle.handle(control(0, Kind::cancel, 0)),
              std::vector<A>{A::ignoredControl(SDSControlMessage(0, Kind::cancel, 0))});
}

TEST_F(SDSSenderStateMachineTest, TheDevicePolicyDecidesWhichRepliesCount) {
    struct Case {
        SDSDeviceMatchPolicy policy;
        std::uint8_t local;
        std::uint8_t remote;
        bool accepted;
    };
    using P = SDSDeviceMatchPolicy;
    // exact needs equal IDs; exactOrBroadcast also accepts 127 on either side but not 0;
    // exactOrBroadcastOrDeviceZero further accepts a remote 0, but a local 0 does not accept
    // another remote.
    const std::vector<Case> cases = {
        {P::exact, 5, 5, true},          {P::exact, 5, 0, false},          {P::exact, 5, 127, false},
        {P::exactOrBroadcast, 5, 127, true}, {P::exactOrBroadcast, 127, 5, true}, {P::exactOrBroadcast, 5, 0, false},
        {P::exactOrBroadcastOrDeviceZero, 5, 0, true}, {P::exactOrBroadcastOrDeviceZero, 127, 3, true},
        {P::exactOrBroadcastOrDeviceZero, 5, 6, false}, {P::exactOrBroadcastOrDeviceZero, 0, 5, false},
    };
    for (const auto& c : cases) {
        // Checks the free matching function first, then the machine built for the same local
        // device.
        EXPECT_EQ(matches(c.policy, c.local, c.remote), c.accepted)
            << textualForm(c.policy) << " " << int{c.local} << " " << int{c.remote};
        const auto deviceHeader = test::classicHeader(c.local, 5, 16, 100);
        SDSSenderStateMachine sender(deviceHeader, words, std::nullopt, {}, closedLoop(false, c.policy));
        sender.handle(E::start());
        const auto actions = sender.handle(control(c.remote, Kind::acknowledgement, 0));
        // as yields null when the action is not an IgnoredControl, so a null pointer means the ACK
        // for the header was accepted.
        EXPECT_EQ(actions.front().as<A::IgnoredControl>() == nullptr, c.accepted) << textualForm(c.policy);
    }
}

TEST_F(SDSSenderStateMachineTest, PacketNumbersWrapAfter127) {
    // 129 packets of 60 8-bit words: the 129th is number 0 again.
    const auto longHeader = test::classicHeader(0, 5, 8, 129 * 60);
    const auto longWords = test::sweep(129 * 60, 8);
    const auto longFrames = test::dumpMessages(longHeader, longWords);
    SDSSenderStateMachine sender(longHeader, longWords, std::nullopt, {}, closedLoop());
    ASSERT_EQ(sender.frameCount(), 130);
    sender.handle(E::start());
    // Acknowledges the header and sends frame 1, packet 0.
    sender.handle(ack(0));
    // Iteration p acknowledges frame p + 1 and expects frame p + 2 as the third action after
    // cancelTimeout and progress; the acknowledged numbers 0 to 127 reach frame 129.
    for (int packet = 0; packet < 128; ++packet) {
        const auto actions = sender.handle(ack(static_cast<std::uint8_t>(packet)));
        ASSERT_EQ(actions.at(2), A::send(longFrames[static_cast<std::size_t>(packet) + 2])) << packet;
    }
    // Byte 4 of the last frame is expected to be 0, the number after 127.
    EXPECT_EQ(longFrames[129][4], 0x00);
    // While the wrapped packet 0 is awaited, ack(1) is ignored and ack(0) completes.
    EXPECT_EQ(sender.handle(ack(1)).front(), A::ignoredControl(SDSControlMessage(0, Kind::acknowledgement, 1)));
    EXPECT_EQ(sender.handle(ack(0)).back(), A::completed(6));
}

TEST_F(SDSSenderStateMachineTest, FrameZeroCarriesTheHeaderTheNameAndTheSupplementalMessages) {
    const SDSSampleNameMessage name(0, 5, "Kick");
    const Bytes sps = test::spsName(5);
    // Frame 0 concatenates the encoded header, the name message and each supplemental message in
    // that order, so only frame 0 grows and the three packets stay 127 bytes each.
    SDSSenderStateMachine sender(header, words, name, std::vector<Bytes>{sps}, closedLoop());
    const Bytes expected = test::joined({header.encode(), name.encode(), sps});
    EXPECT_EQ(sender.handle(E::start()).front(), A::send(expected));
    EXPECT_EQ(sender.totalWireBytes(), static_cast<std::int64_t>(expected.size()) + 3 * 127);
}

TEST_F(SDSSenderStateMachineTest, TheLastSampleNumberIsFollowedByZero) {
    // Sample 16383 with no words gives one 21-byte frame; open loop completes at once and the
    // completion value is 0, not 16384.
    const auto lastSlot = test::classicHeader(0, 16383, 16, 0);
    SDSSenderStateMachine sender(lastSlot, {}, std::nullopt, {}, openLoop());
    EXPECT_EQ(sender.handle(E::start()),
              (std::vector<A>{A::send(lastSlot.encode()), A::progress(0, 0, 21, 21), A::completed(0)}));
}

TEST_F(SDSSenderStateMachineTest, BuildingChecksItsInputsInOrder) {
    struct Case {
        const char* name;
        std::function<void()> build;
        SDSError expected;
    };
    const auto config = closedLoop();
    // Each case breaks one input; the second case breaks both the name's device and sample, so the
    // device error must come first.
    const std::vector<Case> cases = {
        {"too few words", [&] { SDSSenderStateMachine(header, std::span(words).first(99), std::nullopt, {}, config); },
         SDSError::sampleCountMismatch(100, 99)},
        {"name for another device",
         [&] { SDSSenderStateMachine(test::classicHeader(4, 5, 16, 100), words, SDSSampleNameMessage(3, 9, "K"), {}, config); },
         SDSError::inconsistentDeviceID(4, 3)},
        {"name for another sample",
         [&] { SDSSenderStateMachine(header, words, SDSSampleNameMessage(0, 9, "K"), {}, config); },
         SDSError::inconsistentSampleNumber(5, 9)},
        {"empty supplemental message",
         [&] { SDSSenderStateMachine(header, words, std::nullopt, std::vector<Bytes>{Bytes{}}, config); },
         SDSError::invalidFraming()},
        {"supplemental message without its end",
         [&] { SDSSenderStateMachine(header, words, std::nullopt, std::vector<Bytes>{test::hex("F0 00 01")}, config); },
         SDSError::invalidFraming()},
        {"word outside the bits",
         [&] {
             auto loud = words;
             // 32768 is one past 32767, the largest signed 16-bit value.
             loud[50] = 32768;
             SDSSenderStateMachine(header, loud, std::nullopt, {}, config);
         },
         SDSError::signedSampleOutOfRange(32768, 16)},
    };
    for (const auto& c : cases) {
        // sdsErrorOf runs the build and yields the SDSError it raised, compared with the expected
        // kind and values.
        EXPECT_EQ(sdsErrorOf(c.build), c.expected) << c.name;
    }
}

TEST_F(SDSSenderStateMachineTest, ADumpFromAFileIsSentWithItsMessagesUnchanged) {
    const Bytes endOfFile = test::controlMessage(0, Kind::endOfFile, 2);
    const Bytes sps = test::spsName(5);
    // The file holds a supplemental message, the four dump frames and an end-of-file; its first
    // decoded transfer is sent below.
    auto messages = frames;
    messages.insert(messages.begin(), sps);
    messages.push_back(endOfFile);
    const SDSFileTransfer transfer = SDSFileTransferCodec::transfers(messages).value().at(0);

    // Rendered open loop, the sends give back the file.
    SDSSenderStateMachine open(transfer, openLoop(true));
    EXPECT_EQ(open.totalWireBytes(), transfer.wireByteCount());
    Bytes rendered;
    std::vector<E> events = {E::start(), E::timeout(1), E::timeout(2), E::timeout(3)};
    for (const auto& event : events) {
        for (const auto& action : open.handle(event)) {
            if (const auto* send = action.as<A::Send>()) {
                rendered.insert(rendered.end(), send->bytes.begin(), send->bytes.end());
            }
        }
    }
    EXPECT_EQ(rendered, test::joined(messages));
    EXPECT_EQ(open.status(), SDSSenderStatus::completed());

    // Closed loop: the file's own closing messages follow the last ACK.
    SDSSenderStateMachine closed(transfer, closedLoop());
    closed.handle(E::start());
    closed.handle(ack(0));
    closed.handle(ack(0));
    closed.handle(ack(1));
    // Supplemental message, header, three packets and end-of-file; the last ACK reports progress 6
    // bytes short of the total.
    const std::int64_t total = 13 + 21 + 3 * 127 + 6;
    EXPECT_EQ(closed.handle(ack(2)),
              (std::vector<A>{A::cancelTimeout(4), A::progress(100, 100, total - 6, total), A::send(endOfFile),
                              A::progress(100, 100, total, total), A::completed(6)}));
}

TEST_F(SDSSenderStateMachineTest, AStoredPacketThatDoesNotDecodeIsAcknowledgedAsNumberZero) {
    // Stored packets are sent as stored, including one with a bad checksum; that packet is
    // expected to be acknowledged as number 0, so ack(1) is ignored and ack(0) advances progress
    // to 80 words and 275 bytes.
    SDSFileTransfer transfer{header, {header.encode()}, {frames[1], test::withBadChecksum(frames[2]), frames[3]}, {},
                             {40, 40, 20}};
    SDSSenderStateMachine sender(transfer, closedLoop());
    sender.handle(E::start());
    sender.handle(ack(0));
    sender.handle(ack(0)); // the damaged packet is out
    EXPECT_EQ(sender.handle(ack(1)).front(), A::ignoredControl(SDSControlMessage(0, Kind::acknowledgement, 1)));
    EXPECT_EQ(sender.handle(ack(0)).at(1), A::progress(80, 100, 275, 402));
}

} // namespace
} // namespace q7
