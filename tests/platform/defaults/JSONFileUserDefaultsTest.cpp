/*
 * Tests JSONFileUserDefaults, a settings store that keeps typed values in a JSON file guarded by a
 * lock file beside it. Each test builds stores through the fixture's makeStore, which fixes the
 * clock so that names of moved-aside damaged files can be predicted, and which scripts lock
 * waiting so that a held lock costs no real time. Reads answer from memory. Each change takes the
 * lock, reads the file again, applies the changes still waiting and writes the file atomically. A
 * failed write keeps the change in memory, reports it through lastWriteError and a handler, and is
 * retried with the next change or with synchronize.
 */
#include "platform/defaults/JSONFileUserDefaults.hpp"

#include "platform/files/FileError.hpp"
#include "platform/files/FileLock.hpp"
#include "platform/files/PrivateFiles.hpp"
#include "support/FileInspection.hpp"
#include "support/HeldFileLock.hpp"
#include "support/FileSystemCallSpy.hpp"
#include "support/ProcessFileLimits.hpp"
#include "support/ReadOnlyFolder.hpp"
#include "support/TemporaryFolder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace q7 {
namespace {

using namespace std::chrono;
using namespace std::string_literals;
using testing_support::FileSizeLimit;
using testing_support::HeldFileLock;
using testing_support::FileSystemCallSpy;
using testing_support::permissions;
using testing_support::ReadOnlyFolder;
using testing_support::readText;
using testing_support::ScriptedLockPatience;
using testing_support::TemporaryFolder;
using testing_support::Umask;

// Copies the characters as raw bytes, so test text can be written to the settings file as another
// program would write it.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Compares doubles by their bits, so that -0.0 differs from 0.0 and NaN equals NaN.
bool same(const std::optional<UserDefaultsValue>& a, const std::optional<UserDefaultsValue>& b) {
    // The bit comparison is used only when both sides hold a double; any other pairing, including
    // one or both empty, falls back to the variant's own equality.
    if (a && b && std::holds_alternative<double>(*a) && std::holds_alternative<double>(*b)) {
        const double x = std::get<double>(*a);
        const double y = std::get<double>(*b);
        // NaN is checked first because two NaNs may differ in their payload bits; otherwise
        // comparing bits makes -0.0, whose sign bit is set, unequal to 0.0, which plain == would
        // call equal.
        return (std::isnan(x) && std::isnan(y)) || std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
    }
    return a == b;
}

// Gives each test a fresh temporary root, with the settings file two folders below it, so that
// tests can see which folders the store creates.
class JSONFileUserDefaultsTest : public ::testing::Test {
protected:
    TemporaryFolder root;
    const std::filesystem::path folder = root.path() / "config" / "q7desk";
    const std::filesystem::path file = folder / "defaults.json";
    // The store's fixed clock; corruptName is the name a damaged file gets when it is moved aside
    // at this instant, so the two must be changed together.
    const system_clock::time_point now = sys_days{year{2026} / 12 / 16} + 10h + 15min;
    const std::string corruptName = "defaults.json.corrupt-20261216T101500Z";

    // Waits for a held lock in the scripted patience's time, never in real time.
    ScriptedLockPatience lockPatience;

    // Each call makes an independent store on the same file, as a second instance or a later start
    // would; all of them share the fixture's clock and scripted patience, so the waited time adds
    // up in lockPatience across stores.
    std::unique_ptr<JSONFileUserDefaults> makeStore() {
        return std::make_unique<JSONFileUserDefaults>(file, [this] { return now; }, lockPatience.patience());
    }

    // Writes the file as another program would.
    void writeFile(std::string_view text) {
        // Folders first, then an atomic write, so that a store never sees a half-written file made
        // by the test itself.
        PrivateFiles::createFolders(folder);
        PrivateFiles::writeAtomically(file, bytesOf(text));
    }
};

TEST_F(JSONFileUserDefaultsTest, EveryValueReadsBackExactlyInAnotherStore) {
    // All 256 byte values, to show that binary data survives even though most byte sequences are
    // not valid UTF-8.
    Bytes everyByte;
    for (int value = 0; value < 256; ++value) {
        everyByte.push_back(static_cast<std::uint8_t>(value));
    }
    // Edge values of every kind the variant holds: extreme integers, doubles that JSON numbers
    // cannot express (infinities, NaN) or that print badly, -0.0, strings with a zero byte or
    // invalid UTF-8, and keys that are empty or not ASCII.
    const std::vector<std::pair<std::string, UserDefaultsValue>> cases = {
        {"true", true},
        {"false", false},
        {"zero", std::int64_t{0}},
        {"smallest integer", std::numeric_limits<std::int64_t>::min()},
        {"largest integer", std::numeric_limits<std::int64_t>::max()},
        {"tenth", 0.1},
        {"negative zero", -0.0},
        {"whole real", 3.0},
        {"printed with 9s", 1e23},
        {"smallest subnormal", std::numeric_limits<double>::denorm_min()},
        {"largest real", std::numeric_limits<double>::max()},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"negative infinity", -std::numeric_limits<double>::infinity()},
        {"not a number", std::numeric_limits<double>::quiet_NaN()},
        {"empty string", ""s},
        {"text", "Grüße, \"Ada\" 🎹\n\ttab"s},
        {"string with a zero byte", "a\0b"s},
        {"string that is not UTF-8", "/home/ada/\xFC"s},
        {"no bytes", Bytes{}},
        {"every byte", everyByte},
        {"Grüße 🎹 key", "a key in UTF-8"s},
        {"", "the empty key"s},
    };
    {
        // Each value is checked once straight after set, from memory, and once more in a second
        // store that can only know it through the file.
        const auto writer = makeStore();
        for (const auto& [key, value] : cases) {
            writer->set(key, value);
            EXPECT_TRUE(same(writer->value(key), value)) << key;
        }
        // No write failed, so even NaN, the infinities, the zero byte and the invalid UTF-8
        // reached the file.
        EXPECT_EQ(writer->lastWriteError(), std::nullopt);
    }
    const auto reader = makeStore();
    for (const auto& [key, value] : cases) {
        EXPECT_TRUE(same(reader->value(key), value)) << key;
    }
}

