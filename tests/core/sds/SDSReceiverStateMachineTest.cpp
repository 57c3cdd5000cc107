/*
 * Drives the receiver state machine one event at a time and compares the returned actions exactly,
 * in order. The fixture holds a 100-word 16-bit dump for device 0, sample 5, already cut into
 * packets, plus one handshake and one open-loop receiver. In these traces timer IDs count up by
 * one per schedule, and each message that moves a dump on cancels the running timer first, so
 * after the header and n packets the live timer is n + 1. Some tests reset a machine, as a receive
 * session does after each dump.
 */
#include "core/sds/SDSError.hpp"
#include "core/sds/SDSReceiverStateMachine.hpp"
#include "core/sds/SDSSampleNameMessage.hpp"

#include "core/sds/SDSTestSupport.hpp"
#include "core/sds/SDSTransferTestSupport.hpp"
#include "support/ExpectError.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <vector>

namespace q7 {
namespace {

using namespace std::chrono_literals;
using A = SDSReceiverAction;
using E = SDSReceiverEvent;
using Kind = SDSControlKind;
using test::acknowledgement;
using test::controlMessage;
using test::negativeAcknowledgement;

// 2^24 words, the default limit in configuration().
constexpr std::int64_t maximumWords = 16'777'216;

// Arguments in constructor order: mode, device ID, matching policy, 2 retries, a 5 s timeout,
// whether to send an end-of-file, and the word limit.
SDSReceiverConfiguration configuration(SDSTransferMode mode, std::uint8_t deviceID = 0,
                                       SDSDeviceMatchPolicy policy = SDSDeviceMatchPolicy::exactOrBroadcast,
                                       bool emitEndOfFile = false, std::int64_t maximumSampleWords = maximumWords) {
    return {mode, deviceID, policy, 2, 5s, emitEndOfFile, maximumSampleWords};
}

struct Step {
    Bytes message;
    std::vector<A> expected;
};

// Feeds the messages to one machine in turn, so state carries from step to step; a mismatch names
// its step index.
void expectSteps(SDSReceiverStateMachine& machine, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(machine.handle(E::message(steps[i].message)), steps[i].expected) << "step " << i;
    }
}

// Device 0, sample 5: 100 16-bit words in three packets of 40, 40 and 20.
class SDSReceiverStateMachineTest : public ::testing::Test {
protected:
    // Sample 5, so a completed dump reports 6 as the next sample number.
    SDSDumpHeaderMessage header = test::classicHeader(0, 5, 16, 100);
    std::vector<std::int32_t> words = test::sweep(100, 16);
    std::vector<Bytes> packets = test::packetMessages(0, words, 16);
    SDSReceiverStateMachine closed{configuration(SDSTransferMode::handshake)};
    SDSReceiverStateMachine open{configuration(SDSTransferMode::openLoop)};

    std::vector<std::int32_t> wordsUpTo(std::size_t count) const {
        return {words.begin(), words.begin() + static_cast<std::ptrdiff_t>(count)};
    }

