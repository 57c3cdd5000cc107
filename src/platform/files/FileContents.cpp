#include "platform/files/FileContents.hpp"

#include "platform/files/FileError.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace q7::FileContents {
namespace {

// Closes the descriptor when reading ends, however it ends.
class Descriptor final {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() { ::close(descriptor_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

} // namespace

std::optional<Bytes> readIfPresent(const std::filesystem::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw FileError::failed(FileError::Kind::open, path.string(), errno);
    }
    const Descriptor file(descriptor);
    Bytes contents;
    std::array<std::uint8_t, 64 * 1024> chunk{};
    for (;;) {
        const ssize_t count = ::read(file.get(), chunk.data(), chunk.size());
        if (count > 0) {
            contents.insert(contents.end(), chunk.begin(), chunk.begin() + count);
        } else if (count == 0) {
            return contents;
        } else if (errno != EINTR) {
            throw FileError::failed(FileError::Kind::read, path.string(), errno);
        }
    }
}

} // namespace q7::FileContents
