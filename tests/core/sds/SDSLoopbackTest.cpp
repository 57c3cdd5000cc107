// Runs an SDS sender machine against an SDS receiver machine in memory: each
// one's sends are delivered to the other after a short wire delay, timers fire
// on a fake clock, and faults are injected on the wire or by either user.
#include "core/sds/SDSReceiverStateMachine.hpp"
#include "core/sds/SDSSenderStateMachine.hpp"
#include "core/sysex/SysExFileCodec.hpp"
#include "core/base/TextualForm.hpp"

#include "core/sds/SDSTransferTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace q7 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::nanoseconds;

// The wire faults each strike once: the first matching packet or ACK sets wireFaultDone_, so any
// resend passes untouched. Only the handshake scenarios use the ACK and WAIT faults, since an
// open-loop receiver sends no ACKs.
enum class Fault {
    none,
    corruptedPacket,            // packet 1 arrives with a bad checksum
    droppedPacket,              // packet 1 is lost
    // The first ACK numbered 0 to go out is lost, which is the receiver's reply to the header.
    droppedHeaderAcknowledgement,
    droppedAcknowledgement,     // the ACK of packet 1 is lost
    // The ACK the receiver sends while its status already reads completed is lost, that is the ACK
    // of the last packet.
    droppedFinalAcknowledgement,
    wait,                       // the ACK of packet 1 comes 2 s late, after a WAIT
    senderCancel,               // the sending user stops once packet 1 is out
    receiverCancel,             // the receiving user stops once packet 1 is in
    // The ACK of packet 1 is lost as in droppedAcknowledgement, and the receiving user also stops
    // once packet 1 is in.
    receiverCancelAfterLostAcknowledgement,
};

// Gives the suffix of each generated test name; the final return is reached only by a value
// outside the listed enumerators.
std::string name(Fault fault) {
    switch (fault) {
    case Fault::none: return "none";
    case Fault::corruptedPacket: return "corruptedPacket";
    case Fault::droppedPacket: return "droppedPacket";
    case Fault::droppedHeaderAcknowledgement: return "droppedHeaderAcknowledgement";
    case Fault::droppedAcknowledgement: return "droppedAcknowledgement";
    case Fault::droppedFinalAcknowledgement: return "droppedFinalAcknowledgement";
    case Fault::wait: return "wait";
    case Fault::senderCancel: return "senderCancel";
    case Fault::receiverCancel: return "receiverCancel";
    case Fault::receiverCancelAfterLostAcknowledgement: return "receiverCancelAfterLostAcknowledgement";
    }
    return {};
}

// Picks the machine a queued item goes to and the set of armed timers it is kept in.
enum class Side { sender, receiver };

// What each side reported, as its driver or session would pass it on.
struct Outcome {
    // Holds the nextSamplePosition of the sender's Completed action; stays empty if the sender
    // never completes, and perform flags a second completion.
    std::optional<std::uint16_t> senderCompleted;
    std::vector<SDSTransferFailure> senderFailures;
    // One entry per receiver Completed action; when the dump arrives whole the test expects
    // exactly one, equal to the words sent.
    std::vector<std::vector<std::int32_t>> receivedSamples;
    std::vector<SDSTransferFailure> receiverFailures;
};

// Owns both machines and the fake wire between them. Every delivery goes through pending_, so the
// machines never call each other directly: each batch of actions is performed in full before the
// next queued item is taken.
class Loopback final {
public:
    Loopback(SDSSenderStateMachine sender, SDSReceiverStateMachine receiver, Fault fault)
        : sender_(std::move(sender)), receiver_(std::move(receiver)), fault_(fault) {}

    // Starts the sender, then takes queued items earliest first, moving the fake clock to each
    // item's time before delivering it. The loop ends once nothing is queued, that is when both
    // sides stop sending and every queued timer has come up; the 100,000-step bound turns a
    // transfer that never settles into a test failure.
    Outcome run() {
        perform(sender_.handle(SDSSenderEvent::start()));
        for (int steps = 0; !pending_.empty(); ++steps) {
            if (steps > 100'000) {
                ADD_FAILURE() << "the transfer never settled";
                break;
            }
            // Copied out before pop, which destroys the top element.
            Pending next = pending_.top();
            pending_.pop();
            now_ = next.at;
            deliver(next);
        }
        EXPECT_TRUE(armed_[Side::sender].empty()) << "sender timers left armed";
        EXPECT_TRUE(armed_[Side::receiver].empty()) << "receiver timers left armed";
        return outcome_;
    }

private:
    // Each message reaches the other side 1 ms after it was sent.
    static constexpr Clock wireDelay = 1ms;