TEST_F(JSONFileUserDefaultsTest, ChangesAndRemovalsPersistAndTypedReadsCheckTheType) {
    {
        const auto store = makeStore();
        // Setting a key twice keeps the last value, and removing a key that was never set is
        // allowed.
        store->set("deviceNumber", std::int64_t{3});
        store->set("deviceNumber", std::int64_t{4});
        store->set("turbo", true);
        store->set("folder", "/home/ada"s);
        store->set("window", Bytes{1, 2});
        store->set("gone", 1.5);
        store->remove("gone");
        store->remove("never set");
    }
    const auto store = makeStore();
    EXPECT_EQ(store->integer("deviceNumber"), 4);
    EXPECT_TRUE(store->boolean("turbo"));
    EXPECT_EQ(store->string("folder"), "/home/ada");
    EXPECT_EQ(store->data("window"), (Bytes{1, 2}));
    EXPECT_EQ(store->value("gone"), std::nullopt);
    // A typed read gives nothing when the stored type differs: deviceNumber holds an integer, so
    // reading it as a string fails, just as folder cannot be read as a boolean.
    EXPECT_EQ(store->string("deviceNumber"), std::nullopt);
    EXPECT_FALSE(store->boolean("folder"));
}

TEST_F(JSONFileUserDefaultsTest, WritesOneTaggedSettingALineAndLeavesNoTemporaryFile) {
    const auto store = makeStore();
    // Making a store and reading from it creates no folder; only the first write does.
    EXPECT_FALSE(std::filesystem::exists(root.path() / "config")) << "reading alone creates nothing";
    store->set("turbo", true);
    store->set("deviceNumber", std::int64_t{0});
    store->set("speed", 0.5);
    // The expected text shows the format: keys sorted, here the reverse of the order they were set
    // in, one entry per line, and each value wrapped in an object whose single key names its type.
    EXPECT_EQ(readText(file), "{\n"
                              "  \"deviceNumber\": {\"integer\":0},\n"
                              "  \"speed\": {\"real\":0.5},\n"
                              "  \"turbo\": {\"boolean\":true}\n"
                              "}\n");
    // Only the file and its lock file remain, so the atomic write left no temporary file behind.
    EXPECT_EQ(TemporaryFolder::entriesOf(folder), (std::vector<std::string>{"defaults.json", "defaults.json.lock"}));
}

TEST_F(JSONFileUserDefaultsTest, FoldersAndFilesAreOwnerOnlyWhateverTheUmask) {
    // A zero umask lets new files keep every permission asked for, so the owner-only modes below
    // must be set by the store itself.
    const Umask openToAll(0);
    std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
    makeStore()->set("turbo", true);
    // The root existed before the store ran, so its mode is left as it was; only folders the store
    // creates become 0700.
    EXPECT_EQ(permissions(root.path()), 0755u) << "an existing folder is the user's";
    EXPECT_EQ(permissions(root.path() / "config"), 0700u);
    EXPECT_EQ(permissions(folder), 0700u);
    EXPECT_EQ(permissions(file), 0600u);
    EXPECT_EQ(permissions(file.string() + ".lock"), 0600u);
}

TEST_F(JSONFileUserDefaultsTest, ADamagedFileIsMovedAsideAndTheStoreStartsEmpty) {
    // Each text is something other than a single JSON object of settings: no JSON, an empty file,
    // a top-level value of another type, a cut-off object, invalid UTF-8, or data after the
    // object.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"not JSON", "turbo = true\n"},
        {"empty", ""},
        {"a JSON array", R"([{"turbo":{"boolean":true}}])"},
        {"truncated", R"({"turbo":{"boolean":true},"deviceNu)"},
        {"a JSON string", R"("turbo")"},
        {"a JSON number", "42"},
        {"JSON null", "null"},
        {"not UTF-8", "{\"name\":{\"string\":\"\xFF\"}}"},
        {"two objects", R"({"a":{"integer":1}}{"b":{"integer":2}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the folder between cases gives each case a fresh start, so its moved-aside name
        // never meets the file an earlier case left.
        std::filesystem::remove_all(folder);
        writeFile(c.text);
        const auto store = makeStore();
        EXPECT_EQ(store->value("turbo"), std::nullopt);
        // The damaged file moves to a name built from the fixed clock, and the move itself is not
        // counted as a write error.
        EXPECT_EQ(store->movedAsideFiles(), std::vector{folder / corruptName});
        EXPECT_EQ(store->lastWriteError(), std::nullopt);
        // After the move no settings file exists until the first change writes one.
        EXPECT_FALSE(std::filesystem::exists(file));
        store->set("deviceNumber", std::int64_t{1});
        EXPECT_EQ(makeStore()->integer("deviceNumber"), 1);
        EXPECT_EQ(readText(folder / corruptName), c.text) << "the damaged file is kept as it was";
        EXPECT_EQ(TemporaryFolder::entriesOf(folder),
                  (std::vector<std::string>{"defaults.json", corruptName, "defaults.json.lock"}));
    }
}

// Two damaged files moved at the same instant would get the same name, so the second one gets -2
// appended rather than replacing the first.
TEST_F(JSONFileUserDefaultsTest, AFileMovedAsideNeverReplacesOneMovedBefore) {
    writeFile("damaged once");
    // The store is dropped at once; making it is enough to move the first damaged file aside.
    makeStore();
    writeFile("damaged again in the same second");
    const auto store = makeStore();
    EXPECT_EQ(store->movedAsideFiles(), std::vector{folder / (corruptName + "-2")});
    EXPECT_EQ(readText(folder / corruptName), "damaged once");
    EXPECT_EQ(readText(folder / (corruptName + "-2")), "damaged again in the same second");
}

TEST_F(JSONFileUserDefaultsTest, AFileDamagedWhileInUseIsMovedAsideBeforeTheNextWrite) {
    const auto store = makeStore();
    store->set("turbo", true);
    // Another program damages the file after this store wrote it; the next set reads the file
    // again under the lock, finds the damage and moves it aside before it writes.
    writeFile("[1, 2");
    store->set("deviceNumber", std::int64_t{2});
    EXPECT_EQ(readText(folder / corruptName), "[1, 2");
    EXPECT_EQ(store->movedAsideFiles(), std::vector{folder / corruptName});
    const auto reader = makeStore();
    EXPECT_EQ(reader->integer("deviceNumber"), 2);
    // turbo had already been written and is not carried over from memory, so the new file holds
    // only the change made after the damage.
    EXPECT_EQ(reader->value("turbo"), std::nullopt) << "the damaged file's settings are not guessed";
}

