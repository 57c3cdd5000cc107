#pragma once

#include "core/base/Bytes.hpp"

#include <cstdint>
#include <filesystem>

namespace q7 {

// A new file that is only ever appended to, readable and writable by its
// owner only from the moment it exists. Each append is all or nothing: when
// the disk takes only part of it (full disk, file size limit), the file is cut
// back to its length before the append, so the file always ends on a whole
// record and its length matches what callers counted. Not thread-safe: the
// owner serialises calls.
class AppendFile final {
public:
    // Creates the file, which must not exist yet (a symbolic link in its place
    // is not followed). Throws FileError (createFile).
    static AppendFile createNew(std::filesystem::path path);

    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    // Closes the file if it is still open, ignoring a failure.
    ~AppendFile();

    // Sets the permissions to exactly 0600, whatever the umask took away.
    // Throws FileError (setPermissions).
    void setOwnerOnlyPermissions();
    // Writes bytes after everything appended so far. Throws FileError (write);
    // the file then holds what it held before.
    void append(ByteSpan bytes);
    // Forces what was appended onto the disk. Throws FileError (synchronize).
    void synchronize();
    // Releases the file; later calls do nothing. Throws FileError (close).
    void close();

    std::uint64_t length() const noexcept { return length_; }
    bool isOpen() const noexcept { return descriptor_ >= 0; }
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    AppendFile(std::filesystem::path path, int descriptor) noexcept;
    // Cuts the file back to length_; false when the system refused.
    bool truncateToLength() noexcept;

    std::filesystem::path path_;
    int descriptor_ = -1;
    std::uint64_t length_ = 0;
    // A failed append left bytes past length_ that could not be cut yet.
    bool hasTrailingBytes_ = false;
};

} // namespace q7
