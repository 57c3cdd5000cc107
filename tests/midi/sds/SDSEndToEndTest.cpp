// The SDS sender driver against the SDS receive session over two in-memory
// transports joined by a timed wire, on virtual time: a WAV's sample goes
// across and must come out of the receive session as the same audio, closed
// and open loop, with and without names, and with faults on the wire or
// from either user.
#include "midi/sds/SDSReceiveSession.hpp"
#include "midi/sds/SDSSenderDriver.hpp"

#include "core/audio/AudioFileDecoder.hpp"
#include "core/audio/AudioFileEncoder.hpp"
#include "core/turbo/TurboSpeed.hpp"
#include "platform/dispatch/MainQueue.hpp"
#include "platform/dispatch/SerialQueue.hpp"

#include "core/sds/SDSTransferTestSupport.hpp"
#include "support/SDSAudioDump.hpp"
#include "support/SDSWireTransfer.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace q7 {
namespace {

using namespace std::chrono_literals;
using test::WireDelivery;
using test::WireDirection;

enum class Layout { classicMono, extendedMono, extendedStereo };

enum class Fault {
    none,
    corruptedPacket,          // packet 1 arrives with a bad checksum
    lostAcknowledgement,      // the ACK of packet 1 is lost
    lostFinalAcknowledgement, // the ACK of the last packet is lost
    wait,                     // the receiving device says WAIT before it acknowledges packet 1
    senderCancel,             // the sending user stops once packet 1 is on the wire
    receiverCancel,           // the receiving user stops once packet 1 is in
    inputSilent,              // nothing reaches the receiver after packet 1
};

// Maps a layout to the fragment used in parameter names; the trailing empty string covers a value
// outside the enumeration, which the switch leaves unhandled.
std::string name(Layout layout) {
    switch (layout) {
    case Layout::classicMono: return "ClassicMono";
    case Layout::extendedMono: return "ExtendedMono";
    case Layout::extendedStereo: return "ExtendedStereo";
    }
    return {};
}

// Same scheme for faults, with the fault-free case named Clean so every scenario name has a fault
// part.
std::string name(Fault fault) {
    switch (fault) {
    case Fault::none: return "Clean";
    case Fault::corruptedPacket: return "CorruptedPacket";
    case Fault::lostAcknowledgement: return "LostAcknowledgement";
    case Fault::lostFinalAcknowledgement: return "LostFinalAcknowledgement";
    case Fault::wait: return "Wait";
    case Fault::senderCancel: return "SenderCancel";
    case Fault::receiverCancel: return "ReceiverCancel";
    case Fault::inputSilent: return "InputSilent";
    }
    return {};
}

// One parameter set; the defaults describe a 16-bit stereo, extended, closed-loop, unnamed,
// fault-free transfer at normal speed, and the suite lists build from these by overriding fields
// in order.
struct Scenario {
    int bits = 16;
    Layout layout = Layout::extendedStereo;
    SDSTransferMode mode = SDSTransferMode::handshake;
    bool names = false;
    Fault fault = Fault::none;
    TurboSpeed speed = TurboSpeed::x1;
};

// Googletest calls this to print a failing parameter, so a report reads as a sentence rather than
// raw bytes.
void PrintTo(const Scenario& s, std::ostream* out) {
    *out << s.bits << "-bit " << name(s.layout) << " " << textualForm(s.mode) << (s.names ? " named" : "") << " "
         << name(s.fault) << " at " << textualForm(s.speed);
}

// Builds the suffix of each test name by concatenation, for example 16, extendedStereo, handshake,
// named and no fault give 16BitExtendedStereoClosedLoopNamedCleanAt followed by the speed's text;
// names must be unique within an instantiation, which the three lists below keep.
std::string scenarioName(const ::testing::TestParamInfo<Scenario>& info) {
    const Scenario& s = info.param;
    return std::to_string(s.bits) + "Bit" + name(s.layout) +
           (s.mode == SDSTransferMode::handshake ? "ClosedLoop" : "OpenLoop") + (s.names ? "Named" : "") +
           name(s.fault) + "At" + textualForm(s.speed);
}

// Device zero and sample slot 5; the success check expects the sender to report slot 6 as the next
// position.
constexpr std::uint8_t deviceID = 0;
constexpr std::uint16_t sampleNumber = 5;
constexpr std::size_t frames = 300;
// How long the WAIT fault holds back the real acknowledgement of packet 1, and the least time the
// sender may take in that scenario.
constexpr auto waitHold = 500ms;

// A MIDI Sample Dump Standard data packet: non-real-time universal SysEx with sub-ID 0x02; byte 4
// is its packet number, which the fault checks compare with 1.
bool isDataPacket(const Bytes& m) {
    return m.size() > 4 && m[1] == 0x7E && m[3] == 0x02;
}

// An ACK is exactly six bytes with sub-ID 0x7F; byte 4 again carries the packet number it answers.
bool isAcknowledgement(const Bytes& m) {
    return m.size() == 6 && m[1] == 0x7E && m[3] == 0x7F;
}

// One transfer of test audio read back from a WAV file, with the scenario's fault.
class Transfer final {
public:
    // The initialisers run in the order of the field declarations, which matches this list: dump_
    // is built from source_, and packets_ from dump_, so moving a field above the one it reads
    // would use it before construction.
    explicit Transfer(const Scenario& scenario)
        : scenario_(scenario), pair_(nominalBytesPerSecond(scenario.speed), receiverConfiguration(scenario)),
          source_(wavSample(scenario)),
          dump_(test::sdsAudioDump(source_, scenario.layout != Layout::classicMono, deviceID, sampleNumber)),
          packets_(test::packetMessages(deviceID, dump_.words, dump_.header.significantBits())) {
        // Every message in either direction passes through onWire, which decides what the other
        // end actually gets.
        pair_.wire().setFault([this](WireDirection direction, const Bytes& message) { return onWire(direction, message); });
        pair_.onReceiverProgress = [this](const SDSReceiveProgress& p) {
            // once() is shared with onWire, so in this scenario the progress report for packet 1
            // is the only place a fault fires, and it fires a single time even if packet 1 is
            // reported again.
            if (scenario_.fault == Fault::receiverCancel && p.packetNumber == 1 && once()) {
                pair_.session().cancel();
            }
        };
    }

