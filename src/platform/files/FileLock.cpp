#include "platform/files/FileLock.hpp"

#include "platform/files/FileError.hpp"
#include "platform/files/SymbolicLinks.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace q7 {

namespace {

// Reading is all a lock needs, so a lock file in a read-only folder still
// works. O_NONBLOCK: a pipe or a device in its place is never waited on.
constexpr int lockOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// Opening and creating may race with another process that creates the file.
constexpr int openingAttempts = 16;

// The lock file, opened as it is (following links to a file that exists) or
// created. Creation is exclusive, so it never follows a link: a dangling link
// in its place creates nothing where it leads and is refused.
int openLockFile(const std::filesystem::path& lockFile) {
    for (int attempt = 0; attempt < openingAttempts; ++attempt) {
        const int existing = ::open(lockFile.c_str(), lockOpenFlags);
        if (existing >= 0) {
            return existing;
        }
        if (errno != ENOENT) {
            const int error = errno;
            // A socket cannot be opened at all (ENXIO): what is there is
            // named for what it is, as a pipe or a folder is.
            struct stat status {};
            if (::stat(lockFile.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
                throw FileError::notRegularFile(lockFile.string());
            }
            throw FileError::failed(FileError::Kind::createFile, lockFile.string(), error);
        }
        const int created = ::open(lockFile.c_str(), lockOpenFlags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
        if (created >= 0) {
            return created;
        }
        if (errno != EEXIST) {
            throw FileError::failed(FileError::Kind::createFile, lockFile.string(), errno);
        }
        if (SymbolicLinks::isLink(lockFile)) {
            throw FileError::notRegularFile(lockFile.string());
        }
        // Another process has just created it: open that one.
    }
    throw FileError::failed(FileError::Kind::createFile, lockFile.string(), EEXIST);
}

} // namespace

FileLock FileLock::acquire(const std::filesystem::path& lockFile, const FileLockPatience& patience) {
    FileLock lock(openLockFile(lockFile));
    struct stat status {};
    if (::fstat(lock.descriptor_, &status) != 0) {
        throw FileError::failed(FileError::Kind::lock, lockFile.string(), errno);
    }
    if (!S_ISREG(status.st_mode)) {
        throw FileError::notRegularFile(lockFile.string());
    }
    // Never a blocking flock: it would wait for as long as the holder holds.
    const auto start = patience.now();
    while (::flock(lock.descriptor_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            throw FileError::failed(FileError::Kind::lock, lockFile.string(), errno);
        }
        const auto waited = patience.now() - start;
        if (waited >= patience.limit) {
            throw FileError::lockHeld(lockFile.string());
        }
        patience.pause(std::min(patience.interval, patience.limit - waited));
    }
    return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

// Closing the only descriptor of the open file releases its flock.
FileLock::~FileLock() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

} // namespace q7
