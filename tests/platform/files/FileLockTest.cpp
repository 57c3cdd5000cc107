/*
 * Checks FileLock::acquire, which creates or opens a lock file with owner-only permissions and
 * holds a lock on it that a separate flock(LOCK_EX) cannot take. While another holder has the
 * lock, acquire retries after the pauses a FileLockPatience allows. It throws FileError for a
 * missing folder, for anything that is not a regular file, and when patience runs out. The lock
 * lasts exactly as long as the FileLock object, moves included. HeldFileLock holds the lock from
 * outside, ScriptedLockPatience records each pause asked for, and isFree probes the lock through
 * its own open file.
 */
#include "platform/files/FileLock.hpp"

#include "platform/files/FileError.hpp"
#include "support/ExpectError.hpp"
#include "support/FileInspection.hpp"
#include "support/HeldFileLock.hpp"
#include "support/ProcessFileLimits.hpp"
#include "support/TemporaryFolder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace q7 {
namespace {

using namespace std::chrono_literals;
using testing_support::HeldFileLock;
using testing_support::permissions;
using testing_support::ScriptedLockPatience;
using testing_support::TemporaryFolder;
using testing_support::Umask;

// Whether another open file could take the lock right now (without waiting).
bool isFree(const std::filesystem::path& lockFile) {
    // Read-only access is enough for flock, and this fresh open file makes the probe conflict even
    // with a lock held by this same process.
    const int descriptor = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(descriptor, 0) << lockFile;
    // LOCK_NB answers at once instead of blocking; success means the lock was free, and closing
    // the descriptor next lets it go again.
    const bool taken = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    ::close(descriptor);
    return taken;
}

TEST(FileLock, ALockHeldElsewhereIsWaitedForOnlyAsLongAsThePatienceAllows) {
    const struct {
        const char* name;
        FileLockPatience::Duration limit;
        // The exact pauses expected before giving up: steps of 5 ms, the last cut short so the
        // total stops at the limit, as in 5 + 5 + 2 = 12 ms; the default case expects 100 pauses
        // of 5 ms.
        std::vector<FileLockPatience::Duration> pauses;
    } cases[] = {
        {"no waiting", 0ms, {}},
        {"the last pause ends at the limit", 12ms, {5ms, 5ms, 2ms}},
        {"the default limit", FileLockPatience{}.limit, std::vector<FileLockPatience::Duration>(100, 5ms)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporaryFolder folder;
        const auto path = folder.path() / "store.lock";
        HeldFileLock other(path);
        ScriptedLockPatience scripted;
        EXPECT_THROWS_ERROR(FileLock::acquire(path, scripted.patience(c.limit)), FileError::lockHeld(path.string()));
        EXPECT_EQ(scripted.pauses, c.pauses);
        other.letGo();
        // Once the other holder lets go the lock must be free, showing the failed acquire kept
        // nothing locked.
        EXPECT_TRUE(isFree(path)) << "a lock given up on is not held";
    }
}

TEST(FileLock, ALockLetGoWhileWaitingIsTaken) {
    const TemporaryFolder folder;
    const auto path = folder.path() / "store.lock";
    HeldFileLock other(path);
    ScriptedLockPatience scripted;
    // Releasing during the third pause means the try after it succeeds and no fourth pause is
    // asked for.
    scripted.duringPause = [&](std::size_t pauseNumber) {
        if (pauseNumber == 3) {
            other.letGo();
        }
    };
    const FileLock lock = FileLock::acquire(path, scripted.patience(500ms));
    EXPECT_EQ(scripted.pauses.size(), 3u);
    EXPECT_FALSE(isFree(path));
}

TEST(FileLock, IsHeldExactlyWhileTheObjectLivesEvenWhenMoved) {
    const TemporaryFolder folder;
    const auto path = folder.path() / "store.lock";
    std::optional<FileLock> moved;
    {
        FileLock lock = FileLock::acquire(path);
        EXPECT_FALSE(isFree(path));
        // The moved-from object leaves scope at the brace below, and the lock must survive that
        // because it now belongs to the optional.
        moved.emplace(std::move(lock));
    }
    EXPECT_FALSE(isFree(path));
    moved.reset();
    EXPECT_TRUE(isFree(path));
    // Letting go leaves the lock file on disk, and acquiring again opens that existing file
    // instead of failing on the name.
    const FileLock again = FileLock::acquire(path); // the existing file serves again
    EXPECT_FALSE(isFree(path));
}

TEST(FileLock, CreatesTheLockFileOwnerOnlyWhateverTheUmask) {
    // With a umask of zero the requested mode would pass unmasked, so 0600 shows acquire asks for
    // owner-only permissions itself.
    const Umask openToAll(0);
    const TemporaryFolder folder;
    const auto path = folder.path() / "store.lock";
    const FileLock lock = FileLock::acquire(path);
    EXPECT_EQ(permissions(path), 0600u);
}

TEST(FileLock, AMissingFolderIsNamedInTheError) {
    const TemporaryFolder folder;
    const auto path = folder.path() / "missing" / "store.lock";
    // The folder is not created on demand; the error names the lock file's path with ENOENT.
    EXPECT_THROWS_ERROR(FileLock::acquire(path), FileError::failed(FileError::Kind::createFile, path.string(), ENOENT));
}

// What stands where the lock file belongs and is no regular file: each is
// refused at once, without waiting on it and without creating anything where
// a link leads.
TEST(FileLock, OnlyARegularFileServesAndNothingIsCreatedThroughALink) {
    const struct {
        const char* name;
        // Makes the thing at path; returns what must stay open meanwhile (or -1).
        std::function<int(const std::filesystem::path& path, const std::filesystem::path& elsewhere)> make;
    } cases[] = {
        {"a pipe with a writer",
         [](const auto& path, const auto&) {
             EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
             return ::open(path.c_str(), O_RDWR | O_CLOEXEC); // a reader's open then returns at once
         }},
        {"a link to nothing",
         [](const auto& path, const auto& elsewhere) {
             std::filesystem::create_symlink(elsewhere / "made.lock", path);
             return -1;
         }},
        {"a folder",
         [](const auto& path, const auto&) {
             std::filesystem::create_directory(path);
             return -1;
         }},
        {"a link to a device",
         [](const auto& path, const auto&) {
             std::filesystem::create_symlink("/dev/null", path);
             return -1;
         }},
        {"a socket", [](const auto& path, const auto&) {
             // Binding a Unix socket to the path leaves a socket file there; the listener is
             // returned so it stays open until the case ends.
             const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             EXPECT_LT(path.string().size(), sizeof(address.sun_path));
             // The value-initialised address keeps the last byte zero, so the copied path stays
             // terminated; the check above makes sure it fits.
             std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
             EXPECT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
             return listener;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporaryFolder folder;
        const TemporaryFolder elsewhere;
        const auto path = folder.path() / "store.lock";
        const int held = c.make(path, elsewhere.path());
        EXPECT_THROWS_ERROR(FileLock::acquire(path), FileError::notRegularFile(path.string()));
        // An empty folder behind the dangling link shows acquire created nothing where the link
        // leads.
        EXPECT_TRUE(elsewhere.entries().empty());
        // Only what the case made stands under the lock name; acquire left no extra file beside
        // it.
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"store.lock"});
        if (held >= 0) {
            ::close(held);
        }
    }
}

TEST(FileLock, ALinkToAnExistingLockFileLocksThatFile) {
    const TemporaryFolder folder;
    const TemporaryFolder elsewhere;
    const auto target = elsewhere.path() / "shared.lock";
    // Acquiring once creates the target as a regular lock file, and reset frees it, so the link
    // then leads to an existing, unlocked file.
    std::optional<FileLock> created = FileLock::acquire(target);
    created.reset();
    const auto path = folder.path() / "store.lock";
    std::filesystem::create_symlink(target, path);
    const FileLock lock = FileLock::acquire(path);
    EXPECT_FALSE(isFree(target));
    // Locking goes through the link to its target while the link itself stays in place.
    EXPECT_TRUE(std::filesystem::is_symlink(path));
}

} // namespace
} // namespace q7