TEST_F(JSONFileUserDefaultsTest, EntriesOfAnUnknownShapeAreIgnoredAndKeptAsTheyAre) {
    // An entry with an unknown type tag, or with a value that does not fit its tag, cannot be
    // read, yet it does not count as damage: the file is not moved aside.
    writeFile(R"({"future":{"colour":[1,2]},"fraction":{"integer":1.5},"turbo":{"boolean":true}})");
    const auto store = makeStore();
    EXPECT_EQ(store->value("future"), std::nullopt);
    EXPECT_EQ(store->value("fraction"), std::nullopt);
    store->set("deviceNumber", std::int64_t{7});
    // A write keeps such entries exactly as they were, sorted among the rest, so entries this
    // store cannot read survive its writes.
    EXPECT_EQ(readText(file), "{\n"
                              "  \"deviceNumber\": {\"integer\":7},\n"
                              "  \"fraction\": {\"integer\":1.5},\n"
                              "  \"future\": {\"colour\":[1,2]},\n"
                              "  \"turbo\": {\"boolean\":true}\n"
                              "}\n");
    // Setting a key that held an unreadable entry replaces it with a readable one.
    store->set("fraction", 0.5);
    EXPECT_EQ(makeStore()->value("fraction"), std::optional<UserDefaultsValue>(0.5));
    EXPECT_TRUE(store->movedAsideFiles().empty());
}

TEST_F(JSONFileUserDefaultsTest, AFileThatCannotBeReadIsNeverWrittenOver) {
    // A folder at the file's path makes the read fail; since the file's contents are unknown, the
    // store will not write over it, and the read failure stands as the write error from the start.
    std::filesystem::create_directories(file); // a folder where the file belongs
    const auto store = makeStore();
    const std::string reason = "Q7Desk could not read \"" + file.string() + "\": it is not a regular file.";
    EXPECT_EQ(store->lastWriteError(), reason);
    std::vector<std::string> reports;
    // The handler is installed after construction, so it hears only the failure of the set, and
    // that failure repeats the read reason.
    store->setWriteFailureHandler([&](const std::string& sentence) { reports.push_back(sentence); });
    store->set("turbo", true);
    EXPECT_EQ(reports, std::vector{reason});
    // The value still lands in memory, and the folder is neither replaced nor moved aside.
    EXPECT_TRUE(store->boolean("turbo"));
    EXPECT_TRUE(std::filesystem::is_directory(file));
    EXPECT_TRUE(store->movedAsideFiles().empty());
}

// What stands where the settings file belongs but is no file to read: each
// is left alone, never written over, and the store starts empty at once.
TEST_F(JSONFileUserDefaultsTest, OnlyARegularFileIsReadAndAnythingElseIsLeftAlone) {
    // A read from a link to an endless device would never finish, and opening a FIFO with no
    // writer blocks, so both must be refused by their type before any read.
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"a link to an endless device", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); }},
        {"a pipe no one writes to", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        c.make(file);
        const auto store = makeStore();
        const std::string reason = "Q7Desk could not read \"" + file.string() + "\": it is not a regular file.";
        EXPECT_EQ(store->readError(), reason);
        EXPECT_EQ(store->lastWriteError(), reason);
        EXPECT_EQ(store->value("turbo"), std::nullopt);
        store->set("turbo", true);
        EXPECT_EQ(store->lastWriteError(), reason) << "never written over";
        EXPECT_TRUE(store->boolean("turbo")) << "kept in memory";
        EXPECT_TRUE(store->movedAsideFiles().empty());
        // Only the odd entry and the lock file are there, so no temporary file was left and
        // nothing was moved aside.
        EXPECT_EQ(TemporaryFolder::entriesOf(folder),
                  (std::vector<std::string>{"defaults.json", "defaults.json.lock"}));
        // symlink_status looks at the entry itself rather than where a link leads, so this shows
        // that the link or pipe was not replaced by a regular file.
        EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
    }
}

// Settings files kept with other dotfiles: defaults.json is a link to a file
// in another folder, which is written, moved aside when damaged and written
// again, while the link stays.
class LinkedSettings : public JSONFileUserDefaultsTest {
protected:
    // The link is relative to the settings folder: two levels up from config/q7desk reaches the
    // root, and from there it goes into dotfiles. The target is not made here, so each test
    // chooses whether it exists.
    void SetUp() override {
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(dotfiles);
        std::filesystem::create_symlink("../../dotfiles/q7desk.json", file);
    }
    void writeTarget(std::string_view text) { PrivateFiles::writeAtomically(target, bytesOf(text)); }
    void expectLinkStays() {
        // The link's text is unchanged and no temporary or moved file appears beside it, so the
        // writes went to the target's folder.
        EXPECT_EQ(std::filesystem::read_symlink(file), "../../dotfiles/q7desk.json");
        EXPECT_EQ(TemporaryFolder::entriesOf(folder), (std::vector<std::string>{"defaults.json", "defaults.json.lock"}));
    }

    const std::filesystem::path dotfiles = root.path() / "dotfiles";
    const std::filesystem::path target = dotfiles / "q7desk.json";
};

TEST_F(LinkedSettings, TheFileTheLinkLeadsToIsWrittenAndKeepsItsMode) {
    writeTarget(R"({"turbo":{"boolean":true}})");
    // A mode the user chose for the target; a write through the link must keep it rather than
    // force owner-only.
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    const auto store = makeStore();
    EXPECT_TRUE(store->boolean("turbo"));
    store->set("deviceNumber", std::int64_t{3});
    EXPECT_EQ(store->lastWriteError(), std::nullopt);
    expectLinkStays();
    // The target's folder holds no temporary file left by the atomic write.
    EXPECT_EQ(TemporaryFolder::entriesOf(dotfiles), std::vector<std::string>{"q7desk.json"});
    EXPECT_EQ(permissions(target), 0644u);
    const auto reader = makeStore();
    EXPECT_TRUE(reader->boolean("turbo"));
    EXPECT_EQ(reader->integer("deviceNumber"), 3);
}