    const AudioSample& source() const { return source_; }
    const std::vector<Bytes>& packets() const { return packets_; }
    test::SDSTestWire& wire() { return pair_.wire(); }

    // The header's frame as sent: the header, then the names.
    std::vector<Bytes> preamble() const {
        // The order here must match the order the sender emits, since the test compares it element
        // by element with the start of the received raw messages.
        std::vector<Bytes> messages{dump_.header.encode()};
        if (scenario_.names) {
            messages.push_back(sampleName().encode());
            messages.push_back(test::spsName(sampleNumber, "KICK"));
        }
        return messages;
    }

    // A fresh state machine is built for each run, from the same dump the expected packets came
    // from.
    test::SDSWireOutcome run() { return pair_.run(machine()); }

private:
    static SDSReceiverConfiguration receiverConfiguration(const Scenario& scenario) {
        return SDSReceiverConfiguration(scenario.mode, deviceID, SDSDeviceMatchPolicy::exactOrBroadcastOrDeviceZero, 3,
                                        1s, false, 1'000'000);
    }

    // The source goes through a WAV encode and decode so the reference audio is exactly what the
    // file path yields; classic mono uses 44.1 kHz and the extended layouts 48 kHz.
    static AudioSample wavSample(const Scenario& scenario) {
        const std::size_t channels = scenario.layout == Layout::extendedStereo ? 2 : 1;
        const AudioSample original = test::testAudio(scenario.layout == Layout::classicMono ? 44'100 : 48'000, channels,
                                                     frames, scenario.bits);
        return AudioFileDecoder::decode(
            AudioFileEncoder::wav(original, AudioFileEncoder::WAVEncoding::integerPCM(scenario.bits)));
    }

    static SDSSampleNameMessage sampleName() { return SDSSampleNameMessage(deviceID, sampleNumber, "Kick"); }

