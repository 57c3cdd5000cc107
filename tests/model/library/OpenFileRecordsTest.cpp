/*
 * Tests the records AppModel keeps of open files. While the reloadFiles preference is on, the
 * model stores a JSON array of records under OpenFileKeys::records() and reimports them at start.
 * Each record holds a path, an optional displayName, a loopMode and a stereoMode. Helpers write
 * preferences and raw record bytes into the harness's in-memory defaults, read the records back as
 * parsed JSON, and start a model with an endpoint-free mock transport. A restore acts like an
 * import: missing files are skipped and reported. A restore that cannot read the records or is
 * cancelled leaves the stored bytes exactly as they were.
 */
#include "midi/transport/MockMIDITransport.hpp"
#include "model/library/PersistedOpenItem.hpp"
#include "model/support/LibraryFixtures.hpp"
#include "model/support/ModelHarness.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace q7::testing {
namespace {

// Starts from default preferences and changes only reloadFiles, then sets the
// openLoopDelayMigration key to true.
void storeReopening(InMemoryUserDefaults& store, bool reloadFiles) {
    AppPreferences preferences;
    preferences.reloadFiles = reloadFiles;
    preferences.save(store);
    store.set(PreferenceKeys::openLoopDelayMigration(), true);
}

// Stores raw bytes, so a test can store text that is not valid JSON.
void storeRecords(InMemoryUserDefaults& store, const std::string& json) {
    store.set(OpenFileKeys::records(), Bytes(json.begin(), json.end()));
}

// An absent key gives JSON null, so comparing it with an array fails visibly. Stored bytes that
// are not valid JSON make parse throw.
nlohmann::json storedRecords(const InMemoryUserDefaults& store) {
    const auto data = store.data(OpenFileKeys::records());
    if (!data) {
        return nullptr;
    }
    return nlohmann::json::parse(data->begin(), data->end());
}

std::shared_ptr<AppModel> startModel(ModelHarness& harness) {
    return harness.start({.transport = std::make_shared<MockMIDITransport>(MIDIEndpointSnapshot{})});
}

TEST(OpenFileRecords, WrittenAfterAnImportWhileReopeningIsOn) {
    FixtureFolder folder;
    ModelHarness harness;
    storeReopening(*harness.store, true);
    // The paths key is set before start to check when it is removed.
    harness.store->set(OpenFileKeys::paths(), std::string("/old"));
    const auto model = startModel(harness);
    const auto wav = folder.write("a.wav", wavFile());
    model->importFromUser({wav});
    harness.runUntilIdle();

    // Default modes are stored as the strings "Loop:File" and "L + R". The path is the written
    // file's native path.
    EXPECT_EQ(storedRecords(*harness.store),
              nlohmann::json::parse(R"([{"path": ")" + wav.native() +
                                    R"(", "displayName": "a.wav", "loopMode": "Loop:File", "stereoMode": "L + R"}])"));
    EXPECT_TRUE(harness.store->value(OpenFileKeys::paths())) << "the obsolete key is only removed when off";

    // Turning the preference off removes both keys at once; on writes the list.
    AppPreferences off = model->preferences();
    off.reloadFiles = false;
    model->preferences.set(off);
    // Turning reopening off removes both the records key and the paths key.
    EXPECT_FALSE(harness.store->value(OpenFileKeys::records()));
    EXPECT_FALSE(harness.store->value(OpenFileKeys::paths()));
    AppPreferences on = off;
    on.reloadFiles = true;
    model->preferences.set(on);
    // Turning it back on rewrites the records from the items still open, one here.
    EXPECT_EQ(storedRecords(*harness.store).size(), 1u);
}

TEST(OpenFileRecords, NothingIsStoredWhileReopeningIsOff) {
    FixtureFolder folder;
    ModelHarness harness;
    // No preferences are stored, so reopening is off. Even the prestored empty array is gone after
    // the import.
    storeRecords(*harness.store, "[]");
    const auto model = startModel(harness);
    model->importFromUser({folder.write("a.syx", sps1UWName())});
    harness.runUntilIdle();
    EXPECT_FALSE(harness.store->value(OpenFileKeys::records()));
}