TEST_F(LinkedSettings, ADamagedFileIsMovedAsideBesideItselfAndWrittenAgainWithTheNextChange) {
    writeTarget("turbo = true");
    const auto store = makeStore();
    // The moved-aside name is built from the target's own name and lies in the target's folder,
    // not the link's.
    const std::string corruptTarget = "q7desk.json.corrupt-20261216T101500Z";
    EXPECT_EQ(store->movedAsideFiles(), std::vector{dotfiles / corruptTarget});
    EXPECT_EQ(store->readError(), std::nullopt);
    store->set("deviceNumber", std::int64_t{4});
    EXPECT_EQ(store->lastWriteError(), std::nullopt);
    expectLinkStays();
    EXPECT_EQ(TemporaryFolder::entriesOf(dotfiles), (std::vector<std::string>{"q7desk.json", corruptTarget}));
    EXPECT_EQ(readText(dotfiles / corruptTarget), "turbo = true");
    EXPECT_EQ(permissions(target), 0600u);
    EXPECT_EQ(makeStore()->integer("deviceNumber"), 4);
}

// The damaged file a link led to is moved aside at start: the link leads to
// a sound, empty file at once, so that a later start, or another instance,
// reads settings there even when this one never changes one.
TEST_F(LinkedSettings, ALinkWhoseDamagedFileWasMovedAsideLeadsToASoundFileAtOnce) {
    writeTarget("turbo = true");
    // The first store is dropped at once; making it is enough to move the damaged target aside.
    EXPECT_EQ(makeStore()->movedAsideFiles().size(), 1u);
    const auto next = makeStore();
    // The second start reads the target without error and finds nothing to move aside, so the link
    // already led to a readable file.
    EXPECT_EQ(next->readError(), std::nullopt);
    EXPECT_TRUE(next->movedAsideFiles().empty());
    next->set("deviceNumber", std::int64_t{5});
    EXPECT_EQ(next->lastWriteError(), std::nullopt);
    expectLinkStays();
    EXPECT_EQ(makeStore()->integer("deviceNumber"), 5);
}

// The folder of the damaged file will not synchronise: the file has moved all
// the same, so the link is not left leading to nothing, and the failure is said.
TEST_F(LinkedSettings, ALinkWhoseDamagedFileMovedWhileItsFolderWouldNotSynchroniseIsNotLeftDangling) {
    writeTarget("turbo = true");
    const std::string corruptTarget = "q7desk.json.corrupt-20261216T101500Z";
    std::unique_ptr<JSONFileUserDefaults> store;
    {
        // The spy lives only in this block, so only the store's construction sees folder syncs in
        // dotfiles fail; the later set syncs as usual.
        FileSystemCallSpy spy;
        spy.failFolderSyncs(dotfiles, EIO);
        store = makeStore();
    }
    EXPECT_EQ(store->movedAsideFiles(), std::vector{dotfiles / corruptTarget});
    EXPECT_EQ(store->readError(), std::nullopt) << "read, and found damaged";
    // The failed sync becomes the write error, and it names the link's path rather than the
    // target's.
    EXPECT_EQ(store->lastWriteError(),
              FileError::failed(FileError::Kind::synchronizeFolder, file.string(), EIO).what());
    store->set("deviceNumber", std::int64_t{6});
    // The next successful write clears the error.
    EXPECT_EQ(store->lastWriteError(), std::nullopt);
    expectLinkStays();
    EXPECT_EQ(readText(dotfiles / corruptTarget), "turbo = true");
    const auto next = makeStore();
    EXPECT_EQ(next->readError(), std::nullopt);
    EXPECT_EQ(next->integer("deviceNumber"), 6);
}

// A link to nothing may lead to storage that is not there now: no file is
// made where it leads, and the settings last as long as the program runs.
TEST_F(LinkedSettings, ALinkToNothingIsLeftAloneAndTheSettingsLiveInMemory) {
    const auto store = makeStore();
    // The reason names both the link and the missing target it resolves to.
    const std::string reason = "Q7Desk could not read \"" + file.string() + "\": it is a symbolic link to \"" +
                               target.string() + "\", which does not exist.";
    EXPECT_EQ(store->readError(), reason);
    store->set("turbo", true);
    EXPECT_EQ(store->lastWriteError(), reason);
    EXPECT_TRUE(store->boolean("turbo"));
    expectLinkStays();
    // Nothing was created in dotfiles, not even an empty settings file.
    EXPECT_TRUE(TemporaryFolder::entriesOf(dotfiles).empty());
}

// A lock file that is not a regular file is never waited on: a pipe no one
// writes to would hold every start in open() for good. The settings are
// then unwritable and say so. A child process takes the settings, so that a
// lock that waits is seen (as a reader of the pipe this test lets through)
// rather than holding the test.
TEST_F(JSONFileUserDefaultsTest, ALockFileThatIsNoRegularFileMakesTheSettingsUnwritableAtOnce) {
    const TemporaryFolder elsewhere;
    const std::filesystem::path lockFile = file.string() + ".lock";
    // The second case points the lock path into another temporary folder, where the store must not
    // create a lock by following the link.
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"a pipe no one writes to", [&] { ASSERT_EQ(::mkfifo(lockFile.c_str(), 0600), 0); }},
        {"a link to nothing", [&] { std::filesystem::create_symlink(elsewhere.path() / "made.lock", lockFile); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        c.make();
        const std::string reason = FileError::notRegularFile(lockFile.string()).what();
        // The store runs in a child, so that a blocking open of the pipe stalls only the child,
        // and the parent can let it go on.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Made from the file alone, with the real clock, since the child has to end on its
            // own.
            JSONFileUserDefaults store(file);
            // The child's exit status carries the verdict: 0 only when the set failed with the
            // not-a-regular-file reason and the value stayed in memory.
            store.set("turbo", true);
            ::_exit(store.lastWriteError() == reason && store.boolean("turbo") ? 0 : 1);
        }
        int status = 0;
        // Polls without blocking, so that the parent keeps opening the pipe for writing for as
        // long as the child runs.
        while (::waitpid(child, &status, WNOHANG) != child) {
            // Lets a child that waits for a writer of the pipe go on.
            const int writer = ::open(lockFile.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            // With no reader on the pipe, or with a link to nothing, the nonblocking open fails,
            // and the loop simply tries again.
            if (writer >= 0) {
                ::close(writer);
            }
            ::sched_yield();
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_FALSE(std::filesystem::exists(file)) << "nothing was written";
        // elsewhere stays empty, so the store did not create a lock file by following the link.
        EXPECT_TRUE(elsewhere.entries().empty());
    }
}

// A file no real settings ever fill, and one nested without end, are damage:
// moved aside without being read whole or built into a tree.
TEST_F(JSONFileUserDefaultsTest, AnOversizeOrEndlesslyNestedFileIsMovedAside) {
    // The first case is valid JSON padded to setting, plus limit minus setting minus 2 filler
    // bytes, plus 3 closing bytes, which is limit + 1 bytes, one byte over.
    const std::size_t limit = JSONFileUserDefaults::maximumFileBytes;
    const std::string setting = R"({"turbo":{"boolean":true},"padding":{"string":")";
    // The second case, at ten million bytes, is under the sixteen-million-byte limit the overfill
    // test reports, so only its depth can mark it as damage.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"valid but over the limit", setting + std::string(limit - setting.size() - 2, 'x') + "\"}}"},
        {"an unclosed array ten megabytes deep", std::string(10'000'000, '[')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        writeFile(c.text);
        const auto store = makeStore();
        EXPECT_EQ(store->value("turbo"), std::nullopt);
        EXPECT_EQ(store->movedAsideFiles(), std::vector{folder / corruptName});
        // Sizes are compared rather than reading the large contents back as text.
        EXPECT_EQ(std::filesystem::file_size(folder / corruptName), c.text.size()) << "kept as it was";
        store->set("deviceNumber", std::int64_t{1});
        EXPECT_EQ(makeStore()->integer("deviceNumber"), 1);
        EXPECT_EQ(store->readError(), std::nullopt);
    }
}

