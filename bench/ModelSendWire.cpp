// A send through the whole model on the modelled wire: the model on the
// simulated MIDI service, its clock moved by the wire time of what it sends.
// Each case reports the modelled time from Send to the session's end divided
// by the pure wire time of the bytes on the wire, both ways.
// - A 1 MiB raw SysEx file of 256-byte messages, no inter-message delay:
//   goal at most 1.01.
// - One second of 44.1 kHz 16-bit mono audio by SDS with handshake: goal at
//   most 1.05.
// Both at 1x and, after a Turbo negotiation with a TM-1, at 20x.
//
// The simulated service paces the legacy SysEx sends of 1x at the port's
// speed, but hands the event lists of a Turbo send over at once. The raw send
// waits out each message's wire time itself; for the SDS send the sampler's
// end of the cable adds the time on the wire: before each reply, the clock
// moves on by the reply's wire time and, at Turbo speeds, by the wire time of
// the message it answers. Nothing else is on the wire meanwhile, as the
// handshake sender waits for the reply.
#include "model/support/ItemFixtures.hpp"
#include "model/support/ModelHarness.hpp"
#include "model/support/SimulatedSDSSampler.hpp"
#include "model/support/SimulatedTM1.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

namespace q7::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::int32_t inputID = 31;
constexpr std::int32_t outputID = 32;
constexpr std::size_t rawFileBytes = 1u << 20;
constexpr std::size_t rawMessageBytes = 256;

enum class Payload { rawSysEx, sdsAudio };

TransferItem rawFile() {
    std::vector<Bytes> messages;
    for (std::size_t offset = 0; offset < rawFileBytes; offset += rawMessageBytes) {
        Bytes message(rawMessageBytes);
        message.front() = 0xF0;
        message[1] = 0x7D;
        for (std::size_t i = 2; i + 1 < rawMessageBytes; ++i) {
            message[i] = static_cast<std::uint8_t>((offset + i * 31) & 0x7F);
        }
        message.back() = 0xF7;
        messages.push_back(std::move(message));
    }
    return sysExItem("Raw.syx", messages);
}

