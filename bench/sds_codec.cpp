// Packing and unpacking speed of SDS sample words, reported as words per second.
#include "core/sds/SDSCodec.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Each run packs or unpacks 65,536 words, the count that SetItemsProcessed reports per iteration.
constexpr std::int64_t wordCount = 1 << 16;

std::vector<std::int32_t> sawtooth(std::uint8_t bits) {
    // Steps through the signed range of the given width with stride 7919: for 8 bits, half is 128
    // and word 1 is 7919 % 256 - 128 = 239 - 128 = 111, so every word lies in [-half, half).
    const std::int64_t half = std::int64_t{1} << (bits - 1);
    std::vector<std::int32_t> words(static_cast<std::size_t>(wordCount));
    for (std::int64_t i = 0; i < wordCount; ++i) {
        words[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(i * 7919 % (2 * half) - half);
    }
    return words;
}

void packSamples(benchmark::State& state) {
    const auto bits = static_cast<std::uint8_t>(state.range(0));
    const auto words = sawtooth(bits);
    for (auto _ : state) {
        benchmark::DoNotOptimize(q7::SDSCodec::packSamples(words, bits));
    }
    state.SetItemsProcessed(state.iterations() * wordCount);
}

void unpackSamples(benchmark::State& state) {
    const auto bits = static_cast<std::uint8_t>(state.range(0));
    // Packed once before the loop, so only unpacking is timed.
    const q7::Bytes bytes = q7::SDSCodec::packSamples(sawtooth(bits), bits);
    for (auto _ : state) {
        benchmark::DoNotOptimize(q7::SDSCodec::unpackSamples(bytes, bits));
    }
    state.SetItemsProcessed(state.iterations() * wordCount);
}

} // namespace

// The argument is the bits per sample word, passed through state.range(0).
BENCHMARK(packSamples)->Arg(8)->Arg(16)->Arg(24);
BENCHMARK(unpackSamples)->Arg(8)->Arg(16)->Arg(24);
