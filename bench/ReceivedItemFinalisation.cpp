// Finalising a received SDS sample into a WAV item costs little beyond
// encoding the file: a 16,777,216-word 16-bit mono dump made into its item,
// beside AudioFileEncoder alone writing the same sample as the same WAV.
// Goal: at most 1.5 times.
#include "core/audio/AudioFileEncoder.hpp"
#include "core/sds/SDSExtendedDumpHeader.hpp"
#include "midi/sds/SDSReceiveCompletion.hpp"
#include "midi/transport/MockMIDITransport.hpp"
#include "model/state/AppModel.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"
#include "platform/dispatch/MainQueue.hpp"

#include <benchmark/benchmark.h>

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
    for (auto _ : state) {
        // The session hands each completion over once; the copy is not timed.
        state.PauseTiming();
        SDSReceiveCompletion received = completion();
        state.ResumeTiming();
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

} // namespace
} // namespace q7

BENCHMARK(q7::finaliseIntoWAVItem)->Unit(benchmark::kMillisecond);
BENCHMARK(q7::encodeWAVAlone)->Unit(benchmark::kMillisecond);