// The store never writes a file that it would refuse to read.
TEST_F(JSONFileUserDefaultsTest, AChangeThatWouldOverfillTheFileIsKeptInMemoryAndReported) {
    const auto store = makeStore();
    store->set("turbo", true);
    std::vector<std::string> reports;
    store->setWriteFailureHandler([&](const std::string& sentence) { reports.push_back(sentence); });
    // A string exactly as long as the limit cannot fit once its quotes, its tag and the other
    // entry are added, so the file it would need is over the limit.
    store->set("padding", std::string(JSONFileUserDefaults::maximumFileBytes, 'x'));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports.front().starts_with("Q7Desk did not write \"" + file.string() +
                                            "\": the settings would take "))
        << reports.front();
    EXPECT_TRUE(reports.front().ends_with(" bytes, more than the 16777216 bytes a settings file may hold."));
    // The whole value is still kept in memory.
    EXPECT_EQ(store->string("padding")->size(), JSONFileUserDefaults::maximumFileBytes);
    const auto reader = makeStore();
    EXPECT_TRUE(reader->boolean("turbo")) << "the file is as it was";
    EXPECT_EQ(reader->value("padding"), std::nullopt);
    // Removing the oversize value lets the next write succeed, which clears the error.
    store->remove("padding");
    EXPECT_EQ(store->lastWriteError(), std::nullopt);
}

// Two stores on one file act like two instances: each write merges its own changes into what is on
// disk, rather than writing its memory over the other store's settings.
TEST_F(JSONFileUserDefaultsTest, TwoStoresOnOneFileKeepEachOthersSettings) {
    const auto first = makeStore();
    const auto second = makeStore();
    first->set("a", std::int64_t{1});
    second->set("b", std::int64_t{2});
    EXPECT_EQ(first->value("b"), std::nullopt) << "reads answer from memory";
    first->set("c", std::int64_t{3});
    EXPECT_EQ(first->integer("b"), 2) << "a write reads the file again";
    // second removes a, which only first had set; the removal is applied to the file as it then
    // is.
    second->remove("a");
    const auto third = makeStore();
    EXPECT_EQ(third->value("a"), std::nullopt);
    EXPECT_EQ(third->integer("b"), 2);
    EXPECT_EQ(third->integer("c"), 3);
}

// An update is worked out from the value in the file when it is written,
// also when a held lock delays the write: what another store wrote meanwhile
// is kept, and the updates still waiting apply in the order they were made.
TEST_F(JSONFileUserDefaultsTest, AnUpdateAppliesToTheValueInTheFileWhenItIsWritten) {
    // Builds an update that appends text to the stored string, or to an empty string when the key
    // is absent or holds something other than a string.
    const auto appending = [](std::string text) {
        return [text](const std::optional<UserDefaultsValue>& stored) -> std::optional<UserDefaultsValue> {
            const std::string* before = stored ? std::get_if<std::string>(&*stored) : nullptr;
            return (before ? *before : ""s) + text;
        };
    };
    const auto first = makeStore();
    const auto second = makeStore();
    first->set("log", "a"s);
    // The update sees first's a through the file, because second's memory never held it.
    second->update("log", appending("b"));
    EXPECT_EQ(makeStore()->string("log"), "ab");

    // While another holder keeps the lock, second's next updates cannot be written and wait in
    // memory.
    std::optional<HeldFileLock> other(std::in_place, file.string() + ".lock");
    second->update("log", appending("c"));
    second->update("log", appending("d"));
    EXPECT_EQ(second->string("log"), "abcd") << "reads answer with the unwritten updates on top";
    other.reset();
    // first writes e while second's c and d are still waiting.
    first->update("log", appending("e"));
    // synchronize applies the waiting updates on top of the file as it is now, so e comes before c
    // and d: abecd.
    EXPECT_TRUE(second->synchronize());
    EXPECT_EQ(makeStore()->string("log"), "abecd");

    // A later set replaces the updates still waiting; an update of nothing sees none.
    other.emplace(file.string() + ".lock");
    second->update("log", appending("f"));
    // The set replaces the waiting f, so f is never applied.
    second->set("log", "g"s);
    // new has no value in the file or in memory, so the update starts from empty and gives h.
    second->update("new", appending("h"));
    other.reset();
    EXPECT_TRUE(second->synchronize());
    EXPECT_EQ(makeStore()->string("log"), "g");
    EXPECT_EQ(makeStore()->string("new"), "h");
}