TEST(OpenFileRecords, RestoreAtStartPutsNamesAndModesBack) {
    FixtureFolder folder;
    const auto a = folder.write("a.wav", wavFile());
    const auto b = folder.write("b.aiff", aiffFile());
    const auto missing = folder.path() / "gone.syx";
    ModelHarness harness;
    storeReopening(*harness.store, true);
    // Two records point at a, two at b and one at a missing file. The missing file's record has no
    // displayName.
    const nlohmann::json records = {
        {{"path", a.native()}, {"displayName", "Kick"}, {"loopMode", "Loop On"}, {"stereoMode", "Right"}},
        {{"path", b.native()}, {"displayName", "First"}, {"loopMode", "Loop Off"}, {"stereoMode", "Left"}},
        {{"path", missing.native()}, {"loopMode", "Loop:File"}, {"stereoMode", "L + R"}},
        {{"path", b.native()}, {"displayName", "Bass"}, {"loopMode", "Loop On"}, {"stereoMode", "Right"}},
        {{"path", a.native()}, {"displayName", "bad/name"}, {"loopMode", "Loop On"}, {"stereoMode", "Right"}},
    };
    storeRecords(*harness.store, records.dump());
    const auto model = startModel(harness);

    // Five records give four items, because the missing file is skipped.
    ASSERT_EQ(model->items().size(), 4u);
    const auto& items = model->items();
    // Each record goes to the last item of its path, so the later record of a
    // path wins on the last copy and the earlier copy keeps the defaults.
    EXPECT_EQ(items[0].displayName, "a.wav");
    EXPECT_EQ(items[0].loopMode, TransferItem::LoopMode::file);
    EXPECT_EQ(items[0].stereoMode, TransferItem::StereoMode::mix);
    EXPECT_EQ(items[1].displayName, "b.aiff");
    EXPECT_EQ(items[1].loopMode, TransferItem::LoopMode::file);
    // A restored name gets the file's extension appended, as a rename does.
    EXPECT_EQ(items[2].displayName, "Bass.aiff");
    EXPECT_EQ(items[2].loopMode, TransferItem::LoopMode::forceOn);
    EXPECT_EQ(items[2].stereoMode, TransferItem::StereoMode::right);
    // A stored name the rules refuse leaves the name as it was; the modes apply.
    EXPECT_EQ(items[3].displayName, "Kick.wav");
    EXPECT_EQ(items[3].loopMode, TransferItem::LoopMode::forceOn);
    EXPECT_EQ(items[3].stereoMode, TransferItem::StereoMode::right);

    // The status counts the four imported items and the one skipped.
    EXPECT_EQ(model->statusText(), "Imported 4 items with 1 skipped");
    ASSERT_TRUE(model->alertMessage());
    // The alert lists the missing file with the system's message for ENOENT.
    EXPECT_NE(model->alertMessage()->find("\u2022 gone.syx: " + std::generic_category().message(ENOENT)),
              std::string::npos);
    // The records are written again, without the missing file.
    const nlohmann::json stored = storedRecords(*harness.store);
    // Four records are rewritten in item order. The third record carries the final name,
    // "Bass.aiff".
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[2]["displayName"], "Bass.aiff");
    EXPECT_EQ(stored[2]["stereoMode"], "Right");
}

TEST(OpenFileRecords, UnreadableRecordsRestoreNothingAndStay) {
    FixtureFolder folder;
    const auto a = folder.write("a.wav", wavFile());
    // Cases: a missing stereoMode, an unknown loopMode string, an object instead of an array, text
    // that is not JSON, a record with an extra nested field, and two million opening brackets.
    // Each is expected to restore nothing.
    const std::vector<std::string> unreadable{
        R"([{"path": ")" + a.native() + R"(", "loopMode": "Loop On"}])",
        R"([{"path": ")" + a.native() + R"(", "loopMode": "Loop", "stereoMode": "Left"}])",
        R"({"path": "x"})",
        "not json",
        R"([{"path": ")" + a.native() +
            R"(", "loopMode": "Loop On", "stereoMode": "Left", "later": [[[[[[[[1]]]]]]]]}])",
        std::string(2'000'000, '['),
    };
    for (const std::string& json : unreadable) {
        SCOPED_TRACE(json);
        ModelHarness harness;
        storeReopening(*harness.store, true);
        storeRecords(*harness.store, json);
        const auto model = startModel(harness);
        EXPECT_TRUE(model->items().empty());
        EXPECT_EQ(model->statusText(), "Ready");
        const auto data = harness.store->data(OpenFileKeys::records());
        // The stored bytes stay identical to what was written.
        EXPECT_EQ(data, Bytes(json.begin(), json.end()));
    }
}

TEST(OpenFileRecords, AnEmptyArrayImportsNothing) {
    ModelHarness harness;
    storeReopening(*harness.store, true);
    storeRecords(*harness.store, "[]");
    const auto model = startModel(harness);
    // An empty array starts no import and leaves the status at "Ready".
    EXPECT_FALSE(model->isImporting());
    EXPECT_EQ(model->statusText(), "Ready");
}

TEST(OpenFileRecords, ARecordWithoutANameKeepsTheFileName) {
    FixtureFolder folder;
    const auto b = folder.write("b.aiff", aiffFile());
    ModelHarness harness;
    storeReopening(*harness.store, true);
    storeRecords(*harness.store,
                 R"([{"path": ")" + b.native() + R"(", "loopMode": "Loop Off", "stereoMode": "Left"}])");
    const auto model = startModel(harness);
    ASSERT_EQ(model->items().size(), 1u);
    // Without a displayName the file name stays, but the stored modes still apply.
    EXPECT_EQ(model->items()[0].displayName, "b.aiff");
    EXPECT_EQ(model->items()[0].loopMode, TransferItem::LoopMode::forceOff);
    EXPECT_EQ(model->items()[0].stereoMode, TransferItem::StereoMode::left);
}

TEST(OpenFileRecords, ACancelledRestoreLeavesTheRecords) {
    FixtureFolder folder;
    const auto a = folder.write("a.wav", wavFile());
    ModelHarness harness;
    storeReopening(*harness.store, true);
    const std::string json =
        R"([{"path": ")" + a.native() + R"(", "displayName": "Kick", "loopMode": "Loop On", "stereoMode": "Left"}])";
    storeRecords(*harness.store, json);
    // Built without running the harness, so the restore import is still in progress when
    // cancelImport is called.
    auto model = AppModel::create(harness.environment(),
                                  {.transport = std::make_shared<MockMIDITransport>(MIDIEndpointSnapshot{})});
    ASSERT_TRUE(model->isImporting());
    model->cancelImport();
    harness.runUntilIdle();
    EXPECT_TRUE(model->items().empty());
    // A cancelled restore imports nothing and leaves the record bytes untouched.
    EXPECT_EQ(harness.store->data(OpenFileKeys::records()), Bytes(json.begin(), json.end()));
}

} // namespace
} // namespace q7::testing
