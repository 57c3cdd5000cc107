#include "model/support/ModelHarness.hpp"
#include "model/support/ScriptedModalAlerts.hpp"
#include "platform/defaults/JSONFileUserDefaults.hpp"
#include "platform/defaults/UserDefaultsFileFormat.hpp"
#include "platform/files/FileError.hpp"
#include "platform/files/PrivateFiles.hpp"
#include "support/FileSystemCallSpy.hpp"
#include "support/HeldFileLock.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <optional>

namespace q7::testing {
namespace {

using testing_support::FileSystemCallSpy;
using testing_support::HeldFileLock;
using testing_support::ScriptedLockPatience;
using testing_support::TemporaryFolder;

const std::filesystem::path settingsFile = "/home/ada/.config/q7desk/defaults.json";
const std::string diskFull = "Q7Desk could not write to \"/home/ada/.config/q7desk/.defaults.json.tmp\": File too "
                             "large (error 27).";

// Settings kept in memory whose writes fail while failing is set, reported
// as the file store reports them.
class FailingStore final : public UserDefaults {
public:
    bool failing = false;

    std::optional<UserDefaultsValue> value(std::string_view key) const override { return memory_.value(key); }
    void set(std::string_view key, UserDefaultsValue value) override {
        memory_.set(key, std::move(value));
        written();
    }
    void remove(std::string_view key) override {
        memory_.remove(key);
        written();
    }
    std::optional<std::filesystem::path> storageFile() const override { return settingsFile; }
    void setWriteFailureHandler(WriteFailureHandler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    std::optional<std::string> lastWriteError() const override {
        std::lock_guard lock(mutex_);
        return lastWriteError_;
    }
    int failures() const {
        std::lock_guard lock(mutex_);
        return failures_;
    }

private:
    void written() {
        WriteFailureHandler handler;
        {
            std::lock_guard lock(mutex_);
            if (!failing) {
                lastWriteError_.reset();
                return;
            }
            lastWriteError_ = diskFull;
            ++failures_;
            handler = handler_;
        }
        if (handler) {
            handler(diskFull);
        }
    }

    InMemoryUserDefaults memory_;
    mutable std::mutex mutex_;
    WriteFailureHandler handler_;
    std::optional<std::string> lastWriteError_;
    int failures_ = 0;
};

AppModelEnvironment withStore(ModelHarness& harness, std::shared_ptr<UserDefaults> store) {
    AppModelEnvironment environment = harness.environment();
    environment.preferencesStore = std::move(store);
    return environment;
}

std::shared_ptr<AppModel> startOffline(ModelHarness& harness, std::shared_ptr<UserDefaults> store,
                                       std::shared_ptr<ModalAlertPresenting> alerts = nullptr) {
    AppModelEnvironment environment = withStore(harness, std::move(store));
    environment.modalAlerts = std::move(alerts);
    auto model = AppModel::create(std::move(environment), {.offlineHealthCheck = true});
    harness.runUntilIdle();
    return model;
}

void changePreferences(ModelHarness& harness, AppModel& model, const std::function<void(AppPreferences&)>& change) {
    AppPreferences changed = model.preferences();
    change(changed);
    model.preferences.set(changed);
    harness.runUntilIdle();
}

// The quit guard's decision, given at once when nothing is asked or the
// scripted alerts answer at once.
std::optional<bool> quit(AppModel& model) {
    std::optional<bool> decision;
    model.shouldTerminateAfterUserConfirmation([&](bool terminate) { decision = terminate; });
    return decision;
}

TEST(AppModelSettingsStorage, SettingsThatCannotBeSavedRaiseOneAlertPerRun) {
    const std::string alert = AppModel::settingsNotSavedMessage(settingsFile, diskFull);
    EXPECT_EQ(alert, "Q7Desk cannot save its settings to \"/home/ada/.config/q7desk/defaults.json\", so changes to "
                     "settings and to the list of files to reopen will be lost when Q7Desk quits, unless it can save "
                     "them by then. " +
                         diskFull);
    for (const bool failingFromStart : {true, false}) {
        SCOPED_TRACE(failingFromStart ? "failing from the start" : "failing after the start");
        ModelHarness harness;
        const auto store = std::make_shared<FailingStore>();
        store->failing = failingFromStart;
        const auto model = startOffline(harness, store);
        if (!failingFromStart) {
            EXPECT_FALSE(model->alertMessage());
            store->failing = true;
            AppPreferences changed = model->preferences();
            changed.deviceNumber = 9;
            model->preferences.set(changed);
            harness.runUntilIdle();
        }
        EXPECT_EQ(model->alertMessage(), alert);

        model->dismissAlert();
        const int failuresSoFar = store->failures();
        AppPreferences changed = model->preferences();
        changed.reloadFiles = true;
        model->preferences.set(changed);
        changed.delayTicks = 7;
        model->preferences.set(changed);
        harness.runUntilIdle();
        EXPECT_GT(store->failures(), failuresSoFar) << "the changes failed too";
        EXPECT_FALSE(model->alertMessage()) << "one alert per run";
        EXPECT_EQ(model->preferences().delayTicks, 7) << "kept in memory";
    }
}

// Start-up alerts stand together until the user dismisses them: the MIDI
// service's, the settings', then a reopened file that is missing.
TEST(AppModelSettingsStorage, TheSettingsAlertNeitherReplacesNorIsReplacedByAnother) {
    ModelHarness harness;
    const auto store = std::make_shared<FailingStore>();
    AppPreferences{.reloadFiles = true}.save(*store);
    const std::string records = R"([{"path":"/nowhere/kick.syx","loopMode":"Loop:File","stereoMode":"L + R"}])";
    store->set(OpenFileKeys::records(), Bytes(records.begin(), records.end()));
    store->failing = true;
    harness.platform().injectFault({.operation = SimulatedMIDIOperation::createClient, .status = -10830});
    const auto model = AppModel::create(withStore(harness, store), {});
    harness.runUntilIdle();

    const std::string transport = MIDITransportError::coreMIDI("MIDIClientCreate", -10830).description();
    const std::string settings = AppModel::settingsNotSavedMessage(settingsFile, diskFull);
    ASSERT_TRUE(model->alertMessage());
    EXPECT_TRUE(model->alertMessage()->starts_with(transport + "\n\n" + settings + "\n\nCould not load 1 item."))
        << *model->alertMessage();

    // An operation's alert joins them and goes again without taking them along.
    const std::uint64_t serial = model->raiseAlert("Select one or more items to send.");
    EXPECT_TRUE(model->alertMessage()->ends_with("\n\nSelect one or more items to send."));
    model->clearAlertRaisedBy(serial);
    EXPECT_TRUE(model->alertMessage()->starts_with(transport + "\n\n" + settings));
    model->dismissAlert();
    EXPECT_FALSE(model->alertMessage());
}

class AppModelSettingsFileTest : public ::testing::Test {
protected:
    TemporaryFolder root;
    const std::filesystem::path file = root.path() / "defaults.json";
    const std::chrono::system_clock::time_point now =
        std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours(10) + std::chrono::minutes(15);