    // The header and the first `count` packets, as a closed-loop receiver takes them.
    void receiveUpTo(SDSReceiverStateMachine& machine, std::size_t count) const {
        // The returned actions are dropped; only the machine's state and its timer count move on.
        machine.handle(E::message(header.encode()));
        for (std::size_t i = 0; i < count; ++i) {
            machine.handle(E::message(packets[i]));
        }
    }
};

// The header and packet 0 are both acknowledged with number 0. The status gives words held, words
// declared and the next packet number expected. Completed carries all 100 words and the next
// sample number, 6, and no timer follows the last packet.
TEST_F(SDSReceiverStateMachineTest, ClosedLoopAcknowledgesTheHeaderAndEveryPacket) {
    expectSteps(closed, {
                            {header.encode(), {A::acceptedHeader(header), A::send(acknowledgement(0, 0)),
                                               A::scheduleTimeout(1, 5s)}},
                            {packets[0], {A::cancelTimeout(1), A::acceptedPacket(0, 40, 100),
                                          A::send(acknowledgement(0, 0)), A::scheduleTimeout(2, 5s)}},
                            {packets[1], {A::cancelTimeout(2), A::acceptedPacket(1, 80, 100),
                                          A::send(acknowledgement(0, 1)), A::scheduleTimeout(3, 5s)}},
                        });
    EXPECT_EQ(closed.status(), SDSReceiverStatus::receiving(80, 100, 2));
    // The last packet has 20 valid words and 20 padding words.
    expectSteps(closed, {{packets[2], {A::cancelTimeout(3), A::acceptedPacket(2, 100, 100),
                                       A::send(acknowledgement(0, 2)), A::completed(words, 6)}}});
    EXPECT_EQ(closed.status(), SDSReceiverStatus::completed());
}

TEST_F(SDSReceiverStateMachineTest, OpenLoopOnlyListens) {
    // The same trace without any send: timers still guard each gap, but nothing is acknowledged.
    expectSteps(open, {
                          {header.encode(), {A::acceptedHeader(header), A::scheduleTimeout(1, 5s)}},
                          {packets[0], {A::cancelTimeout(1), A::acceptedPacket(0, 40, 100), A::scheduleTimeout(2, 5s)}},
                          {packets[1], {A::cancelTimeout(2), A::acceptedPacket(1, 80, 100), A::scheduleTimeout(3, 5s)}},
                          {packets[2], {A::cancelTimeout(3), A::acceptedPacket(2, 100, 100), A::completed(words, 6)}},
                      });
}

// A header declaring 0 words completes on its own: no timer is armed, the end-of-file is numbered
// 0, and sample 16383 reports 0 as its next sample, wrapping past the largest sample number.
TEST_F(SDSReceiverStateMachineTest, AnEmptySampleCompletesWithItsHeader) {
    const auto empty = test::classicHeader(0, 16383, 16, 0);
    SDSReceiverStateMachine withEndOfFile{
        configuration(SDSTransferMode::handshake, 0, SDSDeviceMatchPolicy::exactOrBroadcast, true)};
    EXPECT_EQ(withEndOfFile.handle(E::message(empty.encode())),
              (std::vector<A>{A::acceptedHeader(empty), A::send(acknowledgement(0, 0)),
                              A::send(controlMessage(0, Kind::endOfFile, 0)), A::completed({}, 0)}));
}

// The end-of-file goes after the last ACK and carries that packet's number, 2.
TEST_F(SDSReceiverStateMachineTest, ItsOwnEndOfFileFollowsTheLastAcknowledgementWhenAsked) {
    SDSReceiverStateMachine receiver{
        configuration(SDSTransferMode::handshake, 0, SDSDeviceMatchPolicy::exactOrBroadcast, true)};
    receiveUpTo(receiver, 2);
    EXPECT_EQ(receiver.handle(E::message(packets[2])),
              (std::vector<A>{A::cancelTimeout(3), A::acceptedPacket(2, 100, 100), A::send(acknowledgement(0, 2)),
                              A::send(controlMessage(0, Kind::endOfFile, 2)), A::completed(words, 6)}));
}

// A header for device 127 is taken by a device-5 receiver under the default exactOrBroadcast
// policy and acknowledged to device 127; the exact policy ignores it and stays idle.
TEST_F(SDSReceiverStateMachineTest, TheDevicePolicyDecidesWhichHeadersAreTaken) {
    const auto broadcast = test::classicHeader(127, 5, 16, 100);
    SDSReceiverStateMachine lenient{configuration(SDSTransferMode::handshake, 5)};
    EXPECT_EQ(lenient.handle(E::message(broadcast.encode())),
              (std::vector<A>{A::acceptedHeader(broadcast), A::send(acknowledgement(127, 0)), A::scheduleTimeout(1, 5s)}));

    SDSReceiverStateMachine strict{configuration(SDSTransferMode::handshake, 5, SDSDeviceMatchPolicy::exact)};
    EXPECT_EQ(strict.handle(E::message(broadcast.encode())), std::vector<A>{A::ignoredMessage(broadcast.encode())});
    EXPECT_EQ(strict.status(), SDSReceiverStatus::idle());
}

// With 2 retries: the bad packet 1 costs one NAK, packet 2 arriving early costs the second while
// still asking for 1, and the third problem fails the dump, naming packet 1. Once failed, even a
// good packet 1 is ignored.
TEST_F(SDSReceiverStateMachineTest, ABadPacketIsAskedForAgainUntilTheRetriesAreUsedUp) {
    receiveUpTo(closed, 1);
    const Bytes bad = test::withBadChecksum(packets[1]);
    expectSteps(closed, {
                            {bad, {A::cancelTimeout(2), A::send(negativeAcknowledgement(0, 1)), A::scheduleTimeout(3, 5s)}},
                            {packets[2], {A::cancelTimeout(3), A::send(negativeAcknowledgement(0, 1)),
                                          A::scheduleTimeout(4, 5s)}},
                            {bad, {A::cancelTimeout(4), A::failed(SDSTransferFailure::retryExhausted(
                                                            SDSRetryCause::invalidPacket, 1))}},
                            {packets[1], {A::ignoredMessage(packets[1])}},
                        });

    // An accepted packet starts the count again.
    SDSReceiverStateMachine receiver{configuration(SDSTransferMode::handshake)};
    // Two bad copies of packet 0 use both retries, yet the second bad copy of packet 1 still gets
    // a NAK because accepting packet 0 reset the count. Index 1 skips the cancelTimeout that comes
    // first.
    receiveUpTo(receiver, 0);
    receiver.handle(E::message(test::withBadChecksum(packets[0])));
    receiver.handle(E::message(test::withBadChecksum(packets[0])));
    receiver.handle(E::message(packets[0]));
    receiver.handle(E::message(test::withBadChecksum(packets[1])));
    EXPECT_EQ(receiver.handle(E::message(test::withBadChecksum(packets[1]))).at(1),
              A::send(negativeAcknowledgement(0, 1)));
}

TEST_F(SDSReceiverStateMachineTest, ARepeatOfTheLastAcceptedPacketIsAcknowledgedAgain) {
    // The sender repeats packet 0 because our ACK was lost: answer it with
    // its ACK, keep the words once and do not count a retry.
    receiveUpTo(closed, 1);
    // Three repeats, more than the 2 retries allowed, each get an ACK and leave the status at 40
    // words with packet 1 expected.
    expectSteps(closed, {
                            {packets[0], {A::cancelTimeout(2), A::send(acknowledgement(0, 0)), A::scheduleTimeout(3, 5s)}},
                            {packets[0], {A::cancelTimeout(3), A::send(acknowledgement(0, 0)), A::scheduleTimeout(4, 5s)}},
                            {packets[0], {A::cancelTimeout(4), A::send(acknowledgement(0, 0)), A::scheduleTimeout(5, 5s)}},
                        });
    EXPECT_EQ(closed.status(), SDSReceiverStatus::receiving(40, 100, 1));
    expectSteps(closed, {
                            {packets[1], {A::cancelTimeout(5), A::acceptedPacket(1, 80, 100),
                                          A::send(acknowledgement(0, 1)), A::scheduleTimeout(6, 5s)}},
                            {packets[2], {A::cancelTimeout(6), A::acceptedPacket(2, 100, 100),
                                          A::send(acknowledgement(0, 2)), A::completed(words, 6)}},
                        });

    // An older packet than the last is still out of order.
    SDSReceiverStateMachine receiver{configuration(SDSTransferMode::handshake)};
    receiveUpTo(receiver, 2);
    // After packets 0 and 1, a copy of packet 0 gets a NAK asking for packet 2.
    EXPECT_EQ(receiver.handle(E::message(packets[0])),
              (std::vector<A>{A::cancelTimeout(3), A::send(negativeAcknowledgement(0, 2)), A::scheduleTimeout(4, 5s)}));
}

// Only the final packet's ACK outlives the dump: packet 2 is acknowledged again with no other
// action even after the reset, while packet 1 is ignored.
TEST_F(SDSReceiverStateMachineTest, ARepeatOfTheFinalPacketIsAcknowledgedAfterTheDumpWasHandedOn) {
    receiveUpTo(closed, 3);
    const std::vector<A> again = {A::send(acknowledgement(0, 2))};
    EXPECT_EQ(closed.handle(E::message(packets[2])), again);
    EXPECT_EQ(closed.status(), SDSReceiverStatus::completed());
    closed.reset(); // what a session does with a completed dump
    EXPECT_EQ(closed.handle(E::message(packets[2])), again);
    EXPECT_EQ(closed.status(), SDSReceiverStatus::idle());
    EXPECT_EQ(closed.handle(E::message(packets[1])), std::vector<A>{A::ignoredMessage(packets[1])});
}

// Before any packet a repeated header only restarts the timer with a fresh ACK; once 40 words are
// held it discards them and starts the dump over, cancelling timer 3, the one packet 0 armed.
TEST_F(SDSReceiverStateMachineTest, ARepeatedHeaderIsAcknowledgedAgainOnlyWhileNoWordIsHeld) {
    closed.handle(E::message(header.encode()));
    EXPECT_EQ(closed.handle(E::message(header.encode())),
              (std::vector<A>{A::cancelTimeout(1), A::send(acknowledgement(0, 0)), A::scheduleTimeout(2, 5s)}));
    closed.handle(E::message(packets[0]));
    EXPECT_EQ(closed.handle(E::message(header.encode())),
              (std::vector<A>{A::cancelTimeout(3), A::discardedIncompleteTransfer(40, 100), A::acceptedHeader(header),
                              A::send(acknowledgement(0, 0)), A::scheduleTimeout(4, 5s)}));
}

TEST_F(SDSReceiverStateMachineTest, AfterAResetEveryHeaderStartsADump) {
    // Reset before any packet arrived: the same header again is a new dump, not a repeat.
    closed.handle(E::message(header.encode()));
    closed.reset();
    // Timer IDs carry on across the reset: the new dump's first timer is 2.
    EXPECT_EQ(closed.handle(E::message(header.encode())),
              (std::vector<A>{A::acceptedHeader(header), A::send(acknowledgement(0, 0)), A::scheduleTimeout(2, 5s)}));
    EXPECT_EQ(closed.status(), SDSReceiverStatus::receiving(0, 100, 0));

    // An empty dump completes at once. Its header again is a repeat until the reset.
    const SDSDumpHeaderMessage empty = test::classicHeader(0, 6, 16, 0);
    // 7 is the next sample after sample 6; a repeat of this header before the reset gets only its
    // ACK.
    const std::vector<A> emptyDump = {A::acceptedHeader(empty), A::send(acknowledgement(0, 0)), A::completed({}, 7)};
    SDSReceiverStateMachine receiver{configuration(SDSTransferMode::handshake)};
    EXPECT_EQ(receiver.handle(E::message(empty.encode())), emptyDump);
    EXPECT_EQ(receiver.handle(E::message(empty.encode())), std::vector<A>{A::send(acknowledgement(0, 0))});
    receiver.reset();
    EXPECT_EQ(receiver.handle(E::message(empty.encode())), emptyDump);
}

// The open-loop receiver sends no NAK: a bad checksum, a repeat of packet 0 (1 expected, 0
// received) and a silent timeout each fail the dump at once. The mismatch gives the packet's true
// checksum, then the byte with its low bit flipped.
TEST_F(SDSReceiverStateMachineTest, OpenLoopFailsAtOnce) {
    receiveUpTo(open, 1);
    const std::uint8_t sum = packets[1][125];
    const auto mismatch = SDSError::checksumMismatch(sum, static_cast<std::uint8_t>(sum ^ 1));
    EXPECT_EQ(open.handle(E::message(test::withBadChecksum(packets[1]))),
              (std::vector<A>{A::cancelTimeout(2), A::failed(SDSTransferFailure::protocolError(mismatch))}));

    SDSReceiverStateMachine repeated{configuration(SDSTransferMode::openLoop)};
    receiveUpTo(repeated, 1);
    EXPECT_EQ(repeated.handle(E::message(packets[0])),
              (std::vector<A>{A::cancelTimeout(2), A::failed(SDSTransferFailure::protocolError(
                                                       SDSError::unexpectedPacketNumber(1, 0)))}));

    SDSReceiverStateMachine silent{configuration(SDSTransferMode::openLoop)};
    receiveUpTo(silent, 1);
    EXPECT_EQ(silent.handle(E::timeout(2)),
              std::vector<A>{A::failed(SDSTransferFailure::retryExhausted(SDSRetryCause::timeout, 1))});
}

// Only the live timer counts: ID 7 was never armed, and ID 1 is stale once 2 replaced it. Each
// timeout sends a NAK for packet 0, still awaited, until the third fails the dump.
TEST_F(SDSReceiverStateMachineTest, APacketTimeoutIsAnsweredWithANakUntilTheRetriesAreUsedUp) {
    receiveUpTo(closed, 0);
    EXPECT_EQ(closed.handle(E::timeout(7)), std::vector<A>{A::ignoredTimeout(7)});
    EXPECT_EQ(closed.handle(E::timeout(1)),
              (std::vector<A>{A::send(negativeAcknowledgement(0, 0)), A::scheduleTimeout(2, 5s)}));
    EXPECT_EQ(closed.handle(E::timeout(1)), std::vector<A>{A::ignoredTimeout(1)});
    EXPECT_EQ(closed.handle(E::timeout(2)),
              (std::vector<A>{A::send(negativeAcknowledgement(0, 0)), A::scheduleTimeout(3, 5s)}));
    EXPECT_EQ(closed.handle(E::timeout(3)),
              std::vector<A>{A::failed(SDSTransferFailure::retryExhausted(SDSRetryCause::timeout, 0))});
}

TEST_F(SDSReceiverStateMachineTest, HandlesTheSendersControlMessages) {
    receiveUpTo(closed, 1);
    // WAIT restarts the timer and reports its packet number; ACK, NAK and a cancel for device 9
    // are ignored; an end-of-file before the last packet fails the dump.
    expectSteps(closed, {
                            {controlMessage(0, Kind::wait, 1), {A::cancelTimeout(2), A::scheduleTimeout(3, 5s), A::waiting(1)}},
                            {acknowledgement(0, 1), {A::ignoredMessage(acknowledgement(0, 1))}},
                            {negativeAcknowledgement(0, 1), {A::ignoredMessage(negativeAcknowledgement(0, 1))}},
                            {controlMessage(9, Kind::cancel, 1), {A::ignoredMessage(controlMessage(9, Kind::cancel, 1))}},
                            {controlMessage(0, Kind::endOfFile, 1),
                             {A::cancelTimeout(3), A::failed(SDSTransferFailure::unexpectedEndOfFile())}},
                        });

    SDSReceiverStateMachine cancelled{configuration(SDSTransferMode::handshake)};
    receiveUpTo(cancelled, 1);
    // A cancel for this device stops the dump whatever packet number it carries, here 42; once
    // failed, a further cancel is ignored.
    EXPECT_EQ(cancelled.handle(E::message(controlMessage(0, Kind::cancel, 42))),
              (std::vector<A>{A::cancelTimeout(2), A::failed(SDSTransferFailure::remoteCancelled())}));
    // No dump running: nothing to control.
    EXPECT_EQ(cancelled.handle(E::message(controlMessage(0, Kind::cancel, 1))),
              std::vector<A>{A::ignoredMessage(controlMessage(0, Kind::cancel, 1))});
}

TEST_F(SDSReceiverStateMachineTest, ALocalCancelStopsAReceiveAndTellsAClosedLoopSender) {
    // With nothing running a cancel yields no action at all, not even an ignored one. In handshake
    // mode the cancel sent out carries the next packet number expected, 1; open loop sends
    // nothing.
    EXPECT_EQ(closed.handle(E::cancel()), std::vector<A>{});
    receiveUpTo(closed, 1);
    EXPECT_EQ(closed.handle(E::cancel()),
              (std::vector<A>{A::cancelTimeout(2), A::send(controlMessage(0, Kind::cancel, 1)),
                              A::failed(SDSTransferFailure::localCancelled())}));
    EXPECT_EQ(closed.status(), SDSReceiverStatus::failed(SDSTransferFailure::localCancelled()));
    // A failed receive forgets its acknowledgements.
    EXPECT_EQ(closed.handle(E::message(packets[0])), std::vector<A>{A::ignoredMessage(packets[0])});

    receiveUpTo(open, 1);
    EXPECT_EQ(open.handle(E::cancel()),
              (std::vector<A>{A::cancelTimeout(2), A::failed(SDSTransferFailure::localCancelled())}));
}

TEST_F(SDSReceiverStateMachineTest, ANewHeaderReplacesAnUnfinishedDump) {
    const auto eightBit = test::classicHeader(0, 1, 8, 100);
    const auto eightBitWords = test::sweep(100, 8);
    const auto eightBitPackets = test::packetMessages(0, eightBitWords, 8);
    // An 8-bit packet holds 60 words, so 60 of 100 are discarded when the new header is taken.
    closed.handle(E::message(eightBit.encode()));
    closed.handle(E::message(eightBitPackets[0]));
    EXPECT_EQ(closed.handle(E::message(header.encode())),
              (std::vector<A>{A::cancelTimeout(2), A::discardedIncompleteTransfer(60, 100), A::acceptedHeader(header),
                              A::send(acknowledgement(0, 0)), A::scheduleTimeout(3, 5s)}));
    EXPECT_EQ(closed.status(), SDSReceiverStatus::receiving(0, 100, 0));
}

TEST_F(SDSReceiverStateMachineTest, RefusesAHeaderLargerThanTheLimit) {
    // 51 frames in 2 channels make 102 words, one over the limit of 101; the error gives the limit
    // first. Nothing is cancelled because the receiver was idle.
    const auto tooLarge = test::extendedHeader(0, 0, 16, 51, 2);
    SDSReceiverStateMachine receiver{
        configuration(SDSTransferMode::handshake, 0, SDSDeviceMatchPolicy::exactOrBroadcast, false, 101)};
    EXPECT_EQ(receiver.handle(E::message(tooLarge.encode())),
              std::vector<A>{A::failed(SDSTransferFailure::protocolError(SDSError::sampleTooLarge(101, 102)))});
    // The failed receiver takes the next header.
    EXPECT_EQ(receiver.handle(E::message(header.encode())).front(), A::acceptedHeader(header));
}

TEST_F(SDSReceiverStateMachineTest, AHeaderWhoseWordsCannotBeHeldFailsThatDump) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer ends the process on a failed allocation instead of throwing";
#else
    // With the address space capped, 127 channels of 2^35 - 1 words (17 TB)
    // cannot be reserved whatever the system's overcommit setting.
    const std::uint64_t declared = 127 * 0x7FFFFFFFFULL;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit capped = saved;
    capped.rlim_cur = std::min<rlim_t>(saved.rlim_max, rlim_t{1} << 40);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
    SDSReceiverStateMachine receiver{configuration(SDSTransferMode::handshake, 0, SDSDeviceMatchPolicy::exactOrBroadcast,
                                                   false, std::numeric_limits<std::int64_t>::max())};
    const auto actions = receiver.handle(E::message(test::extendedHeader(0, 0, 28, 0x7FFFFFFFFULL, 127).encode()));
    setrlimit(RLIMIT_AS, &saved);
    EXPECT_EQ(actions, std::vector<A>{A::failed(SDSTransferFailure::insufficientMemory(declared))});
    EXPECT_EQ(receiver.handle(E::message(header.encode())).front(), A::acceptedHeader(header));
#endif
}