    // With names on, the sender gets both the standard sample name and the supplemental name
    // message, matching the two extra messages in preamble().
    SDSSenderStateMachine machine() {
        std::optional<SDSSampleNameMessage> name;
        std::vector<Bytes> supplemental;
        if (scenario_.names) {
            name = sampleName();
            supplemental.push_back(test::spsName(sampleNumber, "KICK"));
        }
        // Open loop leaves a quarter more than a full packet's wire time between frames.
        const auto pacing = pair_.wire().wireTime(127) * 5 / 4;
        // Only closed loop is given the non-zero timing and count values; open loop gets none of
        // them and relies on pacing alone.
        const SDSSenderConfiguration configuration =
            scenario_.mode == SDSTransferMode::handshake
                ? SDSSenderConfiguration(SDSTransferMode::handshake, 3, 200ms, 2s, 0ns, true,
                                         SDSDeviceMatchPolicy::exactOrBroadcast)
                : SDSSenderConfiguration(SDSTransferMode::openLoop, 0, std::nullopt, std::nullopt, pacing, true,
                                         SDSDeviceMatchPolicy::exactOrBroadcast);
        return SDSSenderStateMachine(dump_.header, dump_.words, name, supplemental, configuration);
    }

    // Returns the deliveries for this message: empty drops it, one entry passes it on, and an
    // entry with a delay holds it back.
    std::vector<WireDelivery> onWire(WireDirection direction, const Bytes& message) {
        const bool toReceiver = direction == WireDirection::toReceiver;
        // The counters include the current message, so inside the switch they already count it.
        dataPacketsSent_ += toReceiver && isDataPacket(message) ? 1 : 0;
        acknowledgementsSent_ += !toReceiver && isAcknowledgement(message) ? 1 : 0;
        // Packet numbers start at 0, so this picks out the second data packet and, below, the ACK
        // that answers it.
        const bool packetOne = toReceiver && isDataPacket(message) && message[4] == 1;
        const bool acknowledgementOne = !toReceiver && isAcknowledgement(message) && message[4] == 1;
        switch (scenario_.fault) {
        case Fault::none:
        case Fault::receiverCancel: break;
        case Fault::corruptedPacket:
            if (packetOne && once()) {
                // The receiver sees a copy with a broken checksum in place of packet 1; closed
                // loop can recover by retransmission, open loop cannot.
                return {{test::withBadChecksum(message)}};
            }
            break;
        case Fault::lostAcknowledgement:
            if (acknowledgementOne && once()) {
                return {};
            }
            break;
        // For example, with 10 packets the header's ACK plus ten packet ACKs make 11, so the
        // eleventh ACK is dropped and the sender must recover without it.
        case Fault::lostFinalAcknowledgement:
            // The header's and one per packet.
            if (!toReceiver && isAcknowledgement(message) &&
                acknowledgementsSent_ == static_cast<int>(packets_.size()) + 1) {
                return {};
            }
            break;
        case Fault::wait:
            if (acknowledgementOne && once()) {
                // The receiver's side appears to send WAIT at once, and the genuine ACK follows
                // waitHold later.
                return {{test::controlMessage(deviceID, SDSControlKind::wait, 1)}, {message, waitHold}};
            }
            break;
        case Fault::senderCancel:
            if (packetOne && once()) {
                // The packet itself is still delivered below; only the driver is told to stop.
                pair_.driver().cancel();
            }
            break;
        case Fault::inputSilent:
            // Packets 0 and 1 get through; after the second packet, anything else toward the
            // receiver is dropped, and from the third packet on everything is. The receiver's
            // replies still reach the sender.
            if (toReceiver && (dataPacketsSent_ > 2 || (dataPacketsSent_ == 2 && !isDataPacket(message)))) {
                return {};
            }
            break;
        }
        return {{message}};
    }

    // True on the first call only; one flag per transfer, so whichever fault uses it triggers a
    // single time.
    bool once() { return !std::exchange(faultDone_, true); }

