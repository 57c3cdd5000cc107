// Finalising a received SDS sample into a WAV item: a 16,777,216-word 16-bit
// mono dump made into its item (the file encoded, then decoded again into the
// item's sample), beside AudioFileEncoder alone writing the same sample as the
// same WAV. Prints the ratio of the fastest runs after the table.
// Goal: at most 3.0 times.
//
// Finalising a receive of 100,000 short messages around a DigiPRO waveform
// cut into pieces of 256 bytes, with a quarter of the messages before the
// waveform, half between its pieces and a quarter after: the live assembler
// over every message, then the consolidation of the capture, and the
// consolidation of the messages as received (a waveform cut at Stop). The
// messages are one identity request over and over, or time codes that
// differ from one another.
// Goal: at most the time of the same encoder alone, a fraction of a second.
#include "FastestRuns.hpp"

#include "core/audio/AudioFileEncoder.hpp"
#include "core/sds/SDSExtendedDumpHeader.hpp"
#include "midi/sds/SDSReceiveCompletion.hpp"
#include "midi/transport/MockMIDITransport.hpp"
#include "core/digipro/DigiPROEncoder.hpp"
#include "model/receive/DigiPROFinalFragmentConsolidator.hpp"
#include "model/receive/DigiPROFramedFragmentAssembler.hpp"
#include "model/state/AppModel.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"
#include "platform/dispatch/MainQueue.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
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

// A full-frame time code, a different one for each frame.
Bytes timecode(std::size_t frame) {
    return {0xF0, 0x7F, 0x7F, 0x01, 0x01, static_cast<std::uint8_t>(frame / 90'000 % 24),
            static_cast<std::uint8_t>(frame / 1'500 % 60), static_cast<std::uint8_t>(frame / 25 % 60),
            static_cast<std::uint8_t>(frame % 25), 0xF7};
}

// The messages of a receive: short universal messages around and between the
// pieces of a cut waveform.
std::vector<Bytes> cutWaveformAmongTraffic(bool uniqueTraffic) {
    {
        std::vector<std::int32_t> ramp(256);
        for (std::size_t i = 0; i < ramp.size(); ++i) {
            ramp[i] = static_cast<std::int32_t>((static_cast<std::int64_t>(i) - 128) << 24);
        }
        const Bytes waveform = DigiPROEncoder::encode(ramp, 5, SPS1UWFileName(Bytes{'S', 'A', 'W', '1'}));
        std::vector<Bytes> pieces{Bytes(waveform.begin(), waveform.begin() + 1'000)};
        pieces.front().push_back(0xF7);
        for (std::size_t at = 1'000; at < waveform.size() - 1; at += 256) {
            Bytes piece{0xF0};
            piece.insert(piece.end(), waveform.begin() + static_cast<std::ptrdiff_t>(at),
                         waveform.begin() + static_cast<std::ptrdiff_t>(std::min(at + 256, waveform.size() - 1)));
            piece.push_back(0xF7);
            pieces.push_back(std::move(piece));
        }
        constexpr std::size_t total = 100'000;
        const Bytes identityRequest{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
        std::size_t frame = 0;
        std::vector<Bytes> received;
        const auto addTraffic = [&](std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                received.push_back(uniqueTraffic ? timecode(frame++) : identityRequest);
            }
        };
        addTraffic(total / 4);
        const std::size_t between = total / 2 / (pieces.size() - 1);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            received.push_back(pieces[i]);
            if (i + 1 < pieces.size()) {
                addTraffic(between);
            }
        }
        addTraffic(total / 4);
        return received;
    }
}

void finaliseCutWaveform(benchmark::State& state, bool uniqueTraffic) {
    const std::vector<Bytes> received = cutWaveformAmongTraffic(uniqueTraffic);
    for (auto _ : state) {
        DigiPROFramedFragmentAssembler assembler;
        std::vector<Bytes> capture;
        capture.reserve(received.size());
        for (const Bytes& message : received) {
            auto output = assembler.consume(message);
            std::move(output.messages.begin(), output.messages.end(), std::back_inserter(capture));
        }
        auto flushed = assembler.flush();
        std::move(flushed.messages.begin(), flushed.messages.end(), std::back_inserter(capture));
        const auto live = DigiPROFinalFragmentConsolidator::consolidate(std::move(capture));
        const auto atStop = DigiPROFinalFragmentConsolidator::consolidate(received);
        if (atStop.joins.size() != 1 || live.messages.size() != atStop.messages.size()) {
            state.SkipWithError("the waveform was not joined");
        }
        benchmark::DoNotOptimize(live.messages.data());
    }
}

void finaliseCutWaveformAmongEqualMessages(benchmark::State& state) { finaliseCutWaveform(state, false); }
void finaliseCutWaveformAmongTimeCodes(benchmark::State& state) { finaliseCutWaveform(state, true); }

void configure(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(5)
        ->ComputeStatistics("fastest", bench::fastest)
        ->DisplayAggregatesOnly(true);
}

// The line always, so that a run that left a benchmark out says so.
void printRatio(const bench::FastestRunReporter& reporter, const char* benchmark, const char* label, double goal) {
    const auto ratio = reporter.ratio(benchmark, "q7::encodeWAVAlone");
    if (!ratio) {
        std::printf("%s / encoder alone not measured in this run\n", label);
        return;
    }
    std::printf("%s / encoder alone = %.2f (goal at most %.1f: %s)\n", label, *ratio, goal,
                *ratio <= goal ? "met" : "missed");
}

} // namespace
} // namespace q7

BENCHMARK(q7::finaliseIntoWAVItem)->Apply(q7::configure);
BENCHMARK(q7::encodeWAVAlone)->Apply(q7::configure);
BENCHMARK(q7::finaliseCutWaveformAmongEqualMessages)->Apply(q7::configure);
BENCHMARK(q7::finaliseCutWaveformAmongTimeCodes)->Apply(q7::configure);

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
    q7::printRatio(reporter, "q7::finaliseIntoWAVItem", "item", 3.0);
    q7::printRatio(reporter, "q7::finaliseCutWaveformAmongEqualMessages", "cut waveform among 100,000 equal messages", 1.0);
    q7::printRatio(reporter, "q7::finaliseCutWaveformAmongTimeCodes", "cut waveform among 100,000 time codes", 1.0);
    benchmark::Shutdown();
    return 0;
}
