/*
 * Implements an append-only file created fresh, with owner-only permissions. Appends use pwrite at
 * the counted length rather than the file position, and length_ advances only once a whole append
 * has been written. A failed or partial write cuts the file back to length_, and if that cut
 * fails, hasTrailingBytes_ remembers it so a later append or close can retry. Moves hand the
 * descriptor over and leave the source closed.
 */
#include "midi/capture/AppendFile.hpp"

#include "platform/files/FileError.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

namespace q7 {
namespace {

constexpr mode_t ownerReadWrite = S_IRUSR | S_IWUSR;

} // namespace

AppendFile AppendFile::createNew(std::filesystem::path path) {
    // O_EXCL fails if the path exists, O_NOFOLLOW refuses a symbolic link, and the mode is further
    // narrowed by the umask.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ownerReadWrite);
    if (descriptor < 0) {
        throw FileError::failed(FileError::Kind::createFile, path.string(), errno);
    }
    return AppendFile(std::move(path), descriptor);
}

AppendFile::AppendFile(std::filesystem::path path, int descriptor) noexcept
    : path_(std::move(path)), descriptor_(descriptor) {}

// The source is left with descriptor -1, so its destructor and close do nothing.
AppendFile::AppendFile(AppendFile&& other) noexcept
    : path_(std::move(other.path_)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      length_(other.length_),
      hasTrailingBytes_(other.hasTrailingBytes_) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        // The descriptor held here is closed before it is replaced, and any error from that close
        // is ignored.
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        path_ = std::move(other.path_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        length_ = other.length_;
        hasTrailingBytes_ = other.hasTrailingBytes_;
    }
    return *this;
}

AppendFile::~AppendFile() {
    try {
        close();
    } catch (const FileError&) {
        // Nobody is left to tell.
    }
}

void AppendFile::setOwnerOnlyPermissions() {
    if (::fchmod(descriptor_, ownerReadWrite) != 0) {
        throw FileError::failed(FileError::Kind::setPermissions, path_.string(), errno);
    }
}

void AppendFile::append(ByteSpan bytes) {
    if (descriptor_ < 0) {
        throw FileError::failed(FileError::Kind::write, path_.string(), EBADF);
    }
    const auto largestOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    // length_ plus the new bytes must still fit an off_t offset. This is checked as a subtraction
    // so the test itself cannot overflow.
    if (bytes.size() > largestOffset - length_) {
        throw FileError::failed(FileError::Kind::write, path_.string(), EFBIG);
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        // Each retry writes at length_ plus what is already written, so a short write resumes
        // exactly where it stopped.
        const auto offset = static_cast<off_t>(length_ + written);
        const ssize_t result = ::pwrite(descriptor_, bytes.data() + written, bytes.size() - written, offset);
        if (result > 0) {
            written += static_cast<std::size_t>(result);
            continue;
        }
        if (result < 0 && errno == EINTR) {
            continue;
        }
        // A write that makes no progress means the disk is full.
        const int error = result < 0 ? errno : ENOSPC;
        // The trailing bytes are cut now if possible. If the cut fails, the flag stays set, and
        // the next successful append or close tries again.
        hasTrailingBytes_ = hasTrailingBytes_ || written > 0;
        if (hasTrailingBytes_ && truncateToLength()) {
            hasTrailingBytes_ = false;
        }
        throw FileError::failed(FileError::Kind::write, path_.string(), error);
    }
    // length_ grows only after every byte has been written.
    length_ += written;
    // Trailing bytes of an earlier failure lie past the new end only when they
    // were longer than this append.
    if (hasTrailingBytes_ && truncateToLength()) {
        hasTrailingBytes_ = false;
    }
}

void AppendFile::synchronize() {
    if (descriptor_ < 0 || ::fsync(descriptor_) != 0) {
        throw FileError::failed(FileError::Kind::synchronize, path_.string(), descriptor_ < 0 ? EBADF : errno);
    }
}

void AppendFile::close() {
    if (descriptor_ < 0) {
        return;
    }
    if (hasTrailingBytes_) {
        truncateToLength();
    }
    // The descriptor is released even when close reports an error.
    const int result = ::close(std::exchange(descriptor_, -1));
    // EINTR is not reported, because the descriptor has already been given up.
    if (result != 0 && errno != EINTR) {
        throw FileError::failed(FileError::Kind::close, path_.string(), errno);
    }
}

// The call is retried while it is interrupted, and it returns false for any other failure.
bool AppendFile::truncateToLength() noexcept {
    int result = 0;
    do {
        result = ::ftruncate(descriptor_, static_cast<off_t>(length_));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

} // namespace q7
