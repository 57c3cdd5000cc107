// Drives the SDS receive session on manual queues with arbitrary incoming
// messages (raw bytes and well-formed headers, packets, controls and names),
// time passing, cancels, resets, queries and a reply output that comes and
// goes, and checks what it hands its owner: completions only outside format
// none, each with every word its header announced, channels that hold those
// words, raw data that is its raw messages back to back, and a metadata list
// that counts every finished sample.
#include "FuzzInput.hpp"

#include "midi/transport/MockMIDITransport.hpp"
#include "midi/sds/SDSReceiveSession.hpp"

#include "core/sds/SDSDataPacket.hpp"
#include "core/sds/SDSDumpHeader.hpp"
#include "core/sds/SDSExtendedDumpHeader.hpp"
#include "core/sds/SDSSampleNameMessage.hpp"
#include "core/sysex/SPS1UWFileNameMessage.hpp"
#include "platform/dispatch/MainQueue.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using namespace q7;
using q7::fuzz::Input;
using q7::fuzz::require;
using namespace std::chrono_literals;

// Builds an encoded dump header with 7-bit device and sample numbers, a length below 200 words and
// a later field of length / 2, which stays within the length for every length. One input byte
// picks the classic form at 20,833 or the extended form at 48,000.
Bytes header(Input& in) {
    const std::uint8_t device = in.low7();
    const std::uint8_t sample = in.low7();
    // Bits run from 8 to 28. Byte 0 gives 8, byte 20 gives 28, and byte 21 wraps back to 8.
    const auto bits = static_cast<std::uint8_t>(8 + in.byte() % 21);
    const std::uint32_t length = in.byte() % 200;
    const std::uint8_t loopType = in.byte() % 2 == 0 ? 0x7F : 0x00;
    if (in.byte() % 2 == 0) {
        return SDSDumpHeader(device, sample, bits, 20'833, length, 0, length / 2, loopType).encode();
    }
    // One to three channels, so byte 5 gives 1 + 2 = 3.
    const auto channels = static_cast<std::uint8_t>(1 + in.byte() % 3);
    return SDSExtendedDumpHeader(device, sample, bits, 48'000, 0, length, 0, length / 2, loopType, channels).encode();
}

// Builds a data packet whose 120 payload bytes are cut to 7 bits so that they are legal inside
// SysEx.
Bytes packet(Input& in) {
    const std::uint8_t device = in.low7();
    const std::uint8_t number = in.low7();
    Bytes payload = in.bytes(120);
    // resize makes the payload exactly 120 bytes, padding with zeros, whatever in.bytes returned.
    payload.resize(120);
    for (auto& b : payload) {
        b &= 0x7F;
    }
    return SDSDataPacket(device, number, payload).encode(); // with a correct checksum
}

Bytes control(Input& in) {
    // Any kind in allCases can come up, because the byte is taken modulo the list size.
    const auto kind = SDSControlKinds::allCases[in.byte() % SDSControlKinds::allCases.size()];
    return SDSControlMessage(in.low7(), kind, in.low7()).encode();
}

// Builds a file name message from four capital letters, each 'A' plus byte % 26.
Bytes spsName(Input& in) {
    std::array<std::uint8_t, 4> name{};
    for (auto& b : name) {
        b = static_cast<std::uint8_t>('A' + in.byte() % 26);
    }
    return SPS1UWFileNameMessage(in.low7(), in.low7(), SPS1UWFileName(ByteSpan(name))).encode();
}

// Owns one session and everything it runs on. It counts two things that must agree at the end: the
// completions seen and the samples the session listed as finished.
class Run final {
public:
    // Decodes one flags byte. Bits 0-1 give the format, bit 2 the mode, bits 3-4 the policy modulo
    // 3 (so 3 folds to 0), bit 5 a zero grace instead of 0.05 s, and bit 6 a configuration flag.
    // For example, 0x2D gives format 1, open loop, policy 1, zero grace and the flag false.
    explicit Run(Input& in) : in_(in) {
        const std::uint8_t flags = in.byte();
        format_ = static_cast<SDSReceiveFormat>(flags % 4);
        const auto mode = (flags & 4) ? SDSTransferMode::openLoop : SDSTransferMode::handshake;
        const auto policy = static_cast<SDSDeviceMatchPolicy>((flags >> 3 & 3) % 3);
        const double grace = (flags & 0x20) ? 0.0 : 0.05;
        // Output 2 is selected before the session exists, which matches outputSelected_ starting
        // as true.
        transport_->selectOutput(2);
        session_ = SDSReceiveSession::create(
            transport_, SDSReceiverConfiguration(mode, 0, policy, 2, 1s, (flags & 0x40) != 0, 100'000), format_,
            callbacks_, std::make_shared<DispatchSDSReceiveSessionScheduler>(timers_),
            SDSReceiveSession::Seconds(5.0), SDSReceiveSession::Seconds(grace), state_);
        // Every completion the session delivers passes through check and is counted there.
        session_->setOnCompleted([this](const SDSReceiveCompletion& c) { check(c); });
    }

    // Each step is followed by a drain, so queued work runs before the next input byte is read.
    void run() {
        while (!in_.empty()) {
            step();
            drain();
        }
        // The list is read before the session is destroyed, since it goes away with the session.
        finished_ += static_cast<std::int64_t>(session_->receivedSampleMetadata().size());
        session_.reset(); // delivers a sample still held
        drain();
        // Format none must hand out nothing; any other format must hand out one completion per
        // listed sample.
        require(format_ == SDSReceiveFormat::none ? completions_ == 0 : completions_ == finished_);
    }

private:
    void step() {
        // Eleven kinds of step, chosen by one byte modulo 11.
        switch (in_.byte() % 11) {
        case 0: session_->receive(header(in_)); break;
        case 1: session_->receive(packet(in_)); break;
        case 2: session_->receive(control(in_)); break;
        case 3: session_->receive(SDSSampleNameMessage(in_.low7(), in_.low7(), "name").encode()); break;
        case 4: session_->receive(spsName(in_)); break;
        // Up to 63 raw bytes, which need not be SysEx or a whole message.
        case 5: session_->receive(in_.bytes(in_.byte() % 64)); break;
        // Time moves only here, from 0 to 2,550 ms in 10 ms steps. Byte 37 moves it 370 ms, and
        // the drain that follows runs whatever fell due.
        case 6: clock_->advance(std::chrono::milliseconds(in_.byte()) * 10); break;
        case 7: session_->cancel(); break;
        case 8:
            // reset() forgets the metadata list: count what it held.
            finished_ += static_cast<std::int64_t>(session_->receivedSampleMetadata().size());
            session_->reset();
            break;
        // The status is read only to exercise the query between other steps.
        case 9: (void)session_->receiverStatus(); break;
        case 10:
            // Toggling the output makes the session run both with and without an output.
            outputSelected_ = !outputSelected_;
            transport_->selectOutput(outputSelected_ ? std::optional<std::int32_t>(2) : std::nullopt);
            break;
        }
    }

    void drain() {
        // Only work due by the current clock time runs, so timers wait until case 6 moves the
        // clock.
        MainQueue* const queues[] = {state_.get(), timers_.get(), callbacks_.get()};
        runQueuesUntil(*clock_, queues, clock_->now());
    }

    // Counts the completion, then requires the announced word count, channels that together hold
    // exactly those words, framed raw messages that join into rawData, and one audio channel per
    // channel vector.
    void check(const SDSReceiveCompletion& c) {
        ++completions_;
        require(c.format != SDSReceiveFormat::none);
        require(c.samples.size() == c.header.expectedSampleWordCount());
        std::size_t channelWords = 0;
        for (const auto& channel : c.normalizedPCMChannels) {
            channelWords += channel.size();
        }
        require(channelWords == c.samples.size());
        Bytes joined;
        for (const Bytes& message : c.rawMessages) {
            require(message.size() >= 2 && message.front() == 0xF0 && message.back() == 0xF7);
            joined.insert(joined.end(), message.begin(), message.end());
        }
        require(joined == c.rawData);
        require(!c.audioSample || c.audioSample->channelCount() == static_cast<std::int64_t>(c.normalizedPCMChannels.size()));
    }

    Input& in_;
    // One manual clock is shared by the three queues, so an advance moves them all together.
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<MainQueue> state_ = std::make_shared<MainQueue>("fuzz.session", clock_);
    std::shared_ptr<MainQueue> timers_ = std::make_shared<MainQueue>("fuzz.timers", clock_);
    std::shared_ptr<MainQueue> callbacks_ = std::make_shared<MainQueue>("fuzz.main", clock_);
    // One input endpoint with id 1 and one output with id 2, the id that the constructor and case
    // 10 select.
    std::shared_ptr<MockMIDITransport> transport_ = std::make_shared<MockMIDITransport>(
        MIDIEndpointSnapshot{{MIDIEndpoint{.id = 1, .name = "In"}}, {MIDIEndpoint{.id = 2, .name = "Out"}}});
    std::shared_ptr<SDSReceiveSession> session_;
    SDSReceiveFormat format_ = SDSReceiveFormat::rawSDS;
    bool outputSelected_ = true;
    std::int64_t completions_ = 0;
    // Grows by the metadata list's size at each reset and once more at the end.
    std::int64_t finished_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    // Each fuzz input builds a fresh Run, so no state carries over between inputs.
    Run(in).run();
    return 0;
}
