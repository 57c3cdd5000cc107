#pragma once

#include <filesystem>

namespace q7 {

// An exclusive advisory lock (flock) on a lock file, held while the object
// lives. Holders of the same lock file take turns, whether they are other
// processes or other FileLocks of this process. The lock file itself is never
// removed: a process that removed it could let the next one lock a new file
// while the old one is still held.
class FileLock final {
public:
    // Waits until no one else holds the lock, then takes it. Creates the lock
    // file, permissions 0600, when it is missing. Only a regular file serves,
    // or a link to one; it is opened without blocking, so a pipe or device in
    // its place is refused at once, and a dangling link is refused without
    // creating the file it leads to. Throws FileError (createFile, lock,
    // notRegularFile).
    static FileLock acquire(const std::filesystem::path& lockFile);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Releases the lock.
    ~FileLock();

private:
    explicit FileLock(int descriptor) noexcept : descriptor_(descriptor) {}

    int descriptor_ = -1;
};

} // namespace q7