// 129 packets of 60 8-bit words. The first 128 are numbered 0 to 127; after them the next number
// expected wraps to 0, and the 129th packet, numbered 0, completes the dump with next sample 2.
TEST_F(SDSReceiverStateMachineTest, PacketNumbersWrapAfter127) {
    const auto longHeader = test::classicHeader(0, 1, 8, 129 * 60);
    const auto longWords = test::sweep(129 * 60, 8);
    const auto longPackets = test::packetMessages(0, longWords, 8);
    closed.handle(E::message(longHeader.encode()));
    for (std::size_t i = 0; i < 128; ++i) {
        ASSERT_EQ(closed.handle(E::message(longPackets[i])).at(1).as<A::AcceptedPacket>()->packetNumber, i);
    }
    EXPECT_EQ(closed.status(), SDSReceiverStatus::receiving(128 * 60, 129 * 60, 0));
    const auto last = closed.handle(E::message(longPackets[128]));
    EXPECT_EQ(last.back(), A::completed(longWords, 2));
}

// A name for device 0 is reported both idle and mid-dump, leaving the dump untouched; a name for
// device 3 is ignored.
TEST_F(SDSReceiverStateMachineTest, ReportsSampleNamesForItsDeviceInEveryPhase) {
    const Bytes name = SDSSampleNameMessage(0, 5, "Kick").encode();
    const Bytes otherName = SDSSampleNameMessage(3, 5, "Kick").encode();
    const A reported = A::receivedSampleName(SDSSampleNameMessage(0, 5, "Kick"));
    EXPECT_EQ(closed.handle(E::message(name)), std::vector<A>{reported});
    EXPECT_EQ(closed.handle(E::message(otherName)), std::vector<A>{A::ignoredMessage(otherName)});
    receiveUpTo(closed, 1);
    EXPECT_EQ(closed.handle(E::message(name)), std::vector<A>{reported});
    EXPECT_EQ(closed.status(), SDSReceiverStatus::receiving(40, 100, 1));
}

