#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace q7 {

// How long FileLock::acquire waits for a lock that someone else holds: it
// tries again after each interval until limit has passed, then gives up. The
// holder may be a stopped program or a network folder that does not answer,
// and the caller may be the thread that draws the window, so the wait is
// short. The clock and the pause are injected, so that tests never wait.
struct FileLockPatience {
    using Duration = std::chrono::steady_clock::duration;

    Duration limit = std::chrono::milliseconds(500);
    Duration interval = std::chrono::milliseconds(5);
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    std::function<void(Duration)> pause = [](Duration duration) { std::this_thread::sleep_for(duration); };
};

// An exclusive advisory lock (flock) on a lock file, held while the object
// lives. Holders of the same lock file take turns, whether they are other
// processes or other FileLocks of this process. The lock file itself is never
// removed: a process that removed it could let the next one lock a new file
// while the old one is still held.
class FileLock final {
public:
    // Takes the lock once no one else holds it, waiting no longer than
    // patience allows. Creates the lock file, permissions 0600, when it is
    // missing. Only a regular file serves, or a link to one; it is opened
    // without blocking, so a pipe or device in its place is refused at once,
    // and a dangling link is refused without creating the file it leads to.
    // Throws FileError (createFile, lock, notRegularFile, lockHeld).
    static FileLock acquire(const std::filesystem::path& lockFile, const FileLockPatience& patience = {});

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
