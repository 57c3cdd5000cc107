// The receive path from the simulated driver thread to onReceiveBytes:
// 4 KiB SysEx messages in packet lists of four 256-byte packets, through the
// receive ingress, the receive queue and the MIDI 1 decoder. Every message is
// checked to arrive whole and in order. Goal: at least 50 MB/s.
#include "midi/transport/CoreMIDITransport.hpp"
#include "platform/midi/simulated/SimulatedMIDIPlatform.hpp"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace {

using namespace q7;

constexpr std::size_t messageBytes = 4096;
constexpr std::size_t messagesPerRound = 1024; // 4 MiB a round

// Message i: F0, its index in two 7-bit bytes, a pattern that depends on it, F7.
Bytes message(std::size_t index) {
    Bytes bytes(messageBytes);
    bytes.front() = 0xF0;
    bytes[1] = static_cast<std::uint8_t>((index >> 7) & 0x7F);
    bytes[2] = static_cast<std::uint8_t>(index & 0x7F);
    for (std::size_t i = 3; i + 1 < messageBytes; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i + index) & 0x7F);
    }
    bytes.back() = 0xF7;
    return bytes;
}

struct Receiver {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t received = 0;
    std::size_t damaged = 0;
    const std::vector<Bytes>* expected = nullptr;

    void receive(const Bytes& bytes) {
        {
            const std::lock_guard lock(mutex);
            if (bytes != (*expected)[received % expected->size()]) {
                ++damaged;
            }
            ++received;
        }
        changed.notify_all();
    }
    void waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return received >= count; });
    }
};

void receivePath(benchmark::State& state) {
    auto platform = std::make_shared<SimulatedMIDIPlatform>();
    const MIDIEndpointRef source = platform->addSource({.name = "Bench", .uniqueID = 1});
    auto transport = CoreMIDITransport::create(platform);
    std::vector<Bytes> messages;
    Bytes round;
    for (std::size_t index = 0; index < messagesPerRound; ++index) {
        messages.push_back(message(index));
        round.insert(round.end(), messages.back().begin(), messages.back().end());
    }
    Receiver receiver;
    receiver.expected = &messages;
    transport->setOnReceiveBytes([&](const Bytes& bytes) { receiver.receive(bytes); });
    transport->selectInput(1);

    std::size_t target = 0;
    for (auto _ : state) {
        target += messagesPerRound;
        platform->injectInput(source, round);
        receiver.waitFor(target);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(round.size()));
    state.counters["damaged"] = static_cast<double>(receiver.damaged);
    state.counters["malformed"] = static_cast<double>(transport->receiveMalformedEventCount());
    if (receiver.damaged != 0 || transport->receiveMalformedEventCount() != 0) {
        state.SkipWithError("a message did not arrive intact");
    }
    transport->stop();
    platform->stop();
}
BENCHMARK(receivePath)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
