// Building the SDS sender for a 16,777,216-word sample, reported as time and
// peak heap, and splitting a SysEx file of nearly 100,000 SDS messages.
#include "core/sds/SDSDataPacket.hpp"
#include "core/sds/SDSExtendedDumpHeader.hpp"
#include "core/sds/SDSFileTransferCodec.hpp"
#include "core/sds/SDSSenderStateMachine.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Heap bytes in use and the most in use since the last resetPeak().
std::atomic<std::int64_t> liveBytes{0};
// Only noteAllocated raises this; resetPeak lowers it to the live count.
std::atomic<std::int64_t> peakBytes{0};

void noteAllocated(void* p) {
    // Counts the usable size rather than the requested one, so that operator delete can subtract
    // exactly the same amount.
    const auto now = liveBytes += static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = peakBytes.load();
    // On failure compare_exchange_weak reloads peak; the loop ends once the stored peak is at
    // least now, even if another thread raised it.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

// Returns the live bytes as a baseline, so peakBytes minus it is what the measured step added on
// top.
std::int64_t resetPeak() {
    peakBytes = liveBytes.load();
    return peakBytes;
}

} // namespace

// Replacing the global allocation functions lets the benchmark see every heap
// byte; GCC mistakes the malloc and free inside them for a mismatched pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    // A zero-byte request still gets a distinct, non-null block.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    noteAllocated(p);
    return p;
}

void operator delete(void* p) noexcept {
    if (p != nullptr) {
        // Subtracts the same usable size that noteAllocated added for this block.
        liveBytes -= static_cast<std::int64_t>(malloc_usable_size(p));
        std::free(p);
    }
}

void operator delete(void* p, std::size_t) noexcept {
    // Sized deletes forward here, so they take part in the same accounting.
    operator delete(p);
}

#pragma GCC diagnostic pop

namespace {

using namespace q7;

// 2^24 words.
constexpr std::uint64_t wordCount = 16'777'216;

std::vector<std::int32_t> sweep16(std::uint64_t count) {
    std::vector<std::int32_t> words(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        // i * 7919 % 65536 stays within 0 to 65535, so words span the signed 16-bit range; word 1
        // is 7919 - 32768 = -24849.
        words[i] = static_cast<std::int32_t>(i * 7'919 % 65'536) - 32'768;
    }
    return words;
}

const SDSSenderConfiguration closedLoop(SDSTransferMode::handshake, 2, std::chrono::milliseconds(500),
                                        std::chrono::seconds(5), std::chrono::nanoseconds(0), false,
                                        SDSDeviceMatchPolicy::exactOrBroadcastOrDeviceZero);

void buildSenderFor16MWords(benchmark::State& state) {
    const auto header = SDSDumpHeaderMessage::extended(
        SDSExtendedDumpHeader(0, 0, 16, 44'100, 0, wordCount, 0, 0, 0x7F, 1));
    const auto words = sweep16(wordCount);
    std::int64_t peak = 0;
    std::int64_t wireBytes = 0;
    for (auto _ : state) {
        // The words are built before the loop, so their heap is in the baseline and not in the
        // peak.
        const std::int64_t baseline = resetPeak();
        const SDSSenderStateMachine sender(header, words, std::nullopt, {}, closedLoop);
        wireBytes = sender.totalWireBytes();
        benchmark::DoNotOptimize(wireBytes);
        // Read while the sender is still alive; the counter keeps the largest rise over all
        // iterations.
        peak = std::max(peak, peakBytes.load() - baseline);
    }
    state.counters["peakHeapMiB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["wireMiB"] = static_cast<double>(wireBytes) / (1 << 20);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(wordCount));
}

// One dump of 99,999 packets (about 12 MiB) as a file.
void splitLargeSDSFile(benchmark::State& state) {
    // Each packet carries 40 words, so the header's length is 99,999 × 40 = 3,999,960 words.
    constexpr std::uint64_t packets = 99'999;
    const auto header = SDSDumpHeaderMessage::extended(
        SDSExtendedDumpHeader(0, 0, 16, 44'100, 0, packets * 40, 0, 0, 0x7F, 1));
    const auto words = sweep16(packets * 40);
    Bytes file = header.encode();
    for (std::uint64_t p = 0; p < packets; ++p) {
        const auto run = std::span(words).subspan(p * 40, 40);
        // The packet number wraps at 128 because it is a 7-bit byte.
        const Bytes packet = SDSDataPacket::make(0, static_cast<std::uint8_t>(p % 128), run, 16).encode();
        file.insert(file.end(), packet.begin(), packet.end());
    }
    std::int64_t peak = 0;
    for (auto _ : state) {
        const std::int64_t baseline = resetPeak();
        // The file is built before the loop, so only the split is timed and its peak measured.
        auto transfers = SDSFileTransferCodec::transfers(ByteSpan(file));
        benchmark::DoNotOptimize(transfers);
        peak = std::max(peak, peakBytes.load() - baseline);
    }
    state.counters["peakHeapMiB"] = static_cast<double>(peak) / (1 << 20);
    // Each iteration counts the whole file as processed bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}

} // namespace

BENCHMARK(buildSenderFor16MWords)->Unit(benchmark::kMillisecond);
BENCHMARK(splitLargeSDSFile)->Unit(benchmark::kMillisecond);
