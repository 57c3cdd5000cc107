// Decodes a 100 MiB 16-bit stereo WAV and a 100 MiB 24-bit stereo AIFF into
// 32-bit integers with our decoder and with libsndfile, both from memory, and
// prints for each file how long ours takes relative to libsndfile, fastest
// decode against fastest decode. Goal: both ratios 1 or less in the same run.

#include "FastestRuns.hpp"
#include "support/SndfileMemory.hpp"

#include "core/audio/AudioFileDecoder.hpp"
#include "core/audio/AudioFileEncoder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace q7;

constexpr std::int64_t fileBytes = 100 * 1024 * 1024;

AudioSample noise(std::int64_t frames, std::int64_t bits) {
    std::mt19937 random(1);
    std::vector<AudioSample::Channel> channels(2, AudioSample::Channel(static_cast<std::size_t>(frames)));
    for (auto& channel : channels) {
        for (auto& value : channel) {
            value = static_cast<std::int32_t>(random());
        }
    }
    return AudioSample(44100, std::move(channels), bits, false, std::nullopt);
}

const Bytes& wav16() {
    static const Bytes file = AudioFileEncoder::wav(noise(fileBytes / 4, 16), AudioFileEncoder::WAVEncoding::pcm16());
    return file;
}

const Bytes& aiff24() {
    static const Bytes file =
        AudioFileEncoder::aiff(noise(fileBytes / 6, 24), AudioFileEncoder::AIFFEncoding::integerPCM(24));
    return file;
}

void ours(benchmark::State& state, const Bytes& (*file)()) {
    const Bytes& bytes = file();
    for (auto _ : state) {
        AudioSample sample = AudioFileDecoder::decode(bytes);
        benchmark::DoNotOptimize(sample.channels().front().data());
    }
}

// libsndfile reads interleaved frames into a fresh, uninitialised buffer,
// as our decoder returns fresh channel lists.
void libsndfile(benchmark::State& state, const Bytes& (*file)()) {
    test::SndfileMemory memory(file());
    for (auto _ : state) {
        SndfileHandle handle = memory.openForReading();
        const auto count = static_cast<std::size_t>(handle.frames() * handle.channels());
        std::unique_ptr<int[]> samples(new int[count]);
        if (handle.readf(samples.get(), handle.frames()) != handle.frames()) {
            state.SkipWithError("libsndfile read fewer frames");
        }
        benchmark::DoNotOptimize(samples.get());
    }
}


// Each repetition times one decode, and main() runs the repetitions of all
// four benchmarks in random order: the fastest of many single decodes, spread
// over the same stretch of time for both decoders, is what other work on a
// busy machine disturbs least. The first decode of each also touches fresh
// output pages, which can cost more than the decoding itself; taking the
// fastest leaves it out.
void configure(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(25)
        ->ComputeStatistics("fastest", q7::bench::fastest)
        ->DisplayAggregatesOnly(true);
}

BENCHMARK_CAPTURE(ours, wav16, &wav16)->Apply(configure);
BENCHMARK_CAPTURE(libsndfile, wav16, &wav16)->Apply(configure);
BENCHMARK_CAPTURE(ours, aiff24, &aiff24)->Apply(configure);
BENCHMARK_CAPTURE(libsndfile, aiff24, &aiff24)->Apply(configure);

// Both lines always, so that a run that left a benchmark out says so.
void printRatios(const q7::bench::FastestRunReporter& reporter) {
    for (const char* file : {"wav16", "aiff24"}) {
        if (const auto ratio = reporter.ratio(std::string("ours/") + file, std::string("libsndfile/") + file)) {
            std::printf("%s: ours / libsndfile = %.2f\n", file, *ratio);
        } else {
            std::printf("%s: ours / libsndfile not measured in this run\n", file);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    // Keep freed memory in the heap instead of returning it to the system, so
    // that each decode reuses pages the last one touched: the first touch of
    // a fresh page costs more than the decoding itself on some machines, and
    // it costs both decoders the same.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, -1);
    // Random order of the repetitions by default (see configure); a flag on
    // the command line still overrides it.
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> arguments(argv, argv + argc);
    arguments.insert(arguments.begin() + 1, interleaving.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
        return 1;
    }
    q7::bench::FastestRunReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
