// Parsing a 64 MiB file of 4 KiB messages, beside a plain copy of the same
// buffer into a new buffer: the parser should run at a third of copy speed or
// better. Both pay for fresh memory, which dominates when the allocator hands
// freed pages back to the system between iterations.
#include "core/sysex/SysExFileCodec.hpp"

#include <benchmark/benchmark.h>

namespace {

constexpr std::size_t fileBytes = 64u << 20;
constexpr std::size_t messageBytes = 4u << 10;

const q7::Bytes& file() {
    static const q7::Bytes bytes = [] {
        q7::Bytes out(fileBytes);
        for (std::size_t offset = 0; offset < fileBytes; offset += messageBytes) {
            out[offset] = 0xF0;
            for (std::size_t i = 1; i + 1 < messageBytes; ++i) {
                out[offset + i] = static_cast<std::uint8_t>((offset + i * 31) & 0x7F);
            }
            out[offset + messageBytes - 1] = 0xF7;
        }
        return out;
    }();
    return bytes;
}

void parse(benchmark::State& state) {
    const q7::Bytes& input = file();
    for (auto _ : state) {
        auto result = q7::SysExFileCodec::parse(input);
        benchmark::DoNotOptimize(result.messages.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

void copy(benchmark::State& state) {
    const q7::Bytes& input = file();
    for (auto _ : state) {
        // A new buffer each time, as parse makes new message buffers.
        q7::Bytes output(input.begin(), input.end());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

} // namespace

BENCHMARK(parse)->Unit(benchmark::kMillisecond);
BENCHMARK(copy)->Unit(benchmark::kMillisecond);