    Scenario scenario_;
    test::SDSWireTransfer pair_;
    AudioSample source_;
    test::SDSAudioDump dump_;
    std::vector<Bytes> packets_;
    int dataPacketsSent_ = 0;
    int acknowledgementsSent_ = 0;
    bool faultDone_ = false;
};

// How each side must end.
struct Expected {
    // Exactly one of senderSuccess and senderFailure is set by expected(), and the test takes its
    // branch from which.
    std::optional<SDSSenderDriverCompletion::Kind> senderSuccess;
    std::optional<SDSTransferFailure::Kind> senderFailure;
    std::optional<SDSTransferFailure::Kind> receiverFailure; // none: the sample arrives whole
};

// Faults the handshake absorbs end like a clean run; open loop has no acknowledgements to lose or
// delay, and no way back for the receiver's cancel or silence, so there the sender succeeds while
// the receiver fails.
Expected expected(const Scenario& s) {
    using Kind = SDSTransferFailure::Kind;
    const bool closed = s.mode == SDSTransferMode::handshake;
    const auto success = closed ? SDSSenderDriverCompletion::Kind::handshakeAcknowledged
                                : SDSSenderDriverCompletion::Kind::openLoopTransportSubmitted;
    switch (s.fault) {
    case Fault::none:
    case Fault::lostAcknowledgement:
    case Fault::lostFinalAcknowledgement:
    case Fault::wait: return {success, std::nullopt, std::nullopt};
    case Fault::corruptedPacket:
        // Open loop never resends, so the receiver keeps the bad packet's failure as a protocol
        // error.
        return closed ? Expected{success, std::nullopt, std::nullopt}
                      : Expected{success, std::nullopt, Kind::protocolError};
    // A sender's cancel is local to it and seen as remote by the receiver, and a receiver's cancel
    // the other way round.
    case Fault::senderCancel: return {std::nullopt, Kind::localCancelled, Kind::remoteCancelled};
    case Fault::receiverCancel:
        return closed ? Expected{std::nullopt, Kind::remoteCancelled, Kind::localCancelled}
                      : Expected{success, std::nullopt, Kind::localCancelled};
    case Fault::inputSilent:
        return closed ? Expected{std::nullopt, Kind::retryExhausted, Kind::retryExhausted}
                      : Expected{success, std::nullopt, Kind::retryExhausted};
    }
    return {};
}

class SDSEndToEnd : public ::testing::TestWithParam<Scenario> {};

TEST_P(SDSEndToEnd, TheReceiverGetsTheSourceAudioOrNothingThatLooksComplete) {
    const Scenario& scenario = GetParam();
    Transfer transfer(scenario);
    const test::SDSWireOutcome outcome = transfer.run();
    const Expected expect = expected(scenario);

    // A run that never settles is reported but the checks continue, so its other outcomes still
    // show.
    EXPECT_TRUE(outcome.settled) << "the transfer never settled";
    ASSERT_TRUE(outcome.sender.has_value()) << "the sender always ends";
    if (expect.senderSuccess) {
        const auto* completion = std::get_if<SDSSenderDriverCompletion>(&*outcome.sender);
        // On a wrong kind of result the message prints the other alternative, which std::get here
        // is known to hold.
        ASSERT_NE(completion, nullptr) << std::get<SDSSenderDriverError>(*outcome.sender).textualForm();
        EXPECT_EQ(completion->kind, *expect.senderSuccess);
        EXPECT_EQ(completion->nextSamplePosition, sampleNumber + 1);
        ASSERT_FALSE(outcome.senderProgress.empty());
        // The last progress report must show the whole dump done, not just the final callback.
        EXPECT_EQ(outcome.senderProgress.back().fractionCompleted(), 1.0);
    } else {
        const auto* error = std::get_if<SDSSenderDriverError>(&*outcome.sender);
        ASSERT_NE(error, nullptr) << std::get<SDSSenderDriverCompletion>(*outcome.sender).textualForm();
        ASSERT_EQ(error->kind(), SDSSenderDriverError::Kind::transfer) << error->textualForm();
        EXPECT_EQ(std::get<SDSTransferFailure>(error->payload()).kind(), *expect.senderFailure) << error->textualForm();
    }

    // A failing receiver must leave nothing behind, and the remaining checks only apply to a whole
    // sample, hence the early return.
    if (expect.receiverFailure) {
        ASSERT_EQ(outcome.failures.size(), 1u);
        ASSERT_EQ(outcome.failures[0].kind(), SDSReceiveSessionFailure::Kind::transfer);
        EXPECT_EQ(outcome.failures[0].failure().kind(), *expect.receiverFailure) << outcome.failures[0].textualForm();
        EXPECT_TRUE(outcome.completions.empty()) << "nothing half-received is delivered";
        EXPECT_TRUE(outcome.metadata.empty()) << "nor listed as received";
        return;
    }
    // The streamed message is only evaluated when the expectation fails, which means the vector is
    // not empty.
    EXPECT_TRUE(outcome.failures.empty()) << outcome.failures.front().textualForm();
    ASSERT_EQ(outcome.completions.size(), 1u);
    const SDSReceiveCompletion& received = outcome.completions[0];
    ASSERT_TRUE(received.audioSample.has_value());
    EXPECT_EQ(*received.audioSample, transfer.source());
    EXPECT_EQ(received.sampleName.has_value(), scenario.names);
    EXPECT_EQ(received.sps1UWName.has_value(), scenario.names);
    EXPECT_EQ(outcome.metadata.size(), 1u);

    std::vector<Bytes> messages = transfer.preamble();
    messages.insert(messages.end(), transfer.packets().begin(), transfer.packets().end());
    // At least as many as sent, because more may follow the dump; the equality then checks only
    // the leading messages.
    ASSERT_GE(received.rawMessages.size(), messages.size());
    EXPECT_TRUE(std::equal(messages.begin(), messages.end(), received.rawMessages.begin()))
        << "the dump's messages as they were sent, in order";
    // The raw data is the concatenation of the raw messages, nothing added or dropped.
    EXPECT_EQ(received.rawData, test::joined(received.rawMessages));

    if (scenario.fault == Fault::none) {
        // The sender's own end of file follows within the grace period.
        EXPECT_EQ(received.rawMessages.size(), messages.size() + 1);
        // The wire time of every byte carried toward the receiver is a lower bound on when the
        // last one can arrive.
        EXPECT_GE(outcome.lastArrival, transfer.wire().wireTime(transfer.wire().carriedBytes(WireDirection::toReceiver)))
            << "no faster than the wire";
    }
    if (scenario.fault == Fault::wait) {
        EXPECT_GE(outcome.senderDuration, waitHold);
    }
}

// Every width, layout, mode and naming combination without faults: 3 × 3 × 2 × 2 = 36 scenarios.
std::vector<Scenario> cleanTransfers() {
    std::vector<Scenario> scenarios;
    for (const int bits : {8, 16, 24}) {
        for (const Layout layout : {Layout::classicMono, Layout::extendedMono, Layout::extendedStereo}) {
            for (const SDSTransferMode mode : {SDSTransferMode::handshake, SDSTransferMode::openLoop}) {
                for (const bool names : {false, true}) {
                    scenarios.push_back({bits, layout, mode, names, Fault::none, TurboSpeed::x1});
                }
            }
        }
    }
    return scenarios;
}

// Two bases, a rich one and a plain one, each run through 7 closed-loop and 4 open-loop faults, 22
// scenarios; the faults about acknowledgements are left out of open loop, which has none.
std::vector<Scenario> faultyTransfers() {
    std::vector<Scenario> scenarios;
    const Fault closedLoopFaults[] = {Fault::corruptedPacket, Fault::lostAcknowledgement, Fault::lostFinalAcknowledgement,
                                      Fault::wait,            Fault::senderCancel,        Fault::receiverCancel,
                                      Fault::inputSilent};
    const Fault openLoopFaults[] = {Fault::corruptedPacket, Fault::senderCancel, Fault::receiverCancel,
                                    Fault::inputSilent};
    // These bases leave fault and speed at their defaults; only bits, layout and names are taken
    // from them.
    for (const Scenario base : {Scenario{16, Layout::extendedStereo, SDSTransferMode::handshake, true},
                                Scenario{8, Layout::classicMono, SDSTransferMode::handshake, false}}) {
        for (const Fault fault : closedLoopFaults) {
            scenarios.push_back({base.bits, base.layout, SDSTransferMode::handshake, base.names, fault});
        }
        for (const Fault fault : openLoopFaults) {
            scenarios.push_back({base.bits, base.layout, SDSTransferMode::openLoop, base.names, fault});
        }
    }
    return scenarios;
}

// Each faster speed gets both modes clean plus a closed-loop run with a lost ACK, 9 scenarios.
std::vector<Scenario> turboTransfers() {
    std::vector<Scenario> scenarios;
    for (const TurboSpeed speed : {TurboSpeed::x2, TurboSpeed::x10, TurboSpeed::x20}) {
        for (const SDSTransferMode mode : {SDSTransferMode::handshake, SDSTransferMode::openLoop}) {
            scenarios.push_back({16, Layout::extendedStereo, mode, true, Fault::none, speed});
        }
        scenarios.push_back({24, Layout::extendedMono, SDSTransferMode::handshake, false, Fault::lostAcknowledgement, speed});
    }
    return scenarios;
}

INSTANTIATE_TEST_SUITE_P(Clean, SDSEndToEnd, ::testing::ValuesIn(cleanTransfers()), scenarioName);
INSTANTIATE_TEST_SUITE_P(Faults, SDSEndToEnd, ::testing::ValuesIn(faultyTransfers()), scenarioName);
INSTANTIATE_TEST_SUITE_P(Turbo, SDSEndToEnd, ::testing::ValuesIn(turboTransfers()), scenarioName);

// The same pair on their own threads, as the application runs them: the
// queues are real and the wire delivers at once.
TEST(SDSEndToEndThreads, ASampleCrossesBetweenTheDriverAndTheSessionOnTheirOwnQueues) {
    const auto wireQueue = std::make_shared<SerialQueue>("test.wire");
    const auto main = std::make_shared<SerialQueue>("test.main");
    const auto wire = test::SDSTestWire::create(wireQueue, 0);
    const AudioSample source = test::testAudio(48'000, 2, 2'000, 16);
    const auto dump = test::sdsAudioDump(source, true, deviceID, sampleNumber);
    // No clock is passed to these queues, unlike the virtual-time pair above; both ends report on
    // main.
    auto driver = SDSSenderDriver::create(wire->senderEnd(), main, false);
    auto session = SDSReceiveSession::create(
        wire->receiverEnd(), SDSReceiverConfiguration(SDSTransferMode::handshake, deviceID,
                                                      SDSDeviceMatchPolicy::exactOrBroadcastOrDeviceZero, 3, 60s, false,
                                                      1'000'000),
        SDSReceiveFormat::rawSDS, main);
    // Connects the wire's two ends to the driver and the session so each hears the other.
    test::route(*wire, driver, session);
    std::promise<SDSSenderDriverResult> sent;
    std::promise<SDSReceiveCompletion> received;
    driver->setOnCompletion([&](const SDSSenderDriverResult& r) { sent.set_value(r); });
    session->setOnCompleted([&](const SDSReceiveCompletion& c) { received.set_value(c); });
    driver->start(SDSSenderStateMachine(dump.header, dump.words, std::nullopt, {},
                                        SDSSenderConfiguration(SDSTransferMode::handshake, 3, 60s, 60s, 0ns, true,
                                                               SDSDeviceMatchPolicy::exactOrBroadcast)));
    // Blocks without a time limit until the driver reports; each promise is set only once because
    // each side completes once here.
    const auto result = sent.get_future().get();
    EXPECT_TRUE(std::holds_alternative<SDSSenderDriverCompletion>(result));
    const auto completion = received.get_future().get();
    ASSERT_TRUE(completion.audioSample.has_value());
    EXPECT_EQ(*completion.audioSample, source);
    // Let go of both while the other side may still be talking.
    driver.reset();
    session.reset();
    // Waits until work already queued on main has run, so no callback holding references to the
    // local promises is still pending when the test's locals are destroyed.
    main->sync([] {});
}

} // namespace
} // namespace q7
