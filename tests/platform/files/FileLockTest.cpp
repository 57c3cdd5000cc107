#include "platform/files/FileLock.hpp"

#include "platform/files/FileError.hpp"
#include "support/ExpectError.hpp"
#include "support/FileInspection.hpp"
#include "support/ProcessFileLimits.hpp"
#include "support/TemporaryFolder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace q7 {
namespace {

using testing_support::permissions;
using testing_support::TemporaryFolder;
using testing_support::Umask;

// Whether another open file could take the lock right now (without waiting).
bool isFree(const std::filesystem::path& lockFile) {
    const int descriptor = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(descriptor, 0) << lockFile;
    const bool taken = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    ::close(descriptor);
    return taken;
}

TEST(FileLock, IsHeldExactlyWhileTheObjectLivesEvenWhenMoved) {
    const TemporaryFolder folder;
    const auto path = folder.path() / "store.lock";
    std::optional<FileLock> moved;
    {
        FileLock lock = FileLock::acquire(path);
        EXPECT_FALSE(isFree(path));
        moved.emplace(std::move(lock));
    }
    EXPECT_FALSE(isFree(path));
    moved.reset();
    EXPECT_TRUE(isFree(path));
    const FileLock again = FileLock::acquire(path); // the existing file serves again
    EXPECT_FALSE(isFree(path));
}

TEST(FileLock, CreatesTheLockFileOwnerOnlyWhateverTheUmask) {
    const Umask openToAll(0);
    const TemporaryFolder folder;
    const auto path = folder.path() / "store.lock";
    const FileLock lock = FileLock::acquire(path);
    EXPECT_EQ(permissions(path), 0600u);
}

TEST(FileLock, AMissingFolderIsNamedInTheError) {
    const TemporaryFolder folder;
    const auto path = folder.path() / "missing" / "store.lock";
    EXPECT_THROWS_ERROR(FileLock::acquire(path), FileError::failed(FileError::Kind::createFile, path.string(), ENOENT));
}

} // namespace
} // namespace q7
