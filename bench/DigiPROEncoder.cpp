// One DigiPRO encode of a noise cycle: 1,024 samples, and 16,384 samples as a
// power of two and one sample short of it (the Bluestein path, whose
// power-of-two transforms have 32,768 points). Goal: under 20 ms at 16,384
// samples, so that building 64 waveforms feels instant.
#include "core/digipro/DigiPROEncoder.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

void encode(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::mt19937 generator(1);
    std::vector<std::int32_t> samples(n);
    for (auto& s : samples) {
        s = static_cast<std::int32_t>(generator());
    }
    const q7::SPS1UWFileName name(q7::Bytes{'B', 'E', 'N', 'C'});
    for (auto _ : state) {
        q7::Bytes message = q7::DigiPROEncoder::encode(samples, 0, name);
        benchmark::DoNotOptimize(message.data());
    }
}

} // namespace

BENCHMARK(encode)->Arg(1024)->Arg(16383)->Arg(16384)->Unit(benchmark::kMillisecond);