    // A queued delivery: a message for one side, or the firing of a timer that side armed.
    struct Pending {
        Clock at;
        std::uint64_t order;
        Side to;
        std::variant<Bytes, std::uint64_t> what; // a message, or a timer ID
        // Used through std::greater<> so pending_ yields the earliest item first; equal times fall
        // back to order, so two messages sent in one batch arrive in the order they were sent.
        bool operator>(const Pending& other) const {
            return at != other.at ? at > other.at : order > other.order;
        }
    };

    void post(Clock at, Side to, std::variant<Bytes, std::uint64_t> what) {
        pending_.push({at, order_++, to, std::move(what)});
    }

    // A timer whose ID is no longer armed was cancelled after being queued and is skipped. A live
    // one is erased before its timeout is handled, so the machine can arm that ID again without
    // tripping the armed-twice check.
    void deliver(const Pending& pending) {
        if (const auto* id = std::get_if<std::uint64_t>(&pending.what)) {
            if (armed_[pending.to].erase(*id) == 0) {
                return; // cancelled meanwhile
            }
            if (pending.to == Side::sender) {
                perform(sender_.handle(SDSSenderEvent::timeout(*id)));
            } else {
                perform(receiver_.handle(SDSReceiverEvent::timeout(*id)));
            }
            return;
        }
        const Bytes& message = std::get<Bytes>(pending.what);
        if (pending.to == Side::receiver) {
            perform(receiver_.handle(SDSReceiverEvent::message(message)));
        } else {
            // As the sender driver does: only decodable control messages reach the machine.
            perform(sender_.handle(SDSSenderEvent::control(SDSControlMessage::decode(message))));
        }
    }

    // An ID already armed on that side fails the test; the timer is queued at now_ plus its delay.
    void arm(Side side, std::uint64_t id, Clock delay) {
        EXPECT_TRUE(armed_[side].insert(id).second) << "timer " << id << " armed twice";
        post(now_ + delay, side, id);
    }

    // A Send may hold several SysEx messages, so each is split out and posted on its own, which
    // lets toReceiver pick out packet 1. The sender cancel is raised after the whole batch in
    // which packet 1 first went out; its own actions come back through this method, and
    // senderCancelled_ stops that nested call from cancelling again.
    void perform(const std::vector<SDSSenderAction>& actions) {
        for (const auto& action : actions) {
            if (const auto* send = action.as<SDSSenderAction::Send>()) {
                for (const Bytes& message : SysExFileCodec::messages(send->bytes)) {
                    toReceiver(message);
                }
            } else if (const auto* schedule = action.as<SDSSenderAction::ScheduleTimeout>()) {
                arm(Side::sender, schedule->id, schedule->delay);
            } else if (const auto* cancel = action.as<SDSSenderAction::CancelTimeout>()) {
                // Only the armed entry goes; the queued Pending stays in pending_ and deliver
                // skips it when it comes up.
                armed_[Side::sender].erase(cancel->id);
            } else if (const auto* completed = action.as<SDSSenderAction::Completed>()) {
                EXPECT_FALSE(outcome_.senderCompleted) << "sender completed twice";
                outcome_.senderCompleted = completed->nextSamplePosition;
            } else if (const auto* failed = action.as<SDSSenderAction::Failed>()) {
                outcome_.senderFailures.push_back(failed->failure);
            }
        }
        if (fault_ == Fault::senderCancel && packetOneSent_ && !senderCancelled_) {
            senderCancelled_ = true;
            perform(sender_.handle(SDSSenderEvent::cancel()));
        }
    }

