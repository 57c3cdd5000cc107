// Finalising a received SDS sample into a WAV item: a 16,777,216-word 16-bit
// mono dump made into its item (the file encoded, then decoded again into the
// item's sample), beside AudioFileEncoder alone writing the same sample as the
// same WAV. Prints the ratio of the fastest runs after the table.
// Goal: at most 3.0 times.
#include "FastestRuns.hpp"

#include "core/audio/AudioFileEncoder.hpp"
#include "core/sds/SDSExtendedDumpHeader.hpp"
#include "midi/sds/SDSReceiveCompletion.hpp"
#include "midi/transport/MockMIDITransport.hpp"
#include "model/state/AppModel.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"
#include "platform/dispatch/MainQueue.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <string>
#include <vector>

namespace q7 {
namespace {

constexpr std::uint32_t sampleWords = 16'777'216;

const SDSReceiveCompletion& completion() {
    static const SDSReceiveCompletion received = [] {
        PendingSDSReceiveCompletion pending{
            .id = 1,
            .format = SDSReceiveFormat::wav,
            // Only the extended header counts this many words.
            .header = SDSDumpHeaderMessage::extended(
                SDSExtendedDumpHeader::fromSampleRate(0, 3, 16, 44'100, sampleWords, 1'000, sampleWords - 1, 0, 1)),
            .sampleName = std::nullopt,
            .sps1UWName = std::nullopt,
            .samples = {},
            .rawMessages = {}};
        pending.samples.resize(sampleWords);
        for (std::uint32_t i = 0; i < sampleWords; ++i) {
            // Signed 16-bit words in an order the compiler cannot fold.
            pending.samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(i * 2'654'435'761u >> 16));
        }
        return std::move(pending).materialize();
    }();
    return received;
}

// A model with nothing in its list, on queues nobody runs.
std::shared_ptr<AppModel> idleModel() {
    AppModelEnvironment environment;
    const auto clock = std::make_shared<ManualClock>();
    environment.mainQueue = std::make_shared<MainQueue>("main", clock);
    environment.clock = clock;
    environment.makeWorkQueue = [clock](const std::string& label) { return std::make_shared<MainQueue>(label, clock); };
    environment.preferencesStore = std::make_shared<InMemoryUserDefaults>();
    return AppModel::create(environment,
                            {.transport = std::make_shared<MockMIDITransport>(MIDIEndpointSnapshot{})});
}

void finaliseIntoWAVItem(benchmark::State& state) {
    const std::shared_ptr<AppModel> model = idleModel();
    const SDSReceiveCompletion& received = completion();
    for (auto _ : state) {
        const TransferItem item = model->makeReceivedItem(received);
        if (!item.audioSample || item.audioSample->frameCount() != sampleWords) {
            state.SkipWithError("the item lost its sample");
        }
        benchmark::DoNotOptimize(item.data->data());
    }
}

void encodeWAVAlone(benchmark::State& state) {
    const SDSReceiveCompletion& received = completion();
    for (auto _ : state) {
        const Bytes encoded =
            AudioFileEncoder::wav(*received.audioSample, AudioFileEncoder::WAVEncoding::integerPCM(16));
        benchmark::DoNotOptimize(encoded.data());
    }
}

void configure(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(5)
        ->ComputeStatistics("fastest", bench::fastest)
        ->DisplayAggregatesOnly(true);
}

constexpr double goal = 3.0;

// The line always, so that a run that left a benchmark out says so.
void printRatio(const bench::FastestRunReporter& reporter) {
    const auto ratio = reporter.ratio("q7::finaliseIntoWAVItem", "q7::encodeWAVAlone");
    if (!ratio) {
        std::printf("item / encoder alone not measured in this run\n");
        return;
    }
    std::printf("item / encoder alone = %.2f (goal at most %.1f: %s)\n", *ratio, goal, *ratio <= goal ? "met" : "missed");
}

} // namespace
} // namespace q7

BENCHMARK(q7::finaliseIntoWAVItem)->Apply(q7::configure);
BENCHMARK(q7::encodeWAVAlone)->Apply(q7::configure);

int main(int argc, char** argv) {
    // Keep freed memory in the heap instead of returning it to the system, so
    // that each run reuses pages the last one touched: the first touch of a
    // fresh page costs more than the encoding itself on some machines.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, -1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    q7::bench::FastestRunReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    q7::printRatio(reporter);
    benchmark::Shutdown();
    return 0;
}
