#include "platform/files/FileLock.hpp"

#include "platform/files/FileError.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace q7 {

FileLock FileLock::acquire(const std::filesystem::path& lockFile) {
    // Reading is all a lock needs, so a lock file in a read-only folder still works.
    const int descriptor = ::open(lockFile.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0) {
        throw FileError::failed(FileError::Kind::createFile, lockFile.string(), errno);
    }
    FileLock lock(descriptor);
    while (::flock(descriptor, LOCK_EX) != 0) {
        if (errno != EINTR) {
            throw FileError::failed(FileError::Kind::lock, lockFile.string(), errno);
        }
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