    // A finished dump resets the receiver only after every action of the batch is performed, so
    // toSender's look at receiver_.status() during this batch still sees completed.
    void perform(const std::vector<SDSReceiverAction>& actions) {
        bool finished = false;
        for (const auto& action : actions) {
            if (const auto* send = action.as<SDSReceiverAction::Send>()) {
                toSender(send->bytes);
            } else if (const auto* schedule = action.as<SDSReceiverAction::ScheduleTimeout>()) {
                arm(Side::receiver, schedule->id, schedule->delay);
            } else if (const auto* cancel = action.as<SDSReceiverAction::CancelTimeout>()) {
                armed_[Side::receiver].erase(cancel->id);
            } else if (const auto* packet = action.as<SDSReceiverAction::AcceptedPacket>()) {
                // Latches once packet number 1 is accepted. The receiver cancel fires after this
                // batch, so in handshake mode the ACK of packet 1 has already been sent or, under
                // receiverCancelAfterLostAcknowledgement, lost.
                packetOneReceived_ = packetOneReceived_ || packet->packetNumber == 1;
            } else if (const auto* discarded = action.as<SDSReceiverAction::DiscardedIncompleteTransfer>()) {
                // What the receive session reports for a replaced dump.
                outcome_.receiverFailures.push_back(SDSTransferFailure::interruptedByNewHeader(
                    discarded->receivedSampleWords, discarded->totalSampleWords));
            } else if (const auto* completed = action.as<SDSReceiverAction::Completed>()) {
                outcome_.receivedSamples.push_back(completed->samples);
                finished = true;
            } else if (const auto* failed = action.as<SDSReceiverAction::Failed>()) {
                outcome_.receiverFailures.push_back(failed->failure);
                finished = true;
            }
        }
        if (finished) {
            receiver_.reset(); // as the receive session does after each dump
        }
        if ((fault_ == Fault::receiverCancel || fault_ == Fault::receiverCancelAfterLostAcknowledgement) &&
            packetOneReceived_ && !receiverCancelled_) {
            receiverCancelled_ = true;
            perform(receiver_.handle(SDSReceiverEvent::cancel()));
        }
    }

    // Matches a 127-byte message with 0x02 at index 3 and the given number at index 4, the form
    // this test takes for a data packet.
    static bool isPacket(const Bytes& message, std::uint8_t number) {
        return message.size() == 127 && message[3] == 0x02 && message[4] == number;
    }

    // packetOneSent_ latches on any copy of packet 1, even one that is then dropped. Only the
    // first copy is corrupted or dropped, so a resend in handshake mode gets through.
    void toReceiver(Bytes message) {
        packetOneSent_ = packetOneSent_ || isPacket(message, 1);
        if (isPacket(message, 1) && !wireFaultDone_) {
            if (fault_ == Fault::corruptedPacket) {
                wireFaultDone_ = true;
                message = test::withBadChecksum(message);
            } else if (fault_ == Fault::droppedPacket) {
                wireFaultDone_ = true;
                return;
            }
        }
        post(now_ + wireDelay, Side::receiver, std::move(message));
    }

    // Every receiver send is decoded as a control message; only ACKs can be lost or delayed, and
    // only while no wire fault has struck yet.
    void toSender(const Bytes& message) {
        const auto control = SDSControlMessage::decode(message);
        const bool isAcknowledgement = control.kind() == SDSControlKind::acknowledgement;
        if (isAcknowledgement && !wireFaultDone_) {
            const std::uint8_t number = control.packetNumber();
            const bool lost = (fault_ == Fault::droppedHeaderAcknowledgement && number == 0) ||
                              ((fault_ == Fault::droppedAcknowledgement ||
                                fault_ == Fault::receiverCancelAfterLostAcknowledgement) &&
                               number == 1) ||
                              (fault_ == Fault::droppedFinalAcknowledgement && receiver_.status() ==
                                                                                    SDSReceiverStatus::completed());
            if (lost) {
                wireFaultDone_ = true;
                return;
            }
            // In place of the ACK of packet 1, a WAIT numbered 1 arrives after the usual 1 ms and
            // the held ACK itself only 2 s later.
            if (fault_ == Fault::wait && number == 1) {
                wireFaultDone_ = true;
                post(now_ + wireDelay, Side::sender,
                     SDSControlMessage(control.deviceID(), SDSControlKind::wait, 1).encode());
                post(now_ + 2s, Side::sender, message);
                return;
            }
        }
        post(now_ + wireDelay, Side::sender, message);
    }