// Only a change that would alter a setting counts as left unwritten: setting
// the value a key already holds, or removing a key that is not there, loses
// nothing when the lock stays held.
TEST_F(JSONFileUserDefaultsTest, SynchronizeCountsOnlyChangesThatWouldAlterASetting) {
    const auto store = makeStore();
    store->set("turbo", true);
    // While the lock is held, the next set and remove change nothing, so synchronize succeeds even
    // though it cannot write.
    HeldFileLock other(file.string() + ".lock");
    store->set("turbo", true);
    store->remove("never set");
    EXPECT_TRUE(store->synchronize());
    // The attempt still records the held lock as the write error.
    EXPECT_EQ(store->lastWriteError(), FileError::lockHeld(file.string() + ".lock").what());
    store->set("turbo", false);
    // A real change is left unwritten behind the held lock, so synchronize reports failure.
    EXPECT_FALSE(store->synchronize());
}

// Two threads set and read their own keys on one store; each read must see the set just before it.
TEST_F(JSONFileUserDefaultsTest, OneStoreServesSeveralThreadsAtOnce) {
    constexpr int settingsEach = 20;
    const auto store = makeStore();
    const auto writeSettings = [&](const std::string& prefix) {
        for (int i = 0; i < settingsEach; ++i) {
            store->set(prefix + std::to_string(i), std::int64_t{i});
            EXPECT_EQ(store->integer(prefix + std::to_string(i)), i);
        }
    };
    {
        // jthreads join when the block ends, so both have finished before the reader is made.
        std::jthread first(writeSettings, "first");
        std::jthread second(writeSettings, "second");
    }
    const auto reader = makeStore();
    for (int i = 0; i < settingsEach; ++i) {
        EXPECT_EQ(reader->integer("first" + std::to_string(i)), i);
        EXPECT_EQ(reader->integer("second" + std::to_string(i)), i);
    }
}

