// The import's cost over the work it cannot avoid.
// - One 64 MiB SysEx file of 4 KiB messages through the whole preparation,
//   beside reading it and parsing it once: goal at most 1.3 times.
// - 10,000 small files imported through the model, beside the restore of
//   10,000 open-file records naming them (the same import plus the records'
//   decoding and re-application): goal at most 1.2 times.
#include "core/sysex/SysExFileCodec.hpp"
#include "midi/transport/MockMIDITransport.hpp"
#include "model/library/PersistedOpenItem.hpp"
#include "model/state/AppModel.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"
#include "platform/dispatch/MainQueue.hpp"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace {

// 64 << 20 is 67,108,864 bytes; split into 4,096-byte messages this gives 16,384 messages.
constexpr std::size_t largeFileBytes = 64u << 20;
constexpr std::size_t messageBytes = 4u << 10;
constexpr int smallFileCount = 10'000;

// A fresh temporary folder made by mkdtemp. Construction throws when it cannot be made, and
// destruction removes the folder with its contents, ignoring errors.
class Folder final {
public:
    Folder() {
        // mkdtemp replaces the trailing XXXXXX in place, so afterwards pattern holds the created
        // folder's path.
        std::string pattern = (std::filesystem::temp_directory_path() / "q7bench-XXXXXX").native();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // Writes bytes to name inside the folder, replacing any file of that name, and returns the
    // full path.
    std::filesystem::path write(const std::string& name, const q7::Bytes& bytes) const {
        std::ofstream(path / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path / name;
    }
    std::filesystem::path path;
};

// One folder for the whole process holds the large file and the small files; its static destructor
// removes them at exit.
const Folder& folder() {
    static const Folder instance;
    return instance;
}

const std::filesystem::path& largeFile() {
    // Written once, on first call; importLargeSysEx calls this before its loop, so writing the
    // file is not timed there.
    static const std::filesystem::path file = [] {
        q7::Bytes out(largeFileBytes);
        // Each 4 KiB block is one message: F0 first, F7 last, and 4,094 data bytes masked to 7
        // bits, so none is a status byte. At offset 4,096 and i = 1: (4,096 + 31) & 0x7F = 31.
        for (std::size_t offset = 0; offset < largeFileBytes; offset += messageBytes) {
            out[offset] = 0xF0;
            for (std::size_t i = 1; i + 1 < messageBytes; ++i) {
                out[offset + i] = static_cast<std::uint8_t>((offset + i * 31) & 0x7F);
            }
            out[offset + messageBytes - 1] = 0xF7;
        }
        return folder().write("large.syx", out);
    }();
    return file;
}

const std::vector<std::filesystem::path>& smallFiles() {
    static const std::vector<std::filesystem::path> files = [] {
        std::vector<std::filesystem::path> out;
        // Every small file holds this same 13-byte message.
        const q7::Bytes message{0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x73, 0x01, 'K', 'I', 'C', 'K', 0xF7};
        for (int i = 0; i < smallFileCount; ++i) {
            // The names run from small0.syx to small9999.syx.
            out.push_back(folder().write("small" + std::to_string(i) + ".syx", message));
        }
        return out;
    }();
    return files;
}

void importLargeSysEx(benchmark::State& state) {
    // The path list is built before the loop, so only the preparation is timed.
    const std::vector<std::filesystem::path> urls{largeFile()};
    for (auto _ : state) {
        const q7::PreparedImport prepared = q7::AppModel::prepareImport(urls);
        if (prepared.items.size() != 1) {
            state.SkipWithError("the file was not imported");
        }
        benchmark::DoNotOptimize(prepared.items.data());
    }
}

void readAndParseLargeSysEx(benchmark::State& state) {
    for (auto _ : state) {
        // The read bound equals largeFileBytes, the exact size of the file.
        const q7::Bytes data = q7::AppModel::readBoundedRegularFile(largeFile(), 67'108'864);
        auto parsed = q7::SysExFileCodec::parse(data, 16'777'216, 100'000);
        benchmark::DoNotOptimize(parsed.messages.data());
    }
}

// A model on hand-driven queues, its store holding the given open-file records.
struct BenchModel {
    // With records, the store asks for files to be reloaded and holds the encoded records, so
    // create restores them. With none, the model starts from an empty store.
    explicit BenchModel(std::optional<std::vector<q7::PersistedOpenItem>> records) {
        if (records) {
            q7::AppPreferences preferences;
            preferences.reloadFiles = true;
            preferences.save(*store);
            store->set(q7::OpenFileKeys::records(), *q7::PersistedOpenItem::encode(*records));
        }
        q7::AppModelEnvironment environment;
        environment.mainQueue = main;
        environment.clock = clock;
        // Each work queue the model creates is kept in work so runUntilIdle can drive it. The
        // lambda holds this, so the BenchModel must stay in place while the model lives.
        environment.makeWorkQueue = [this](const std::string& label) {
            auto queue = std::make_shared<q7::MainQueue>(label, clock);
            work.push_back(queue);
            return queue;
        };
        environment.preferencesStore = store;
        model = q7::AppModel::create(environment,
                                     {.transport = std::make_shared<q7::MockMIDITransport>(q7::MIDIEndpointSnapshot{})});
    }
    // Passes repeat until one pass runs nothing on any queue. The call comes before || ran, so
    // every work queue still runs in a pass after an earlier one did work.
    void runUntilIdle() {
        bool ran = true;
        while (ran) {
            ran = main->runUntilIdle() > 0;
            for (const auto& queue : work) {
                ran = queue->runUntilIdle() > 0 || ran;
            }
        }
    }

    // Declared before main, whose initializer reads clock; members initialize in declaration
    // order.
    std::shared_ptr<q7::ManualClock> clock = std::make_shared<q7::ManualClock>();
    std::shared_ptr<q7::MainQueue> main = std::make_shared<q7::MainQueue>("main", clock);
    std::vector<std::shared_ptr<q7::MainQueue>> work;
    std::shared_ptr<q7::InMemoryUserDefaults> store = std::make_shared<q7::InMemoryUserDefaults>();
    std::shared_ptr<q7::AppModel> model;
};

void importSmallFiles(benchmark::State& state) {
    const auto& files = smallFiles();
    for (auto _ : state) {
        // A fresh model each iteration starts with no items, so the count check below sees only
        // this import. Building the model is timed too.
        BenchModel bench(std::nullopt);
        bench.model->importFromUser(files);
        bench.runUntilIdle();
        if (bench.model->items().size() != files.size()) {
            state.SkipWithError("not every file was imported");
        }
    }
}

void restoreRecords(benchmark::State& state) {
    std::vector<q7::PersistedOpenItem> records;
    // Each record names one small file with a new display name, loop forced on and the left
    // channel, so the restore has settings to re-apply.
    for (const auto& file : smallFiles()) {
        records.push_back({file.native(), "Renamed " + file.filename().native(), q7::TransferItem::LoopMode::forceOn,
                           q7::TransferItem::StereoMode::left});
    }
    for (auto _ : state) {
        // Encoding the records into the store happens in this constructor, inside the timed loop,
        // as the restore's decoding does.
        BenchModel bench(records);
        bench.runUntilIdle();
        if (bench.model->items().size() != records.size()) {
            state.SkipWithError("not every record was restored");
        }
    }
}

} // namespace

// The benchmarks run in this registration order, so importLargeSysEx writes the large file before
// readAndParseLargeSysEx reads it.
BENCHMARK(importLargeSysEx)->Unit(benchmark::kMillisecond);
BENCHMARK(readAndParseLargeSysEx)->Unit(benchmark::kMillisecond);
BENCHMARK(importSmallFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(restoreRecords)->Unit(benchmark::kMillisecond);
