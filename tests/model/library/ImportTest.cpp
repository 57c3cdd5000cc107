/*
 * Tests import. AppModel::prepareImport turns paths into items and per-file failure lines without
 * needing a model, while importFromUser runs batches on the harness queue and then sets items,
 * selection, status and alert. The cases cover agreement between a file's extension and its
 * content, item details, size limits, the 10000-item batch cap and non-regular files. They also
 * cover nested file lists, report texts, queued and cancelled batches, a model released
 * mid-import, refusal during a save and progress per file.
 */
#include "core/audio/AudioFileDecoder.hpp"
#include "core/sysex/SysExFileCodec.hpp"
#include "midi/transport/MIDITransportError.hpp"
#include "midi/transport/MockMIDITransport.hpp"
#include "model/send/TransferSendAnalyzer.hpp"
#include "model/state/AppModelError.hpp"
#include "model/support/LibraryFixtures.hpp"
#include "model/support/ModelHarness.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace q7::testing {
namespace {

// Starts a model on the given harness with a mock transport that reports no endpoints.
std::shared_ptr<AppModel> startModel(ModelHarness& harness) {
    return harness.start({.transport = std::make_shared<MockMIDITransport>(MIDIEndpointSnapshot{})});
}

// The sentence an error of call carries.
template <typename Call>
std::string errorOf(Call call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

std::vector<std::string> names(const AppModel& model) {
    std::vector<std::string> result;
    for (const TransferItem& item : model.items()) {
        result.push_back(item.displayName);
    }
    return result;
}

// Builds a failure line in the "<name>: <reason>" form that prepareImport reports.
std::string importErrorLine(const std::string& name, const AppModelError& error) {
    return name + ": " + error.what();
}

struct KindCase {
    const char* name;
    // A plain function pointer, so each case's captureless lambda converts to it.
    Bytes (*bytes)();
    std::optional<TransferItem::Kind> kind; // none: the file fails
    std::string failure;                    // after "<name>: "
};

// A known extension decides the kind and the content must match it. The mismatch message quotes
// the extension as written, such as "WAV". Without a known extension ("g", "h.bin") the content
// decides. Unrecognised content with no extension gets the generic unsupported error. With an
// extension, the error is the one that format's parser throws.
TEST(Import, DeclaredKindAndContentKindMustAgree) {
    const std::string wavMismatch =
        AppModelError::fileContentMismatch("wav", "AIFF").what();
    const Bytes garbage{'h', 'e', 'l', 'l', 'o'};
    const std::vector<KindCase> cases{
        {"a.syx", [] { return sysExFile(); }, TransferItem::Kind::sysEx, {}},
        {"b.SYSX", [] { return sysExFile(); }, TransferItem::Kind::sysEx, {}},
        {"c.wav", [] { return wavFile(); }, TransferItem::Kind::wav, {}},
        {"d.aiff", [] { return aiffFile(); }, TransferItem::Kind::aiff, {}},
        {"e.aif", [] { return aifcFile(); }, TransferItem::Kind::aiff, {}},
        {"f.aifc", [] { return aiffFile(); }, TransferItem::Kind::aiff, {}},
        {"g", [] { return sysExFile(); }, TransferItem::Kind::sysEx, {}},
        {"h.bin", [] { return wavFile(); }, TransferItem::Kind::wav, {}},
        {"i.wav", [] { return aiffFile(); }, std::nullopt, wavMismatch},
        {"j.syx", [] { return fileList("/tmp/j.syx", {}); }, std::nullopt,
         AppModelError::fileContentMismatch("syx", "Q7").what()},
        {"k.WAV", [] { return sysExFile(); }, std::nullopt, AppModelError::fileContentMismatch("WAV", "SysEx").what()},
        {"l", [] { return Bytes{'h', 'e', 'l', 'l', 'o'}; }, std::nullopt,
         AppModelError::of(AppModelError::Kind::unsupportedImportContent).what()},
        {"m.syx", [] { return Bytes{'h', 'e', 'l', 'l', 'o'}; }, std::nullopt,
         errorOf([&] { SysExFileCodec::parse(garbage); })},
        {"n.wav", [] { return Bytes{'h', 'e', 'l', 'l', 'o'}; }, std::nullopt,
         errorOf([&] { AudioFileDecoder::decode(garbage); })},
        {"o.q7", [] { return Bytes{'h', 'e', 'l', 'l', 'o'}; }, std::nullopt,
         errorOf([&] { Q7ProjectCodec::sniffFormat(garbage); })},
    };
    FixtureFolder folder;
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One file per call, so failures[0] always belongs to the current case.
        const PreparedImport prepared = AppModel::prepareImport({folder.write(c.name, c.bytes())});
        if (c.kind) {
            ASSERT_EQ(prepared.items.size(), 1u) << (prepared.failures.empty() ? "" : prepared.failures[0]);
            EXPECT_EQ(prepared.items[0].kind, *c.kind);
            EXPECT_EQ(prepared.items[0].displayName, c.name);
            // The item's data must equal the file's bytes exactly.
            EXPECT_EQ(*prepared.items[0].data, c.bytes());
        } else {
            EXPECT_TRUE(prepared.items.empty());
            EXPECT_EQ(prepared.failures, std::vector<std::string>{std::string(c.name) + ": " + c.failure});
        }
    }
}

TEST(Import, ItemsCarryTheirDetailDeviceAndAnalysis) {
    FixtureFolder folder;
    // Three messages separated by two '\n' bytes, which the detail reports as whitespace left in
    // the file and not sent.
    const Bytes twoLineFeeds = joined({sps1UWName(), {'\n'}, sps1UWName(), {'\n'}, sps1UWName()});
    const PreparedImport prepared = AppModel::prepareImport(
        {folder.write("three.syx", twoLineFeeds), folder.write("one.syx", sps1UWName()),
         folder.write("loop.wav", wavFile(AudioLoop{10, 999})), folder.write("plain.wav", wavFile())});
    ASSERT_EQ(prepared.items.size(), 4u);
    EXPECT_EQ(prepared.items[0].detail, "3 complete SysEx messages; message bytes are preserved exactly. 2 non-MIDI "
                                        "whitespace bytes remain in the file and are not sent.");
    EXPECT_EQ(prepared.items[0].messageCount, 3);
    EXPECT_EQ(prepared.items[0].device, TransferItem::Device::machinedrum);
    EXPECT_EQ(prepared.items[1].detail, "1 complete SysEx message; bytes are preserved exactly.");
    // The loop is given as 10 to 999 in a 1000-frame sample, and the detail shows it as "Loop
    // 10…999".
    EXPECT_EQ(prepared.items[2].detail,
              "Sample length: 1000  Channels: 1  Sample rate: 44100 Hz  Bits: 16  Loop 10\u2026999");
    EXPECT_EQ(prepared.items[3].detail, "Sample length: 1000  Channels: 1  Sample rate: 44100 Hz  Bits: 16  No loop");
    EXPECT_TRUE(prepared.items[2].audioSample);
    EXPECT_EQ(prepared.items[2].device, TransferItem::Device::notApplicable);
    EXPECT_EQ(prepared.items[2].sendMethod, TransferSendMethod::of(TransferSendMethod::Kind::audioSDS));
    // The analysis of the once-parsed data equals the analysis of the bytes.
    const TransferSendAnalysis fromBytes =
        TransferSendAnalyzer::analyze(TransferItem::Kind::sysEx, twoLineFeeds, false);
    EXPECT_EQ(prepared.items[0].sendMethod, fromBytes.sendMethod);
    EXPECT_EQ(prepared.items[0].wireWorkload, fromBytes.wireWorkload);
}

// 70,000,000 bytes exceeds the SysEx limit of 67,108,864, and 2,000,000 exceeds the file-list
// limit of 1,048,576. big.syx and list.q7 are refused by their extension. big.bin is read and then
// refused as SysEx because it starts with 0xF0. zeros.bin has no such start and gets the
// unsupported-content error instead of a size error. Sparse files keep the test from writing that
// much data.
TEST(Import, PerFileLimitsRefuseBeforeReadingWhereTheExtensionSays) {
    FixtureFolder folder;
    const std::string tooLargeSysEx = AppModelError::importFileTooLarge(70'000'000, 67'108'864).what();
    const PreparedImport prepared = AppModel::prepareImport({
        folder.sparse("big.syx", 70'000'000, {0xF0}),
        // Read under the 512 MiB limit, then refused as SysEx by its size.
        folder.sparse("big.bin", 70'000'000, {0xF0}),
        folder.sparse("list.q7", 2'000'000),
        // Not SysEx at all: what it is not is said, not its size.
        folder.sparse("zeros.bin", 70'000'000),
    });
    EXPECT_TRUE(prepared.items.empty());
    EXPECT_EQ(prepared.failures,
              (std::vector<std::string>{
                  "big.syx: " + tooLargeSysEx, "big.bin: " + tooLargeSysEx,
                  importErrorLine("list.q7", AppModelError::importFileTooLarge(2'000'000, 1'048'576)),
                  importErrorLine("zeros.bin", AppModelError::of(AppModelError::Kind::unsupportedImportContent))}));
}

TEST(Import, ReadingStopsOneBytePastTheLimit) {
    FixtureFolder folder;
    const auto file = folder.write("eleven", std::string(11, 'x'));
    // A limit equal to the file size reads all 11 bytes.
    EXPECT_EQ(AppModel::readBoundedRegularFile(file, 11).size(), 11u);
    try {
        AppModel::readBoundedRegularFile(file, 10);
        ADD_FAILURE() << "nothing thrown";
    } catch (const AppModelError& error) {
        // With a limit of 10, the error reports 11 bytes, one past the limit.
        EXPECT_EQ(error, AppModelError::importFileTooLarge(11, 10));
    }
}

// 10,001 files give 10,000 items. The last file is not read, and the alert names it with the
// batch-limit reason.
TEST(Import, TheBatchKeepsTenThousandItems) {
    FixtureFolder folder;
    std::vector<std::filesystem::path> urls;
    for (int i = 0; i < 10'001; ++i) {
        urls.push_back(folder.write("f" + std::to_string(i) + ".syx", sps1UWName()));
    }
    ModelHarness harness;
    const auto model = startModel(harness);
    model->importFromUser(urls);
    harness.runUntilIdle();
    EXPECT_EQ(model->items().size(), 10'000u);
    EXPECT_EQ(model->statusText(), "Imported 10000 items with 1 skipped");
    ASSERT_TRUE(model->alertMessage());
    EXPECT_NE(model->alertMessage()->find("\u2022 f10000.syx: The batch reached the bounded 10000-item limit. This "
                                          "item was not read; split the import into smaller batches."),
              std::string::npos);
}

// A FIFO, a folder, /dev/null and a link to a FIFO all get the regular-file error, and none of
// them blocks the test. A dangling link reports ENOENT's system message. A relative path gets the
// invalid-URL error. The two paths ending in "/" are named by their last component.
TEST(Import, OnlyRegularFilesAreReadAndNothingBlocks) {
    FixtureFolder folder;
    const auto target = folder.write("target.syx", sps1UWName());
    const auto fifo = folder.fifo("pipe.syx");
    const std::string regular = AppModelError::of(AppModelError::Kind::importRequiresRegularFile).what();
    const std::string absolute = AppModelError::of(AppModelError::Kind::invalidImportURL).what();
    const PreparedImport prepared = AppModel::prepareImport({
        fifo,
        folder.folder("folder.syx"),
        "/dev/null",
        folder.link("link-to-pipe.syx", fifo),
        folder.link("dangling.syx", folder.path() / "missing.syx"),
        "relative/file.syx",
        folder.link("link.syx", target),
        folder.path() / "folder.syx" / "",
        folder.path().string() + "/folder.syx//",
    });
    EXPECT_EQ(prepared.failures, (std::vector<std::string>{
                                     "pipe.syx: " + regular,
                                     "folder.syx: " + regular,
                                     "null: " + regular,
                                     "link-to-pipe.syx: " + regular,
                                     "dangling.syx: " + std::generic_category().message(ENOENT),
                                     "file.syx: " + absolute,
                                     // A path that ends in "/" goes by its last named component.
                                     "folder.syx: " + regular,
                                     "folder.syx: " + regular,
                                 }));
    // A link to a regular file is read from its target, under its own name.
    ASSERT_EQ(prepared.items.size(), 1u);
    EXPECT_EQ(prepared.items[0].displayName, "link.syx");
    EXPECT_EQ(*prepared.items[0].data, sps1UWName());
}

// Outer lists tone.wav (enabled, right channel), inner.q7 and dump.syx (disabled). Its entries
// replace it in place, between the separately imported dump.syx and tone.wav. The nested list is
// refused and counted as skipped. The stored sample position of 20,000 comes back as 16383. The
// selection covers the four new items.
TEST(Import, FileListsExpandInPlaceWithTheirModes) {
    FixtureFolder folder;
    const auto wav = folder.write("tone.wav", wavFile());
    const auto syx = folder.write("dump.syx", sps1UWName());
    const auto inner = folder.write("inner.q7", fileList(folder.path() / "inner.q7", {{syx}}));
    const auto outer = folder.write(
        "outer.q7", fileList(folder.path() / "outer.q7",
                             {{wav, Q7LoopMode::enabled, Q7StereoMode::rightChannel}, {inner}, {syx, Q7LoopMode::disabled}},
                             20'000));
    ModelHarness harness;
    const auto model = startModel(harness);
    model->importFromUser({syx, outer, wav});
    harness.runUntilIdle();

    EXPECT_EQ(names(*model), (std::vector<std::string>{"dump.syx", "tone.wav", "dump.syx", "tone.wav"}));
    const auto& items = model->items();
    EXPECT_EQ(items[1].loopMode, TransferItem::LoopMode::forceOn);
    EXPECT_EQ(items[1].stereoMode, TransferItem::StereoMode::right);
    EXPECT_EQ(items[2].loopMode, TransferItem::LoopMode::forceOff);
    EXPECT_EQ(items[3].loopMode, TransferItem::LoopMode::file);
    EXPECT_EQ(items[3].stereoMode, TransferItem::StereoMode::mix);
    EXPECT_EQ(model->samplePosition(), 16383);
    EXPECT_EQ(model->statusText(), "Imported 4 items with 1 skipped");
    EXPECT_EQ(*model->alertMessage(),
              "Could not load 1 item. 4 valid items were kept. Check the named files and try again.\n"
              "\u2022 outer.q7 \u2192 inner.q7: A Q7 file list cannot load another Q7 file list. Open the nested "
              "project separately.");
    EXPECT_EQ(model->selection().size(), 4u);
}

TEST(Import, BatchReportTexts) {
    FixtureFolder folder;
    const auto good = folder.write("good.syx", sps1UWName());
    const auto bad1 = folder.write("bad1.syx", "x");
    const auto bad2 = folder.write("bad2", "x");
    ModelHarness harness;
    const auto model = startModel(harness);

    // When both files fail, no items are added and the alert lists each file with its own reason.
    model->importFromUser({bad1, bad2});
    harness.runUntilIdle();
    EXPECT_EQ(model->statusText(), "Import failed; no invalid items were added");
    const std::string unsupported = AppModelError::of(AppModelError::Kind::unsupportedImportContent).what();
    EXPECT_EQ(*model->alertMessage(), "Could not load 2 items. No invalid item was added. Check the named files and "
                                      "try again.\n\u2022 bad1.syx: " +
                                          errorOf([] { SysExFileCodec::parse(Bytes{'x'}); }) + "\n\u2022 bad2: " +
                                          unsupported);
    EXPECT_TRUE(model->items().empty());

    model->importFromUser({good, bad2});
    harness.runUntilIdle();
    EXPECT_EQ(model->statusText(), "Imported 1 item with 1 skipped");
    // Only the opening of the alert is checked; the rest lists bad2's reason.
    EXPECT_EQ(model->alertMessage()->rfind("Could not load 1 item. 1 valid item was kept. ", 0), 0u);
    ASSERT_EQ(model->items().size(), 1u);
    EXPECT_EQ(model->selection(), std::set<UUID>{model->items()[0].id});

    // The same file twice: two items, two identifiers.
    model->importFromUser({good, good});
    harness.runUntilIdle();
    EXPECT_EQ(model->statusText(), "Imported 2 items");
    EXPECT_FALSE(model->alertMessage()) << "the import clears its own earlier alert";
    ASSERT_EQ(model->items().size(), 3u);
    EXPECT_NE(model->items()[1].id, model->items()[2].id);
    EXPECT_EQ(model->selection(), (std::set<UUID>{model->items()[1].id, model->items()[2].id}));

    // Nothing to import changes nothing at all.
    PropertyLog log(*model);
    model->importFromUser({});
    harness.runUntilIdle();
    // An empty request publishes neither a status nor an importing change.
    EXPECT_EQ(log.count(AppModelProperty::statusText), 0u);
    EXPECT_EQ(log.count(AppModelProperty::isImporting), 0u);
}

TEST(Import, ClearsOnlyTheAlertItRaised) {
    ModelHarness harness;
    // The injected fault at MIDI client creation raises an alert at startup. A successful import
    // afterwards must leave that alert alone.
    harness.platform().injectFault({.operation = SimulatedMIDIOperation::createClient, .status = -10830});
    const auto model = harness.start();
    ASSERT_TRUE(model->alertMessage());
    const std::string startAlert = *model->alertMessage();

    FixtureFolder folder;
    model->importFromUser({folder.write("good.syx", sps1UWName())});
    harness.runUntilIdle();
    EXPECT_EQ(model->alertMessage(), startAlert);
    EXPECT_EQ(model->statusText(), "Imported 1 item");
}

TEST(Import, RequestsQueueBehindARunningBatch) {
    FixtureFolder folder;
    const auto a = folder.write("a.syx", sps1UWName());
    const auto b = folder.write("b.syx", sps1UWName());
    const auto c = folder.write("c.syx", sps1UWName());
    ModelHarness harness;
    const auto model = startModel(harness);
    int applied = 0;

    model->importFromUser({a});
    EXPECT_TRUE(model->isImporting());
    EXPECT_EQ(model->statusText(), "Importing 1 file\u2026");
    // This request arrives while the first batch runs, so it is queued. Its completion runs once,
    // after its own items are applied, when the list holds 3.
    model->importFromUser({b, c}, [&] {
        ++applied;
        EXPECT_EQ(model->items().size(), 3u);
    });
    EXPECT_EQ(model->statusText(), "Queued 2 files for import");
    EXPECT_EQ(model->pendingImportBatches().size(), 1u);
    harness.runUntilIdle();

    EXPECT_EQ(names(*model), (std::vector<std::string>{"a.syx", "b.syx", "c.syx"}));
    EXPECT_EQ(applied, 1);
    EXPECT_FALSE(model->isImporting());
    EXPECT_EQ(model->importProgress(), 0);
    // Once the queue empties, progress goes back to 0 and the status reports the last batch, which
    // added 2 items.
    EXPECT_EQ(model->statusText(), "Imported 2 items");
}

// A batch asked for before the batch ahead of it failed neither clears nor
// replaces that batch's report: nobody had seen it when the later one was
// asked for (a restore at start, then the files given on the command line).
// Both reports stay, the earlier first.
TEST(Import, AQueuedBatchKeepsTheReportOfTheBatchAheadOfIt) {
    FixtureFolder folder;
    const auto good = folder.write("good.syx", sps1UWName());
    const auto bad1 = folder.write("bad1.syx", "x");
    const auto bad2 = folder.write("bad2.syx", "x");
    const std::string reason = errorOf([] { SysExFileCodec::parse(Bytes{'x'}); });
    const auto report = [&](const std::string& name) {
        return "Could not load 1 item. No invalid item was added. Check the named files and try again.\n\u2022 " +
               name + ": " + reason;
    };
    struct Case {
        const char* what;
        std::filesystem::path queued;
        std::string alert;
        std::string status;
    };
    // A queued batch that also fails adds its report after the earlier one, separated by a blank
    // line, and sets the failed status.
    const Case cases[] = {
        {"the queued batch succeeds", good, report("bad1.syx"), "Imported 1 item"},
        {"the queued batch fails too", bad2, report("bad1.syx") + "\n\n" + report("bad2.syx"),
         "Import failed; no invalid items were added"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelHarness harness;
        const auto model = startModel(harness);
        model->importFromUser({bad1});
        model->importFromUser({c.queued});
        harness.runUntilIdle();
        EXPECT_EQ(model->alertMessage(), c.alert);
        EXPECT_EQ(model->statusText(), c.status);

        // A whole batch asked for once the reports were there clears them.
        model->importFromUser({good});
        harness.runUntilIdle();
        EXPECT_FALSE(model->alertMessage());
    }
}

TEST(Import, CancelDropsTheRunningAndTheQueuedBatches) {
    FixtureFolder folder;
    const auto a = folder.write("a.syx", sps1UWName());
    ModelHarness harness;
    const auto model = startModel(harness);
    bool ran = false;
    model->importFromUser({a});
    model->importFromUser({a}, [&] { ran = true; });
    model->importFromUser({a, a});
    // One cancel drops the running batch and both queued ones. The completion of the second batch
    // never runs.
    model->cancelImport();
    harness.runUntilIdle();

    EXPECT_TRUE(model->items().empty());
    EXPECT_FALSE(ran);
    EXPECT_FALSE(model->isImporting());
    EXPECT_EQ(model->importProgress(), 0);
    EXPECT_TRUE(model->pendingImportBatches().empty());
    EXPECT_EQ(model->statusText(), "Import cancelled; no files from the cancelled batch were added");
}

TEST(Import, ACancelledPreparationStopsAtTheNextFile) {
    FixtureFolder folder;
    const auto a = folder.write("a.syx", sps1UWName());
    CancellationFlag cancellation;
    std::vector<std::int64_t> reported;
    const PreparedImport prepared = AppModel::prepareImport(
        {a, a, a},
        [&](std::int64_t done, std::int64_t total) {
            reported.push_back(done);
            EXPECT_EQ(total, 3);
            cancellation.cancel();
        },
        &cancellation);
    EXPECT_EQ(prepared.items.size(), 1u);
    EXPECT_EQ(reported, std::vector<std::int64_t>{1});
}

TEST(Import, AModelReleasedDuringAnImportDropsTheResult) {
    FixtureFolder folder;
    ModelHarness harness;
    auto model = startModel(harness);
    bool ran = false;
    model->importFromUser({folder.write("a.syx", sps1UWName())}, [&] { ran = true; });
    // After the reset only this weak reference remains, so its expiry shows the import job did not
    // keep the model alive.
    std::weak_ptr<AppModel> weak = model;
    model.reset();
    harness.runUntilIdle();
    EXPECT_TRUE(weak.expired()) << "the import job holds no model";
    EXPECT_FALSE(ran);
}

TEST(Import, RefusedDuringASave) {
    FixtureFolder folder;
    ModelHarness harness;
    const auto model = startModel(harness);
    // The import is refused outright instead of queued. Clearing the flag afterwards imports
    // nothing.
    model->isExporting.set(true);
    model->importFromUser({folder.write("a.syx", sps1UWName())});
    EXPECT_EQ(model->alertMessage(), "Wait for the current save to finish before importing files.");
    EXPECT_FALSE(model->isImporting());
    model->isExporting.set(false);
    harness.runUntilIdle();
    EXPECT_TRUE(model->items().empty());
    EXPECT_TRUE(model->pendingImportBatches().empty());
}

TEST(Import, ProgressIsReportedPerTopLevelFile) {
    FixtureFolder folder;
    const auto a = folder.write("a.syx", sps1UWName());
    ModelHarness harness;
    const auto model = startModel(harness);
    std::vector<double> progress;
    // Progress is recorded only while isImporting is true, so the reset to 0 after the batch ends
    // is left out.
    const auto token = model->observation.addObserver([&](AppModelProperty property) {
        if (property == AppModelProperty::importProgress && model->isImporting()) {
            progress.push_back(model->importProgress());
        }
    });
    model->importFromUser({a, a, a, a});
    harness.runUntilIdle();
    model->observation.removeObserver(token);
    // Four files give 0, then 0.25 more after each top-level file, up to 1.0.
    EXPECT_EQ(progress, (std::vector<double>{0, 0.25, 0.5, 0.75, 1.0}));
}

} // namespace
} // namespace q7::testing