// Messages of other kinds, requests and unterminated ones are ignored, as is a packet with no dump
// running. SDS messages of the wrong length fail even from idle, each error giving the length that
// kind needs, then the length received; a fresh receiver per case shows a failed one still takes
// the next header.
TEST_F(SDSReceiverStateMachineTest, IgnoresWhatIsNotForItAndFailsOnMalformedSDS) {
    const std::vector<Bytes> ignored = {
        test::hex("F0 00 20 3C 02 00 52 01 F7"), // an Elektron message
        test::hex("F0 7E 00 F7"),
        test::hex("F0 7E 00 06 01 F7"),          // identity request
        test::hex("F0 7E 00 05 04 00 05 F7"),    // sample-name request
        test::hex("F0 7F 00 01 00 F7"),          // real-time universal
        test::hex("F0 7E 00 01 00"),             // no end
    };
    for (const Bytes& message : ignored) {
        EXPECT_EQ(closed.handle(E::message(message)), std::vector<A>{A::ignoredMessage(message)});
    }
    EXPECT_EQ(closed.handle(E::message(packets[0])), std::vector<A>{A::ignoredMessage(packets[0])}); // no dump yet
    EXPECT_EQ(closed.status(), SDSReceiverStatus::idle());

    const std::vector<std::pair<Bytes, SDSError>> malformed = {
        {test::hex("F0 7E 00 7F 00 00 F7"), SDSError::invalidMessageLength(6, 7)},
        {test::hex("F0 7E 00 01 00 F7"), SDSError::invalidMessageLength(21, 6)},
        {test::hex("F0 7E 00 05 05 00 F7"), SDSError::invalidMessageLength(34, 7)},
        {test::hex("F0 7E 00 05 03 00 F7"), SDSError::invalidMessageLength(10, 7)},
    };
    for (const auto& [message, error] : malformed) {
        SDSReceiverStateMachine receiver{configuration(SDSTransferMode::handshake)};
        EXPECT_EQ(receiver.handle(E::message(message)),
                  std::vector<A>{A::failed(SDSTransferFailure::protocolError(error))});
        EXPECT_EQ(receiver.handle(E::message(header.encode())).front(), A::acceptedHeader(header));
    }

    // While receiving, the running packet timer is cancelled first.
    receiveUpTo(closed, 1);
    EXPECT_EQ(closed.handle(E::message(test::hex("F0 7E 00 7C 80 F7"))),
              (std::vector<A>{A::cancelTimeout(2), A::failed(SDSTransferFailure::protocolError(
                                                       SDSError::valueOutOfRange("packetNumber", 0x80, 127)))}));
}

// A device above 127 throws; negative retry and word-limit values become 0, and an absent timeout
// is accepted.
TEST(SDSReceiverConfiguration, ChecksTheDeviceIDAndFloorsTheCounts) {
    EXPECT_THROWS_ERROR(SDSReceiverConfiguration(SDSTransferMode::handshake, 128, SDSDeviceMatchPolicy::exact, 2, 5s,
                                                 false, 10),
                        SDSError::valueOutOfRange("deviceID", 128, 127));
    const SDSReceiverConfiguration floored(SDSTransferMode::openLoop, 127, SDSDeviceMatchPolicy::exact, -3,
                                           std::nullopt, true, -1);
    EXPECT_EQ(floored.maximumRetries(), 0);
    EXPECT_EQ(floored.maximumSampleWords(), 0);
}

} // namespace
} // namespace q7