    SDSSenderStateMachine sender_;
    SDSReceiverStateMachine receiver_;
    Fault fault_;
    // The fake clock; only run() moves it, to the time of each item taken from pending_.
    Clock now_{0};
    // Sequence number that keeps items queued for the same time in posting order.
    std::uint64_t order_ = 0;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending_;
    // Timer IDs each side has armed that have neither fired nor been cancelled.
    std::map<Side, std::set<std::uint64_t>> armed_;
    Outcome outcome_;
    // Shared by both directions, so at most one wire fault strikes per run.
    bool wireFaultDone_ = false;
    bool packetOneSent_ = false;
    bool packetOneReceived_ = false;
    bool senderCancelled_ = false;
    bool receiverCancelled_ = false;
};

struct Scenario {
    SDSTransferMode mode;
    Fault fault;
};

using Parameters = std::tuple<int, int, Scenario>; // bits, channels, scenario

class SDSLoopbackTest : public ::testing::TestWithParam<Parameters> {
protected:
    // 250 words for mono, 500 for stereo.
    static constexpr std::uint64_t framesPerChannel = 250;
    // Sample 7, so a completed sender reports 8 as its next position.
    static constexpr std::uint16_t sampleNumber = 7;

    std::uint8_t bits = static_cast<std::uint8_t>(std::get<0>(GetParam()));
    std::uint8_t channels = static_cast<std::uint8_t>(std::get<1>(GetParam()));
    Scenario scenario = std::get<2>(GetParam());
    // One channel uses the classic header, two the extended one that takes a channel count; both
    // are for device 0.
    SDSDumpHeaderMessage header = channels == 1
                                      ? test::classicHeader(0, sampleNumber, bits, framesPerChannel)
                                      : test::extendedHeader(0, sampleNumber, bits, framesPerChannel, channels);
    std::vector<std::int32_t> words = test::sweep(framesPerChannel * channels, bits);

    // Builds both machines afresh on each call. The two optional durations are given only in
    // handshake mode. The receiver is device 0 with exactOrBroadcast matching, 2 retries, a 5 s
    // timeout, no end-of-file and a 16,777,216-word limit, in the argument order of the receiver
    // test's configuration helper.
    Outcome run() const {
        const bool closed = scenario.mode == SDSTransferMode::handshake;
        const SDSSenderConfiguration senderConfiguration(
            scenario.mode, 2, closed ? std::optional(500ms) : std::nullopt, closed ? std::optional(5s) : std::nullopt,
            10ms, false, SDSDeviceMatchPolicy::exactOrBroadcastOrDeviceZero);
        const SDSReceiverConfiguration receiverConfiguration(scenario.mode, 0, SDSDeviceMatchPolicy::exactOrBroadcast,
                                                             2, 5s, false, 16'777'216);
        Loopback loopback(SDSSenderStateMachine(header, words, std::nullopt, {}, senderConfiguration),
                          SDSReceiverStateMachine(receiverConfiguration), scenario.fault);
        return loopback.run();
    }

    // Byte 125 of packet 1 as encoded for device 0: the checksum a corrupted packet 1 is compared
    // against.
    std::uint8_t packetOneChecksum() const { return test::packetMessages(0, words, bits).at(1)[125]; }
};