TransferItem oneSecondOfAudio() {
    AudioSample::Channel channel(44'100);
    for (std::size_t i = 0; i < channel.size(); ++i) {
        channel[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(i * 2'654'435'761u) & 0xFFFF0000u);
    }
    auto sample = std::make_shared<const AudioSample>(44'100, std::vector<AudioSample::Channel>{std::move(channel)},
                                                      16, false, std::nullopt);
    return analysedItem("Second.wav", TransferItem::Kind::wav, Bytes(64, 0), std::move(sample));
}

double seconds(std::chrono::nanoseconds duration) { return std::chrono::duration<double>(duration).count(); }

// The sampler behind the cable's wire time; counts the bytes it sends back.
SimulatedMIDIPlatform::AnswerHook sampledOverTheCable(const SimulatedSDSSampler& sampler,
                                                      std::shared_ptr<ManualClock> clock, TurboSpeed speed,
                                                      std::shared_ptr<std::atomic<std::size_t>> replyBytes) {
    return [answer = sampler.hook(), clock = std::move(clock), speed,
            replyBytes = std::move(replyBytes)](const Bytes& message) {
        std::vector<Bytes> replies = answer(message);
        std::size_t bytes = speed == TurboSpeed::x1 ? 0 : message.size();
        for (const Bytes& reply : replies) {
            bytes += reply.size();
            *replyBytes += reply.size();
        }
        clock->advance(std::chrono::nanoseconds(static_cast<std::int64_t>(bytes) * 1'000'000'000 /
                                                nominalBytesPerSecond(speed)));
        return replies;
    };
}

// One send of item at speed, timed on the modelled clock.
struct Outcome {
    double modelledSeconds = 0;
    double wireSeconds = 0;
    std::string status;
};

Outcome sendOnce(Payload payload, TurboSpeed speed, const TransferItem& item) {
    // Virtual time moves by this step while the model waits for the wire. A
    // raw send waits for each message's own end, which the step never passes;
    // an SDS reply lands on the step after it, so the handshake gets the finer one.
    const std::chrono::nanoseconds wireStep =
        payload == Payload::sdsAudio ? std::chrono::nanoseconds(std::chrono::microseconds(100))
                                     : std::chrono::nanoseconds(std::chrono::milliseconds(1));
    ModelHarness harness{wireStep};
    const ModelHarness::Ports ports = harness.addEndpoints(inputID, outputID, "Instrument");
    // A TM-1 in front of the instrument negotiates the speed first.
    SimulatedTM1 tm1(harness.platform(), harness.wireClock, ports.destination, ports.source, speed);
    AppPreferences{.inputEndpointID = inputID,
                   .outputEndpointID = outputID,
                   .delayTicks = 0,
                   .useHandshake = payload == Payload::sdsAudio}
        .save(*harness.store);
    // The stored delay is the user's own: no one-time migration raises it.
    harness.store->set(PreferenceKeys::openLoopDelayMigration(), true);
    const std::shared_ptr<AppModel> model = harness.start({.automaticallyDetectTurbo = false});
    if (speed != TurboSpeed::x1) {
        model->negotiateTurbo();
        if (!harness.runUntil([&] { return !model->turboState().isWaiting(); }) ||
            model->turboState() != TurboNegotiation::State::active(speed, speed)) {
            throw std::runtime_error("Turbo was not negotiated");
        }
    }
    const SimulatedSDSSampler sampler;
    const auto replyBytes = std::make_shared<std::atomic<std::size_t>>(0);
    if (payload == Payload::sdsAudio) {
        harness.platform().setAnswerHook(ports.destination, ports.source,
                                         sampledOverTheCable(sampler, harness.clock, speed, replyBytes));
    }
    model->items.set({item});
    model->selection.set({item.id});

    const std::size_t bytesBefore = harness.platform().receivedBytes(ports.destination).size();
    const MonotonicInstant startedAt = harness.clock->now();
    model->sendSelected();
    if (!harness.runUntil([&] { return !model->isSending(); }, 600s)) {
        throw std::runtime_error("the send did not end");
    }
    const std::size_t carried =
        harness.platform().receivedBytes(ports.destination).size() - bytesBefore + replyBytes->load();
    return {.modelledSeconds = seconds(harness.clock->now() - startedAt),
            .wireSeconds = static_cast<double>(carried) / static_cast<double>(nominalBytesPerSecond(speed)),
            .status = model->statusText()};
}

void sendOverTheModelledWire(benchmark::State& state, Payload payload, const std::string& expectedStatus) {
    const auto speed = static_cast<TurboSpeed>(state.range(0));
    const TransferItem item = payload == Payload::rawSysEx ? rawFile() : oneSecondOfAudio();
    Outcome outcome;
    for (auto _ : state) {
        try {
            outcome = sendOnce(payload, speed, item);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        if (outcome.status != expectedStatus) {
            state.SkipWithError(("the send ended with: " + outcome.status).c_str());
            return;
        }
    }
    state.counters["modelledSeconds"] = outcome.modelledSeconds;
    state.counters["wireSeconds"] = outcome.wireSeconds;
    state.counters["ratio"] = outcome.modelledSeconds / outcome.wireSeconds;
}

void rawSysExFile(benchmark::State& state) {
    sendOverTheModelledWire(state, Payload::rawSysEx,
                            "Submitted 1 transfer to MIDI transport; hardware receipt is unverified");
}

void sdsAudioWithHandshake(benchmark::State& state) {
    sendOverTheModelledWire(state, Payload::sdsAudio, "ACK-completed 1 SDS transfer");
}

BENCHMARK(rawSysExFile)
    ->Arg(static_cast<int>(TurboSpeed::x1))
    ->Arg(static_cast<int>(TurboSpeed::x20))
    ->ArgName("turboSpeedCode")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(sdsAudioWithHandshake)
    ->Arg(static_cast<int>(TurboSpeed::x1))
    ->Arg(static_cast<int>(TurboSpeed::x20))
    ->ArgName("turboSpeedCode")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
} // namespace q7::testing
