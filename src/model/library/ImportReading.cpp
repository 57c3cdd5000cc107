#include "model/state/AppModel.hpp"

#include "model/state/AppModelError.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

namespace q7 {

namespace {

constexpr std::int64_t readChunkBytes = 1'048'576;
constexpr std::int64_t minimumReadChunkBytes = 4'096;

[[noreturn]] void throwPOSIXError() { throw std::system_error(errno, std::generic_category()); }

class FileDescriptor final {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() { ::close(fd_); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

std::string resolvedPath(const std::filesystem::path& url) {
    const std::string& path = url.native();
    if (path.empty() || path.front() != '/') {
        throw AppModelError::of(AppModelError::Kind::invalidImportURL);
    }
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        throwPOSIXError();
    }
    return resolved.get();
}

} // namespace

Bytes AppModel::readBoundedRegularFile(const std::filesystem::path& url, std::int64_t maximumBytes) {
    const std::string path = resolvedPath(url);
    // Non-blocking, so that a FIFO or device opens at once and is refused by
    // the type test below instead of waiting for a writer; no link follows
    // here, so a link swapped in after the resolution is refused too.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        throwPOSIXError();
    }
    const FileDescriptor file(fd);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        throwPOSIXError();
    }
    if (!S_ISREG(status.st_mode)) {
        throw AppModelError::of(AppModelError::Kind::importRequiresRegularFile);
    }
    const std::int64_t size = std::max<std::int64_t>(status.st_size, 0);
    if (size > maximumBytes) {
        throw AppModelError::importFileTooLarge(size, maximumBytes);
    }

    // Reads straight into the result, in chunks sized by what the file said
    // it holds (plus the byte that shows it grew), so that a small file costs
    // no large buffer.
    Bytes data;
    data.reserve(static_cast<std::size_t>(size) + 1);
    std::int64_t total = 0;
    while (true) {
        // Never more than one byte past the limit, even if the file grew.
        const std::int64_t expected = std::max(size - total + 1, minimumReadChunkBytes);
        const std::int64_t wanted = std::min({maximumBytes - total + 1, readChunkBytes, expected});
        data.resize(static_cast<std::size_t>(total + wanted));
        const ssize_t count = ::read(file.get(), data.data() + total, static_cast<std::size_t>(wanted));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwPOSIXError();
        }
        total += count;
        data.resize(static_cast<std::size_t>(total));
        if (count == 0) {
            break;
        }
        if (total > maximumBytes) {
            throw AppModelError::importFileTooLarge(total, maximumBytes);
        }
    }
    return data;
}

} // namespace q7