// Each cancel has its own ending, as do corrupted and dropped packets in open loop. A handshake
// dump hit by corruptedPacket or droppedPacket recovers and falls through, with the ACK, WAIT and
// no-fault cases, to the checks that the dump arrived whole.
TEST_P(SDSLoopbackTest, EveryDumpArrivesWholeOrFailsForTheRightReason) {
    const Outcome outcome = run();
    const auto failed = [](SDSTransferFailure f) { return std::vector<SDSTransferFailure>{std::move(f)}; };
    const std::optional<std::uint16_t> completed = sampleNumber + 1;
    const std::vector<std::vector<std::int32_t>> whole = {words};
    const bool closed = scenario.mode == SDSTransferMode::handshake;

    switch (scenario.fault) {
    // The sender tells the receiver in both modes, so the receiver reports a remote cancel even in
    // open loop.
    case Fault::senderCancel:
        EXPECT_EQ(outcome.senderFailures, failed(SDSTransferFailure::localCancelled()));
        EXPECT_EQ(outcome.receiverFailures, failed(SDSTransferFailure::remoteCancelled()));
        EXPECT_TRUE(outcome.receivedSamples.empty());
        EXPECT_EQ(outcome.senderCompleted, std::nullopt);
        return;
    case Fault::receiverCancel:
    case Fault::receiverCancelAfterLostAcknowledgement:
        EXPECT_EQ(outcome.receiverFailures, failed(SDSTransferFailure::localCancelled()));
        EXPECT_TRUE(outcome.receivedSamples.empty());
        if (closed) {
            EXPECT_EQ(outcome.senderFailures, failed(SDSTransferFailure::remoteCancelled()));
            EXPECT_EQ(outcome.senderCompleted, std::nullopt);
        } else { // an open-loop receiver stops without a word to the sender
            EXPECT_TRUE(outcome.senderFailures.empty());
            EXPECT_EQ(outcome.senderCompleted, completed);
        }
        return;
    case Fault::corruptedPacket:
    case Fault::droppedPacket:
        if (!closed) { // an open-loop receiver cannot ask again
            const std::uint8_t sum = packetOneChecksum();
            // A lost packet 1 shows as packet 2 arriving where 1 was expected; a corrupted one as
            // the checksum with its low bit flipped, the change withBadChecksum makes here.
            const SDSError error = scenario.fault == Fault::droppedPacket
                                       ? SDSError::unexpectedPacketNumber(1, 2)
                                       : SDSError::checksumMismatch(sum, static_cast<std::uint8_t>(sum ^ 1));
            EXPECT_EQ(outcome.receiverFailures, failed(SDSTransferFailure::protocolError(error)));
            EXPECT_TRUE(outcome.receivedSamples.empty());
            // The open-loop sender never hears of the failure and still completes.
            EXPECT_EQ(outcome.senderCompleted, completed);
            return;
        }
        break;
    default: break;
    }
    // The streamed front() is evaluated only when the expectation fails, that is when the vector
    // is not empty.
    EXPECT_TRUE(outcome.senderFailures.empty()) << outcome.senderFailures.front();
    EXPECT_EQ(outcome.senderCompleted, completed);
    EXPECT_TRUE(outcome.receiverFailures.empty()) << outcome.receiverFailures.front();
    EXPECT_EQ(outcome.receivedSamples, whole);
}

// Ten handshake and five open-loop cases. With four widths and two channel counts that makes 120
// tests.
const Scenario scenarios[] = {
    {SDSTransferMode::handshake, Fault::none},
    {SDSTransferMode::handshake, Fault::corruptedPacket},
    {SDSTransferMode::handshake, Fault::droppedPacket},
    {SDSTransferMode::handshake, Fault::droppedHeaderAcknowledgement},
    {SDSTransferMode::handshake, Fault::droppedAcknowledgement},
    {SDSTransferMode::handshake, Fault::droppedFinalAcknowledgement},
    {SDSTransferMode::handshake, Fault::wait},
    {SDSTransferMode::handshake, Fault::senderCancel},
    {SDSTransferMode::handshake, Fault::receiverCancel},
    {SDSTransferMode::handshake, Fault::receiverCancelAfterLostAcknowledgement},
    {SDSTransferMode::openLoop, Fault::none},
    {SDSTransferMode::openLoop, Fault::corruptedPacket},
    {SDSTransferMode::openLoop, Fault::droppedPacket},
    {SDSTransferMode::openLoop, Fault::senderCancel},
    {SDSTransferMode::openLoop, Fault::receiverCancel},
};

// Names read as the width in bits, mono or stereo, the mode's textual form and the fault name,
// joined by underscores.
INSTANTIATE_TEST_SUITE_P(
    AllWidths, SDSLoopbackTest,
    ::testing::Combine(::testing::Values(8, 12, 16, 24), ::testing::Values(1, 2), ::testing::ValuesIn(scenarios)),
    [](const ::testing::TestParamInfo<Parameters>& info) {
        const Scenario& scenario = std::get<2>(info.param);
        return std::to_string(std::get<0>(info.param)) + "bit_" + (std::get<1>(info.param) == 1 ? "mono_" : "stereo_") +
               textualForm(scenario.mode) + "_" + name(scenario.fault);
    });

} // namespace
} // namespace q7