    // Waits for a held lock in the scripted patience's time, never in real time.
    ScriptedLockPatience lockPatience;

    std::shared_ptr<JSONFileUserDefaults> makeStore() {
        return std::make_shared<JSONFileUserDefaults>(file, [this] { return now; }, lockPatience.patience());
    }
    std::string lockFile() const { return file.string() + ".lock"; }
    // The stored record as a later start reads it.
    std::optional<AppPreferences> storedPreferences() {
        const std::optional<Bytes> data = makeStore()->data(PreferenceKeys::preferences());
        return data ? AppPreferences::decode(std::string(data->begin(), data->end())) : std::nullopt;
    }
};

// Two instances share one settings file (two computers, one network home
// folder): each writes only the fields it changed, so neither undoes the
// other's change, whichever writes first, also when both write at quit.
TEST_F(AppModelSettingsFileTest, TwoInstancesSharingTheFileKeepEachOthersChanges) {
    enum class Writes { firstThenSecond, secondThenFirst, bothAtQuit };
    for (const Writes writes : {Writes::firstThenSecond, Writes::secondThenFirst, Writes::bothAtQuit}) {
        SCOPED_TRACE(static_cast<int>(writes));
        std::filesystem::remove(file);
        ModelHarness firstHarness;
        ModelHarness secondHarness;
        const auto first = startOffline(firstHarness, makeStore());
        const auto second = startOffline(secondHarness, makeStore());
        const auto tickHandshake = [&] {
            changePreferences(firstHarness, *first, [](auto& p) { p.useHandshake = true; });
        };
        const auto tickExtended = [&] {
            changePreferences(secondHarness, *second, [](auto& p) { p.useExtendedSDS = true; });
        };
        std::optional<HeldFileLock> other;
        if (writes == Writes::bothAtQuit) {
            other.emplace(lockFile());
        }
        if (writes == Writes::secondThenFirst) {
            tickExtended();
            tickHandshake();
        } else {
            tickHandshake();
            tickExtended();
        }
        other.reset();
        EXPECT_EQ(quit(*first), true);
        EXPECT_EQ(quit(*second), true);
        EXPECT_EQ(storedPreferences(), (AppPreferences{.useHandshake = true, .useExtendedSDS = true}));

        // A later change writes only itself, not the stale rest of the record.
        changePreferences(secondHarness, *second, [](auto& p) { p.deviceNumber = 3; });
        EXPECT_EQ(storedPreferences(),
                  (AppPreferences{.useHandshake = true, .useExtendedSDS = true, .deviceNumber = 3}));
    }
}

// The start's own rewrites of the record (an old version's switch dropped,
// the open-loop pause moved to its default) apply to the record as stored
// when they are written: a lock held at start may keep them unwritten while
// its holder changes the record.
TEST_F(AppModelSettingsFileTest, TheLoadsRewritesKeepWhatAnotherInstanceWroteMeanwhile) {
    struct Case {
        const char* what;
        std::string read;
        std::string writtenMeanwhile;
        AppPreferences expected;
    };
    const Case cases[] = {
        {"old switch dropped", R"({"delayTicks":9,"sendTurboActiveSensing":true})",
         R"({"delayTicks":9,"sendTurboActiveSensing":true,"useExtendedSDS":true})",
         AppPreferences{.delayTicks = 9, .useExtendedSDS = true}},
        {"pause migrated", R"({"delayTicks":0})", R"({"delayTicks":0,"useExtendedSDS":true})",
         AppPreferences{.delayTicks = 1, .useExtendedSDS = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file);
        makeStore()->set(PreferenceKeys::preferences(), Bytes(c.read.begin(), c.read.end()));
        std::optional<HeldFileLock> other(std::in_place, lockFile());
        const auto loading = makeStore();
        AppPreferences::load(*loading);
        // As the holder of the lock would write.
        const nlohmann::json entries = {
            {PreferenceKeys::preferences(),
             UserDefaultsFileFormat::encoded(Bytes(c.writtenMeanwhile.begin(), c.writtenMeanwhile.end()))}};
        const std::string text = UserDefaultsFileFormat::serialized(entries);
        PrivateFiles::writeAtomically(file, Bytes(text.begin(), text.end()));
        other.reset();
        EXPECT_TRUE(loading->synchronize());
        EXPECT_EQ(storedPreferences(), c.expected);
        const auto data = makeStore()->data(PreferenceKeys::preferences());
        ASSERT_TRUE(data);
        EXPECT_EQ(std::string(data->begin(), data->end()).find("sendTurboActiveSensing"), std::string::npos);
    }
}

// Changes that another program's lock kept from the file are written at
// quit when the lock is free by then. Only when it is still held (waited for
// briefly) are they lost, and the quit says so before it ends; with nothing
// changed nothing is lost and nothing is said.
TEST_F(AppModelSettingsFileTest, ChangesALockKeptFromTheFileAreWrittenAtQuitOrSaidToBeLost) {
    struct Case {
        const char* what;
        bool changes;
        bool heldAtQuit;
    };
    const Case cases[] = {
        {"let go before the quit", true, false},
        {"held at quit", true, true},
        {"held at quit, nothing changed", false, true},
    };
    const std::string held = FileError::lockHeld(lockFile()).what();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file);
        const auto before = makeStore();
        before->set(PreferenceKeys::openLoopDelayMigration(), true);
        AppPreferences{.deviceNumber = 5}.save(*before);
        std::optional<HeldFileLock> other(std::in_place, lockFile());
        ModelHarness harness;
        const auto alerts = std::make_shared<ScriptedModalAlerts>();
        const auto model = startOffline(harness, makeStore(), alerts);
        if (c.changes) {
            changePreferences(harness, *model, [](auto& p) { p.delayTicks = 3; });
        }
        EXPECT_EQ(model->alertMessage(), AppModel::settingsNotSavedMessage(file, held));
        if (!c.heldAtQuit) {
            other.reset();
        }
        const auto waitedBefore = lockPatience.waited();

        EXPECT_EQ(quit(*model), true);
        const bool lost = c.changes && c.heldAtQuit;
        EXPECT_EQ(storedPreferences(), (AppPreferences{.delayTicks = c.changes && !lost ? 3 : 1, .deviceNumber = 5}));
        if (c.heldAtQuit) {
            EXPECT_EQ(lockPatience.waited() - waitedBefore, JSONFileUserDefaults::heldLockPatienceLimit);
        }
        ASSERT_EQ(alerts->asked.size(), lost ? 1u : 0u);
        if (lost) {
            EXPECT_EQ(alerts->asked[0].message, "Settings changes could not be saved");
            EXPECT_EQ(alerts->asked[0].informativeText, AppModel::settingsLostMessage(file, held));
            EXPECT_EQ(alerts->asked[0].informativeText,
                      "Q7Desk could not save its settings to \"" + file.string() +
                          "\", so changes to settings and to the list of files to reopen since they were last saved "
                          "are lost when it quits. " + held);
            EXPECT_EQ(alerts->asked[0].buttons, std::vector<std::string>{"Quit"});
        }
    }
}

// The quit's question does not hold the window: an operation that begins
// while the lost settings are told of refuses the quit as the guard would.
TEST_F(AppModelSettingsFileTest, AnOperationBegunWhileTellingOfLostSettingsRefusesTheQuit) {
    HeldFileLock other(lockFile());
    ModelHarness harness;
    const auto alerts = std::make_shared<ScriptedModalAlerts>();
    alerts->answersLater = true;
    const auto model = startOffline(harness, makeStore(), alerts);
    changePreferences(harness, *model, [](auto& p) { p.delayTicks = 3; });
    std::optional<bool> decision;
    model->shouldTerminateAfterUserConfirmation([&](bool terminate) { decision = terminate; });
    ASSERT_EQ(alerts->pending.size(), 1u);
    EXPECT_EQ(decision, std::nullopt);
    model->isImporting.set(true);
    alerts->pending.front()(0);
    EXPECT_EQ(decision, false);
    EXPECT_EQ(model->statusText(), "Quit cancelled; stop the active operation first");
}

// Another process keeps the settings lock (a stopped instance, a network
// folder that does not answer): the start waits for it once, briefly, reads
// the settings all the same, says once that they cannot be saved, and saves
// them with the first change after the lock is free.
TEST_F(AppModelSettingsFileTest, ASettingsLockHeldElsewhereDelaysTheStartBrieflyAndIsReportedOnce) {
    AppPreferences{.deviceNumber = 5}.save(*makeStore());
    HeldFileLock other(file.string() + ".lock");
    ModelHarness harness;
    const auto model = startOffline(harness, makeStore());
    EXPECT_EQ(model->preferences().deviceNumber, 5);
    const auto shortWait = JSONFileUserDefaults::heldLockPatienceLimit;
    EXPECT_EQ(lockPatience.waited(), FileLockPatience{}.limit + shortWait) << "one long wait for the whole start";
    const std::string reason = FileError::lockHeld(file.string() + ".lock").what();
    EXPECT_EQ(model->alertMessage(), AppModel::settingsNotSavedMessage(file, reason));

    model->dismissAlert();
    AppPreferences changed = model->preferences();
    changed.delayTicks = 3;
    model->preferences.set(changed);
    harness.runUntilIdle();
    EXPECT_FALSE(model->alertMessage()) << "said once";
    EXPECT_EQ(lockPatience.waited(), FileLockPatience{}.limit + 2 * shortWait) << "a short wait for a lock still held";

    other.letGo();
    changed.useHandshake = true;
    model->preferences.set(changed);
    harness.runUntilIdle();
    EXPECT_FALSE(model->alertMessage());
    const auto reader = makeStore();
    EXPECT_EQ(AppPreferences::load(*reader), (AppPreferences{.delayTicks = 3, .useHandshake = true, .deviceNumber = 5}));
}

TEST_F(AppModelSettingsFileTest, ADamagedFileIsReportedOnceAtStartNamingWhereItWent) {
    PrivateFiles::writeAtomically(file, Bytes{'{', '"', 't'});
    ModelHarness harness;
    const auto model = startOffline(harness, makeStore());
    const auto movedTo = root.path() / "defaults.json.corrupt-20261216T101500Z";
    EXPECT_EQ(model->alertMessage(), AppModel::settingsResetMessage(movedTo));
    EXPECT_EQ(*model->alertMessage(),
              "Q7Desk's settings file was damaged, so settings and the list of files to reopen were reset to their "
              "defaults. The damaged file was moved to \"" + movedTo.string() + "\".");
    EXPECT_TRUE(std::filesystem::exists(movedTo));
    EXPECT_EQ(model->preferences(), AppPreferences{});

    model->dismissAlert();
    model->preferences.set(AppPreferences{.delayTicks = 3});
    harness.runUntilIdle();
    EXPECT_FALSE(model->alertMessage()) << "said once";
    EXPECT_EQ(makeStore()->data(PreferenceKeys::preferences()).has_value(), true) << "the new file is written";
}

// Its folder will not synchronise: the damaged file has moved all the same,
// and the start names where it went.
TEST_F(AppModelSettingsFileTest, ADamagedFileMovedWhileItsFolderWouldNotSynchroniseIsStillNamed) {
    PrivateFiles::writeAtomically(file, Bytes{'{'});
    FileSystemCallSpy spy;
    spy.failFolderSyncs(root.path(), EIO);
    ModelHarness harness;
    const auto model = startOffline(harness, makeStore());
    const auto movedTo = root.path() / "defaults.json.corrupt-20261216T101500Z";
    const std::string reason = FileError::failed(FileError::Kind::synchronizeFolder, file.string(), EIO).what();
    EXPECT_EQ(model->alertMessage(),
              AppModel::settingsResetMessage(movedTo) + "\n\n" + AppModel::settingsNotSavedMessage(file, reason));
    EXPECT_TRUE(std::filesystem::exists(movedTo));
}

// A pipe where the file belongs is left alone and never written over: the
// start says so at once, and nothing is saved this run.
TEST_F(AppModelSettingsFileTest, AFileThatCannotBeReadIsReportedOnceAtStart) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    ModelHarness harness;
    const auto model = startOffline(harness, makeStore());
    const std::string reason = "Q7Desk could not read \"" + file.string() + "\": it is not a regular file.";
    EXPECT_EQ(model->alertMessage(), AppModel::settingsUnreadableMessage(reason));
    EXPECT_EQ(*model->alertMessage(), reason + " Settings and the list of files to reopen start from their "
                                               "defaults, and changes to them will be lost when Q7Desk quits, "
                                               "unless it can save them by then.");
    model->dismissAlert();
    model->preferences.set(AppPreferences{.delayTicks = 3});
    harness.runUntilIdle();
    EXPECT_FALSE(model->alertMessage()) << "the start's alert already said nothing is saved";
    struct stat status {};
    ASSERT_EQ(::lstat(file.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

} // namespace
} // namespace q7::testing