TEST_F(JSONFileUserDefaultsTest, AnotherProcessWaitsForTheLockThenKeepsWhatWasWrittenMeanwhile) {
    // The folders exist before the fork, so the parent can take the lock without the store making
    // them.
    PrivateFiles::createFolders(folder);
    // The parent takes the lock after the fork, or the child would share it;
    // the child starts once the parent holds it. The child's pauses tell the
    // parent that it waits, and end when the parent has let go.
    int go[2];
    int waiting[2];
    int letGo[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(waiting), 0);
    ASSERT_EQ(::pipe(letGo), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char signal = 0;
        // Blocks until the parent holds the lock; exit code 2 marks a pipe that failed.
        if (::read(go[0], &signal, 1) != 1) {
            ::_exit(2);
        }
        ScriptedLockPatience patience;
        // At the first pause of the wait for the lock, the child tells the parent that it waits,
        // then blocks until the parent has let go, so its next try finds the lock free.
        patience.duringPause = [&](std::size_t pauseNumber) {
            if (pauseNumber == 1 && (::write(waiting[1], "!", 1) != 1 || ::read(letGo[0], &signal, 1) != 1)) {
                ::_exit(3);
            }
        };
        // The real clock but scripted patience, so the wait runs the hook above at each pause.
        JSONFileUserDefaults store(file, system_clock::now, patience.patience());
        store.set("child", std::int64_t{1});
        ::_exit(store.lastWriteError() ? 1 : 0);
    }
    // Taken only in the parent and only after the fork.
    std::optional<FileLock> lock = FileLock::acquire(file.string() + ".lock");
    EXPECT_EQ(::write(go[1], "!", 1), 1);
    char signal = 0;
    EXPECT_EQ(::read(waiting[0], &signal, 1), 1) << "the child found the lock held";
    // The parent writes while it holds the lock, and the child must keep that setting once it gets
    // the lock.
    writeFile(R"({"parent":{"integer":2}})"); // as a process holding the lock would
    lock.reset();
    EXPECT_EQ(::write(letGo[1], "!", 1), 1);
    for (const int end : {go[0], go[1], waiting[0], waiting[1], letGo[0], letGo[1]}) {
        ::close(end);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto store = makeStore();
    EXPECT_EQ(store->integer("parent"), 2);
    // Both keys are there: the child read the file again after its wait instead of writing its
    // memory over it.
    EXPECT_EQ(store->integer("child"), 1);
}

// A lock that someone keeps (a stopped instance, a network folder that does
// not answer) costs one short wait: the change stays in memory, is reported,
// and is written by the first later change that gets the lock. Those wait
// only as long as another instance's usual write takes.
TEST_F(JSONFileUserDefaultsTest, ALockHeldElsewhereIsWaitedForBrieflyOnceThenForAWriteWithEachChange) {
    const auto store = makeStore();
    store->set("before", std::int64_t{1});
    std::vector<std::string> reports;
    store->setWriteFailureHandler([&](const std::string& sentence) { reports.push_back(sentence); });
    const std::string held = FileError::lockHeld(file.string() + ".lock").what();
    HeldFileLock other(file.string() + ".lock");

    store->set("kept", "in memory"s);
    // The first wait on a held lock uses the full patience limit.
    EXPECT_EQ(lockPatience.waited(), FileLockPatience{}.limit);
    EXPECT_EQ(reports, std::vector{held});
    EXPECT_EQ(store->lastWriteError(), held);
    EXPECT_EQ(store->string("kept"), "in memory");

    // After one full wait, each later change waits only heldLockPatienceLimit.
    const auto shortWait = JSONFileUserDefaults::heldLockPatienceLimit;
    store->set("next", std::int64_t{2});
    EXPECT_FALSE(store->synchronize());
    // Two short waits: one for the set of next and one for synchronize.
    EXPECT_EQ(lockPatience.waited(), FileLockPatience{}.limit + 2 * shortWait) << "a short wait each";
    // Three reports: the set of kept, the set of next, and synchronize.
    EXPECT_EQ(reports, std::vector(3, held));
    EXPECT_EQ(makeStore()->value("kept"), std::nullopt) << "nothing reached the file";

    // The holder lets go during a short wait, as another instance's write does.
    const std::size_t pausesSoFar = lockPatience.pauses.size();
    // The holder lets go at the second pause of the next wait, in the middle of a short wait.
    lockPatience.duringPause = [&](std::size_t pause) {
        if (pause == pausesSoFar + 2) {
            other.letGo();
        }
    };
    store->set("after", std::int64_t{3});
    // The write after the release carries every change kept in memory, not just after.
    EXPECT_EQ(store->lastWriteError(), std::nullopt);
    const auto reader = makeStore();
    EXPECT_EQ(reader->integer("before"), 1);
    EXPECT_EQ(reader->string("kept"), "in memory");
    EXPECT_EQ(reader->integer("next"), 2);
    EXPECT_EQ(reader->integer("after"), 3);

    // Held again later: the short wait again, once.
    HeldFileLock again(file.string() + ".lock");
    lockPatience.duringPause = nullptr;
    const auto waitedSoFar = lockPatience.waited();
    // Once a write has succeeded, a lock held again gets the full limit, not the short one.
    store->set("later", true);
    EXPECT_EQ(lockPatience.waited() - waitedSoFar, FileLockPatience{}.limit);
}

// Only under the lock may a damaged file be moved aside; while someone else
// holds it the file stays as it is, and the first write that gets the lock
// moves it aside.
TEST_F(JSONFileUserDefaultsTest, ADamagedFileFoundWhileTheLockIsHeldElsewhereIsLeftUntilAWriteGetsTheLock) {
    writeFile("[damaged");
    // The lock is held before the store is made, so construction cannot move the damaged file
    // aside.
    std::optional<HeldFileLock> other(std::in_place, file.string() + ".lock");
    const auto store = makeStore();
    const std::string held = FileError::lockHeld(file.string() + ".lock").what();
    // The held lock is reported as both the read error and the write error, and the file stays
    // untouched.
    EXPECT_EQ(store->readError(), held);
    EXPECT_EQ(store->lastWriteError(), held);
    EXPECT_EQ(lockPatience.waited(), FileLockPatience{}.limit);
    EXPECT_EQ(readText(file), "[damaged");
    EXPECT_TRUE(store->movedAsideFiles().empty());

    other.reset();
    // The first set that finds the lock free moves the damaged file aside and then writes.
    store->set("turbo", true);
    EXPECT_EQ(store->lastWriteError(), std::nullopt);
    EXPECT_EQ(readText(folder / corruptName), "[damaged");
    EXPECT_TRUE(makeStore()->boolean("turbo"));
}

// Two processes each write 25 keys at once; every key from both must survive, which needs each
// write to read the file again under the lock.
TEST_F(JSONFileUserDefaultsTest, TwoProcessesWritingAtOnceKeepEverySetting) {
    constexpr int settingsEach = 25;
    const auto writeSettings = [this](const std::string& prefix) {
        // The other process's writes may hold the lock longer than a change
        // waits on a busy disk; this test is about both being kept.
        JSONFileUserDefaults store(file, system_clock::now, {.limit = minutes(1)});
        for (int i = 0; i < settingsEach; ++i) {
            store.set(prefix + std::to_string(i), std::int64_t{i});
        }
        return !store.lastWriteError();
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(writeSettings("child") ? 0 : 1);
    }
    // The parent writes at the same time as the child.
    EXPECT_TRUE(writeSettings("parent"));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto store = makeStore();
    for (int i = 0; i < settingsEach; ++i) {
        EXPECT_EQ(store->integer("parent" + std::to_string(i)), i);
        EXPECT_EQ(store->integer("child" + std::to_string(i)), i);
    }
    // No write saw a half-written file, or that file would have been moved aside.
    EXPECT_TRUE(store->movedAsideFiles().empty());
}

TEST_F(JSONFileUserDefaultsTest, AKeyThatJSONCannotNameLivesInMemoryOnly) {
    const auto store = makeStore();
    std::vector<std::string> reports;
    store->setWriteFailureHandler([&](const std::string& sentence) { reports.push_back(sentence); });
    store->set("turbo", true);
    // A key with a byte that is not valid UTF-8 cannot become a JSON key, so it is kept in memory
    // and reported.
    store->set("bad \xFF", std::int64_t{1});
    EXPECT_EQ(reports, std::vector{"Q7Desk cannot save the setting \"bad \xEF\xBF\xBD\": its name is not valid UTF-8."s});
    EXPECT_EQ(store->lastWriteError(), reports.front());
    EXPECT_EQ(store->integer("bad \xFF"), 1);
    EXPECT_TRUE(store->synchronize()) << "nothing that can be written is left";
    const auto reader = makeStore();
    EXPECT_TRUE(reader->boolean("turbo"));
    EXPECT_EQ(reader->value("bad \xFF"), std::nullopt);
    // Removing the key touches only memory and sends no new report.
    store->remove("bad \xFF");
    EXPECT_EQ(store->value("bad \xFF"), std::nullopt);
    EXPECT_EQ(reports.size(), 1u);
}

// A way to make the store's folder refuse writes, and to undo it.
struct WriteFault {
    const char* name;
    // Returns what undoes the fault when released; null when it cannot be made.
    std::function<std::shared_ptr<void>(const std::filesystem::path& folder)> install;

    // Lets gtest print the fault's label in failure messages instead of the struct's raw bytes.
    friend void PrintTo(const WriteFault& fault, std::ostream* out) { *out << fault.name; }
};

std::shared_ptr<void> readOnlyFolder(const std::filesystem::path& folder) {
    auto readOnly = std::make_shared<ReadOnlyFolder>(folder);
    // A process allowed to write into a read-only folder makes this fault impossible, and null
    // tells the test to skip.
    if (!readOnly->isEffective()) {
        return nullptr;
    }
    return readOnly;
}

std::shared_ptr<void> fileInPlaceOfFolder(const std::filesystem::path& folder) {
    const auto saved = folder.string() + ".saved";
    // The real folder is renamed away and a plain file takes its name, so nothing below that path
    // can be opened or made.
    std::filesystem::rename(folder, saved);
    std::ofstream(folder) << "not a folder";
    struct Undo {
        std::filesystem::path folder;
        std::string saved;
        // Runs when the last pointer goes: removes the plain file and puts the folder back under
        // its name.
        ~Undo() {
            std::filesystem::remove(folder);
            std::filesystem::rename(saved, folder);
        }
    };
    return std::make_shared<Undo>(folder, saved);
}

// A FileSizeLimit of 16 makes writing the settings file fail as a full disk would.
std::shared_ptr<void> fullDisk(const std::filesystem::path&) { return std::make_shared<FileSizeLimit>(16); }

std::shared_ptr<void> lockHeldElsewhere(const std::filesystem::path& folder) {
    // Holding the store's lock file makes every write fail with the held-lock report.
    return std::make_shared<HeldFileLock>(folder / "defaults.json.lock");
}

class JSONFileUserDefaultsWriteFaultTest : public JSONFileUserDefaultsTest,
                                           public ::testing::WithParamInterface<WriteFault> {};

TEST_P(JSONFileUserDefaultsWriteFaultTest, AFailedWriteIsReportedKeptInMemoryAndRetriedWithTheNextChange) {
    const auto store = makeStore();
    store->set("before", std::int64_t{1});
    std::vector<std::string> reports;
    std::vector<std::optional<UserDefaultsValue>> seenByHandler;
    store->setWriteFailureHandler([&](const std::string& sentence) {
        reports.push_back(sentence);
        seenByHandler.push_back(store->value("kept")); // the store is not locked while it reports
    });
    {
        // The fault lasts until this block ends, so the later set runs with it undone.
        const auto fault = GetParam().install(folder);
        if (fault == nullptr) {
            GTEST_SKIP() << "this process may write in a read-only folder";
        }
        store->set("kept", "in memory"s);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(store->lastWriteError(), reports.front());
        EXPECT_TRUE(reports.front().starts_with("Q7Desk could not ")) << reports.front();
        EXPECT_EQ(seenByHandler.front(), std::optional<UserDefaultsValue>("in memory"s));
        EXPECT_EQ(store->string("kept"), "in memory");
    }
    // Once the fault is undone, fresh stores show the file as it was before the fault.
    EXPECT_EQ(makeStore()->value("kept"), std::nullopt) << "nothing reached the file";
    EXPECT_EQ(makeStore()->integer("before"), 1) << "the file is as it was";
    // The next change writes its own value and the kept one together, and sends no new report.
    store->set("after", std::int64_t{2});
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(store->lastWriteError(), std::nullopt);
    const auto reader = makeStore();
    EXPECT_EQ(reader->integer("before"), 1);
    EXPECT_EQ(reader->string("kept"), "in memory");
    EXPECT_EQ(reader->integer("after"), 2);
    // The file is back in place, and the failed attempt left no temporary file.
    EXPECT_EQ(TemporaryFolder::entriesOf(folder), (std::vector<std::string>{"defaults.json", "defaults.json.lock"}));
}

INSTANTIATE_TEST_SUITE_P(Faults, JSONFileUserDefaultsWriteFaultTest,
                         ::testing::Values(WriteFault{"read-only folder", readOnlyFolder},
                                           WriteFault{"file in place of the folder", fileInPlaceOfFolder},
                                           WriteFault{"full disk", fullDisk},
                                           WriteFault{"lock held elsewhere", lockHeldElsewhere}),
                         [](const auto& info) {
                             // Test names may hold only letters and digits, so the label's spaces
                             // and hyphens are dropped.
                             std::string name;
                             for (const char c : std::string_view(info.param.name)) {
                                 if (std::isalnum(static_cast<unsigned char>(c))) {
                                     name += c;
                                 }
                             }
                             return name;
                         });

TEST_F(JSONFileUserDefaultsTest, SynchronizeWritesWhatAFailedWriteLeft) {
    const auto store = makeStore();
    store->set("before", std::int64_t{1});
    {
        // A size limit of 1 makes the write of the removal fail.
        const FileSizeLimit full(1);
        store->remove("before");
        EXPECT_FALSE(store->synchronize());
    }
    EXPECT_EQ(makeStore()->integer("before"), 1);
    // synchronize retries the waiting removal without a new change.
    EXPECT_TRUE(store->synchronize());
    EXPECT_EQ(makeStore()->value("before"), std::nullopt);
    EXPECT_EQ(store->lastWriteError(), std::nullopt);
}

// The first settings make their folders: a power cut afterwards must find the
// folders and the file under their names.
TEST_F(JSONFileUserDefaultsTest, NewSettingsReachTheDiskWithTheNamesOfTheirFolders) {
    // The spy records every folder sync for the rest of the test.
    const FileSystemCallSpy spy;
    makeStore()->set("turbo", true);
    // Each new entry's parent is synced, root first: syncing the root keeps config's name, config
    // keeps q7desk's, and q7desk keeps the file's.
    EXPECT_EQ(spy.synchronizedFolders(), (std::vector{root.path(), root.path() / "config", folder}));
}

// The damaged file has moved when its folder will not synchronise: the store
// still names where it went, and says what failed.
TEST_F(JSONFileUserDefaultsTest, ADamagedFileMovedWhileItsFolderWouldNotSynchroniseIsStillNamed) {
    writeFile("turbo = true");
    FileSystemCallSpy spy;
    // The damaged file's folder refuses to sync, so the rename has happened but may not last
    // through a power cut.
    spy.failFolderSyncs(folder, EIO);
    const auto store = makeStore();
    EXPECT_EQ(store->movedAsideFiles(), std::vector{folder / corruptName});
    EXPECT_EQ(store->readError(), std::nullopt) << "read, and found damaged";
    EXPECT_EQ(store->lastWriteError(),
              FileError::failed(FileError::Kind::synchronizeFolder, file.string(), EIO).what());
    EXPECT_EQ(readText(folder / corruptName), "turbo = true");
}

// NFS home folders: renameat2 knows no RENAME_NOREPLACE and answers EINVAL.
TEST_F(JSONFileUserDefaultsTest, WithoutRenameNoReplaceADamagedFileIsStillMovedAsideOnce) {
    FileSystemCallSpy spy;
    // Renames that must not replace fail as they do on such file systems; the store must still
    // move the damaged file once without writing over anything.
    spy.failRenamesWithoutReplacing(EINVAL);
    writeFile("turbo = true");
    const auto store = makeStore();
    EXPECT_EQ(store->readError(), std::nullopt);
    EXPECT_EQ(store->movedAsideFiles(), std::vector{folder / corruptName});
    // The write after the move means the next start finds a sound file.
    store->set("turbo", true);
    const auto next = makeStore();
    EXPECT_EQ(next->readError(), std::nullopt);
    EXPECT_TRUE(next->movedAsideFiles().empty()) << "the next start finds sound settings";
    EXPECT_TRUE(next->boolean("turbo"));
    // The moved file still holds the damaged text.
    EXPECT_EQ(readText(folder / corruptName), "turbo = true");
}

} // namespace
} // namespace q7
