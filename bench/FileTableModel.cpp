// The file table over ten thousand items while a send is in progress: the
// progress ticks of the item in flight against one full reset of the table's
// rows. A tick changes one row and must redraw that row only, so 1,000 ticks
// together must cost less than one reset. Each tick is the model's progress
// update of the item in flight, the table's reaction to it and a read of the
// changed row as its repaint does; the reset builds every row again and reads
// the rows the view shows.
#include "midi/transport/MockMIDITransport.hpp"
#include "model/send/TransferSendAnalyzer.hpp"
#include "model/state/AppModel.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"
#include "platform/dispatch/MainQueue.hpp"
#include "ui/FileListView.hpp"

#include <QApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace q7;

constexpr std::size_t itemCount = 10'000;
constexpr int ticksPerBatch = 1'000;
constexpr std::size_t itemInFlight = 5'000;
constexpr int visibleRows = 30;

QApplication& application() {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int argc = 1;
    static char name[] = "q7bench_FileTableModel";
    static char* argv[] = {name, nullptr};
    static QApplication* shared = new QApplication(argc, argv); // never torn down, as in the tests
    return *shared;
}

std::vector<TransferItem> itemsBeingSent() {
    TransferItem prototype;
    prototype.kind = TransferItem::Kind::sysEx;
    const Bytes message{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
    prototype.data = std::make_shared<const Bytes>(message);
    prototype.byteCount = static_cast<std::int64_t>(message.size());
    const TransferSendAnalysis analysis = TransferSendAnalyzer::analyze(prototype.kind, message, false);
    prototype.sendMethod = analysis.sendMethod;
    prototype.wireWorkload = analysis.wireWorkload;
    prototype.messageCount = analysis.messageCount;
    std::vector<TransferItem> items;
    items.reserve(itemCount);
    for (std::size_t i = 0; i < itemCount; ++i) {
        TransferItem item = prototype;
        item.id = UUID::random();
        item.displayName = "patch " + std::to_string(i) + ".syx";
        item.state = TransferItem::State::of(i < itemInFlight    ? TransferItem::State::Kind::submitted
                                             : i == itemInFlight ? TransferItem::State::Kind::sending
                                                                 : TransferItem::State::Kind::ready);
        items.push_back(std::move(item));
    }
    return items;
}

struct Fixture {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<MainQueue> mainQueue = std::make_shared<MainQueue>("main", clock);
    std::shared_ptr<AppModel> model;
    std::unique_ptr<FileListView> view;
    double progress = 0;

    Fixture() {
        application();
        AppModelEnvironment environment;
        environment.mainQueue = mainQueue;
        environment.clock = clock;
        environment.makeWorkQueue = [this](const std::string& label) {
            return std::make_shared<MainQueue>(label, clock);
        };
        environment.preferencesStore = std::make_shared<InMemoryUserDefaults>();
        model = AppModel::create(environment, {.transport = std::make_shared<MockMIDITransport>(MIDIEndpointSnapshot{})});
        mainQueue->runUntilIdle();
        std::vector<TransferItem> items = itemsBeingSent();
        std::set<UUID> selection;
        for (const TransferItem& item : items) {
            selection.insert(item.id);
        }
        model->items.set(std::move(items));
        model->selection.set(std::move(selection));
        model->isSending.set(true);
        view = std::make_unique<FileListView>(model, nullptr, [](const std::filesystem::path&, RevealFailure) {});
        view->resize(820, 400);
    }

    // What a repaint reads of one row.
    void readRow(int row) const {
        const FileTableModel& rows = view->tableModel();
        for (int column = 0; column < FileTableModel::columnTotal; ++column) {
            const QModelIndex index = rows.index(row, column);
            benchmark::DoNotOptimize(rows.data(index, Qt::DisplayRole));
            benchmark::DoNotOptimize(rows.data(index, Qt::ForegroundRole));
            benchmark::DoNotOptimize(rows.data(index, FileTableModel::progressRole));
        }
    }

    // One progress report of the item in flight, as the send publishes it.
    void tick() {
        progress = progress >= 1 ? 0 : progress + 0.0001;
        model->modifyItem(itemInFlight, [this](TransferItem& item) { item.progress = progress; });
        readRow(static_cast<int>(itemInFlight));
    }
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

void thousandProgressTicks(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        for (int i = 0; i < ticksPerBatch; ++i) {
            f.tick();
        }
    }
    state.counters["items"] = static_cast<double>(itemCount);
    state.counters["ticks"] = ticksPerBatch;
}
BENCHMARK(thousandProgressTicks)->Unit(benchmark::kMillisecond);

void oneFullReset(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // Every row is stale: the presentation is built again, then the table's rows.
        f.model->items.modify([](std::vector<TransferItem>&) {});
        f.view->tableModel().resetRows();
        for (int row = 0; row < visibleRows; ++row) {
            f.readRow(static_cast<int>(itemInFlight) + row);
        }
    }
    state.counters["items"] = static_cast<double>(itemCount);
}
BENCHMARK(oneFullReset)->Unit(benchmark::kMillisecond);

} // namespace
