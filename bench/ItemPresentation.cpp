// Ten thousand selected items of mixed kinds: building the transfer plan and
// the item presentation once, against reading them 1,000 times with nothing
// changed. The 1,000 reads together must cost less than one build: a redraw
// or a progress tick that reads them does no work of its own.
#include "core/digipro/DigiPROEncoder.hpp"
#include "midi/transport/MockMIDITransport.hpp"
#include "model/support/ItemFixtures.hpp"
#include "model/state/AppModel.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"
#include "platform/dispatch/MainQueue.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace q7;

constexpr std::size_t itemCount = 10'000;
constexpr int readsPerBatch = 1'000;

// Copies the shared fixture's analysed item and gives it a fixed detail text, so every item has a
// detail for the info panel to show.
TransferItem analysed(std::string name, TransferItem::Kind kind, Bytes data, std::shared_ptr<const AudioSample> audio) {
    TransferItem item = testing::analysedItem(std::move(name), kind, std::move(data), std::move(audio));
    item.detail = "benchmark item";
    return item;
}

std::vector<TransferItem> mixedItems() {
    // One channel of 64 zero samples at 44,100 Hz and 16 bits, shared by every wav item through
    // the same pointer.
    const auto audio = std::make_shared<const AudioSample>(
        44'100, std::vector<AudioSample::Channel>{AudioSample::Channel(64, 0)}, 16, false, std::nullopt);
    // 256 zero samples, encoded once below into the DigiPRO SysEx the wave item carries.
    const std::vector<std::int32_t> ramp(256, 0);
    const std::vector<TransferItem> kinds{
        analysed("kick.wav", TransferItem::Kind::wav, Bytes(64, 0), audio),
        analysed("wave.syx", TransferItem::Kind::sysEx,
                 DigiPROEncoder::encode(ramp, 5, SPS1UWFileName(Bytes{'S', 'A', 'W', '1'})), nullptr),
        analysed("kit.syx", TransferItem::Kind::sysEx, Bytes{0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x7F, 0x01, 0xF7},
                 nullptr),
        analysed("raw.syx", TransferItem::Kind::sysEx, Bytes{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}, nullptr),
    };
    std::vector<TransferItem> items;
    items.reserve(itemCount);
    for (std::size_t i = 0; i < itemCount; ++i) {
        // The four kinds repeat in order: i = 5 gives 5 % 4 = 1, the wave item, so each kind
        // appears 2,500 times.
        TransferItem item = kinds[i % kinds.size()];
        // A fresh id per copy keeps the 10,000 items distinct; copies sharing the prototype's id
        // would collapse to one entry in the selection set.
        item.id = UUID::random();
        // The index prefix keeps display names apart, e.g. "7 raw.syx" for i = 7.
        item.displayName = std::to_string(i) + " " + item.displayName;
        items.push_back(std::move(item));
    }
    return items;
}

struct Fixture {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<MainQueue> mainQueue = std::make_shared<MainQueue>("main", clock);
    std::shared_ptr<AppModel> model;

    Fixture() {
        auto store = std::make_shared<InMemoryUserDefaults>();
        // The stored endpoints 5 and 6 are the ones the mock transport below offers, so the model
        // starts with an input and an output that exist.
        AppPreferences{.inputEndpointID = 5, .outputEndpointID = 6}.save(*store);
        AppModelEnvironment environment;
        environment.mainQueue = mainQueue;
        environment.clock = clock;
        environment.makeWorkQueue = [this](const std::string& label) {
            return std::make_shared<MainQueue>(label, clock);
        };
        environment.preferencesStore = store;
        // A fixed locale gives the same text on every machine the benchmark runs on.
        environment.locale = "en_US";
        model = AppModel::create(environment, {.transport = std::make_shared<MockMIDITransport>(MIDIEndpointSnapshot{
                                                   {{.id = 5, .name = "In"}}, {{.id = 6, .name = "TM-1 MIDI 1"}}})});
        // Start-up work is drained before the items arrive, so neither benchmark times it.
        mainQueue->runUntilIdle();
        std::vector<TransferItem> items = mixedItems();
        // Every item is selected, so the selection-based reads cover all 10,000.
        std::set<UUID> selection;
        for (const TransferItem& item : items) {
            selection.insert(item.id);
        }
        model->items.set(std::move(items));
        model->selection.set(std::move(selection));
    }

    // Everything the main window and the info panel read on a redraw.
    void readAll() const {
        benchmark::DoNotOptimize(model->liveTransferPlan());
        benchmark::DoNotOptimize(model->listItems());
        benchmark::DoNotOptimize(model->itemIDs());
        benchmark::DoNotOptimize(model->selectedItems());
        benchmark::DoNotOptimize(model->selectedAudioSettingsItem());
        benchmark::DoNotOptimize(model->fileInfoText());
        benchmark::DoNotOptimize(model->digiPROConversionHelp());
        benchmark::DoNotOptimize(model->canConvertSelectionToDigiPRO());
        benchmark::DoNotOptimize(model->totalMessageCount());
        benchmark::DoNotOptimize(model->totalByteCount());
    }
};

// Built on first use and shared by both benchmarks, so the 10,000 items are set up once, outside
// any timed loop.
Fixture& fixture() {
    static Fixture shared;
    return shared;
}

// One build of every view after the item list changed.
void buildOnce(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // An empty edit still marks the item list as changed, so the reads that follow must build
        // every view again.
        f.model->items.modify([](std::vector<TransferItem>&) {});
        f.readAll();
    }
    state.counters["items"] = static_cast<double>(itemCount);
}
BENCHMARK(buildOnce)->Unit(benchmark::kMillisecond);

// 1,000 reads of every view with nothing changed.
void readThousandTimesUnchanged(benchmark::State& state) {
    Fixture& f = fixture();
    // One untimed read builds whatever is stale, for example after buildOnce, so the timed reads
    // find everything current.
    f.readAll();
    for (auto _ : state) {
        for (int i = 0; i < readsPerBatch; ++i) {
            f.readAll();
        }
    }
    state.counters["reads"] = readsPerBatch;
}
BENCHMARK(readThousandTimesUnchanged)->Unit(benchmark::kMillisecond);

} // namespace
