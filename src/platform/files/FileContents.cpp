/*
 * Reads a whole regular file into memory under a size cap. It opens the file without blocking,
 * then uses fstat on the open descriptor to refuse anything that is not a regular file or is
 * already over the cap. It then reads in chunks of up to 64 KiB until end of file, or until more
 * than maximumBytes have arrived. A missing file gives Kind::missing; any other failure to open or
 * read throws FileError.
 */
#include "platform/files/FileContents.hpp"

#include "platform/files/FileError.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace q7::FileContents {
namespace {

// Closes the descriptor when reading ends, however it ends.
class Descriptor final {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    // Closes without checking: a Descriptor is only built after a successful open.
    ~Descriptor() { ::close(descriptor_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

constexpr std::size_t chunkBytes = 64 * 1024;

} // namespace

Read readRegularFile(const std::filesystem::path& path, std::uint64_t maximumBytes) {
    // O_NONBLOCK: opening a pipe with no writer, or a device, returns at once.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT) {
            return {};
        }
        throw FileError::failed(FileError::Kind::open, path.string(), errno);
    }
    const Descriptor file(descriptor);
    struct stat status {};
    // fstat checks the file that was actually opened, even if the name now leads somewhere else.
    if (::fstat(file.get(), &status) != 0) {
        throw FileError::failed(FileError::Kind::read, path.string(), errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return {.kind = Read::Kind::notRegularFile};
    }
    // st_size is only a starting size; the loop below still guards against growth.
    if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > maximumBytes) {
        return {.kind = Read::Kind::tooLarge};
    }
    Read read{.kind = Read::Kind::contents};
    read.bytes.reserve(static_cast<std::size_t>(status.st_size));
    // One byte past the limit tells a file that grew too large from one that did not.
    const std::uint64_t wanted = maximumBytes + 1;
    for (;;) {
        // With maximumBytes 100, wanted is 101: the first read may fill 100 bytes, the next has
        // room for 1 and returns 0 at end of file; if the file grew, that 1 byte makes the size
        // 101, which is tooLarge.
        const std::uint64_t room = wanted - read.bytes.size();
        const std::size_t offset = read.bytes.size();
        read.bytes.resize(offset + static_cast<std::size_t>(std::min<std::uint64_t>(room, chunkBytes)));
        const ssize_t count = ::read(file.get(), read.bytes.data() + offset, read.bytes.size() - offset);
        if (count < 0) {
            // Drops the unread tail of the buffer before retrying or throwing.
            read.bytes.resize(offset);
            if (errno == EINTR) {
                continue;
            }
            throw FileError::failed(FileError::Kind::read, path.string(), errno);
        }
        // Trims the buffer to the bytes actually read.
        read.bytes.resize(offset + static_cast<std::size_t>(count));
        if (count == 0) {
            return read;
        }
        if (read.bytes.size() > maximumBytes) {
            return {.kind = Read::Kind::tooLarge};
        }
    }
}

} // namespace q7::FileContents
