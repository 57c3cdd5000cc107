// Closed-loop SDS transfer of one second of 44.1 kHz 16-bit mono audio: the
// SDS sender driver against the SDS receive session over a modelled MIDI
// cable, on virtual time. Reports the modelled transfer time (until the last
// byte on either line has arrived) divided by the pure wire time of every byte
// sent in both directions. Goal: the ratio stays within 1.05, that is the
// drivers add no waits of their own beyond what the protocol asks.
#include "core/sds/SDSSenderStateMachine.hpp"
#include "core/turbo/TurboSpeed.hpp"

#include "support/SDSAudioDump.hpp"
#include "support/SDSWireTransfer.hpp"

#include <benchmark/benchmark.h>

#include <chrono>

namespace q7 {
namespace {

using namespace std::chrono_literals;

void SDSClosedLoopTransferOverTheWire(benchmark::State& state) {
    const auto speed = static_cast<TurboSpeed>(state.range(0));
    const std::int64_t bytesPerSecond = nominalBytesPerSecond(speed);
    const auto dump = test::sdsAudioDump(test::testAudio(44'100, 1, 44'100, 16), false, 0, 0);
    const SDSReceiverConfiguration receiver(SDSTransferMode::handshake, 0,
                                            SDSDeviceMatchPolicy::exactOrBroadcastOrDeviceZero, 3, 1s, false,
                                            1'000'000);
    const SDSSenderConfiguration sender(SDSTransferMode::handshake, 3, 1s, 2s, 0ns, true,
                                        SDSDeviceMatchPolicy::exactOrBroadcast);
    double modelledSeconds = 0;
    double wireSeconds = 0;
    for (auto _ : state) {
        test::SDSWireTransfer pair(bytesPerSecond, receiver);
        const auto outcome = pair.run(SDSSenderStateMachine(dump.header, dump.words, std::nullopt, {}, sender));
        if (!outcome.settled || !outcome.sender || !std::holds_alternative<SDSSenderDriverCompletion>(*outcome.sender) ||
            outcome.completions.size() != 1) {
            state.SkipWithError("the transfer did not succeed");
            return;
        }
        const std::int64_t bytes = pair.wire().carriedBytes(test::WireDirection::toReceiver) +
                                   pair.wire().carriedBytes(test::WireDirection::toSender);
        modelledSeconds = std::chrono::duration<double>(std::max(outcome.senderDuration, outcome.lastArrival)).count();
        wireSeconds = static_cast<double>(bytes) / static_cast<double>(bytesPerSecond);
    }
    state.counters["modelledSeconds"] = modelledSeconds;
    state.counters["wireSeconds"] = wireSeconds;
    state.counters["ratio"] = modelledSeconds / wireSeconds;
}

BENCHMARK(SDSClosedLoopTransferOverTheWire)
    ->Arg(static_cast<int>(TurboSpeed::x1))
    ->Arg(static_cast<int>(TurboSpeed::x10))
    ->Arg(static_cast<int>(TurboSpeed::x20))
    ->ArgName("turboSpeedCode")
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace q7
