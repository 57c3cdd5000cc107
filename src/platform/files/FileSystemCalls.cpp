#include "platform/files/FileSystemCalls.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace q7 {
namespace {

int renameWithoutReplacingBySystem(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

// A folder that may be written but not read (a drop box, mode 0733) cannot
// be opened to be synchronised. Flushing the file system that holds it covers
// its names; syncfs needs a descriptor it may read (it refuses an O_PATH one),
// so it is given the folder above, when that is on the same file system.
// Never sync(): that flushes every file system and can wait without end on a
// network mount that does not answer.
int synchronizeFileSystemOf(const std::filesystem::path& folder) {
    struct stat folderStatus {};
    if (::stat(folder.c_str(), &folderStatus) != 0) {
        return errno;
    }
    const int above = ::open((folder / "..").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (above < 0) {
        // Nothing there may be read: the file's own data was synchronised
        // before the rename, and only its new name is left to chance.
        return 0;
    }
    struct stat aboveStatus {};
    int error = 0;
    if (::fstat(above, &aboveStatus) == 0 && aboveStatus.st_dev == folderStatus.st_dev && ::syncfs(above) != 0) {
        error = errno;
    }
    // A folder on a file system of its own (a mount point) is left as above.
    ::close(above);
    return error;
}

int synchronizeFolderBySystem(const std::filesystem::path& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return errno == EACCES ? synchronizeFileSystemOf(folder) : errno;
    }
    int error = 0;
    while (::fsync(descriptor) != 0) {
        if (errno != EINTR) {
            // EINVAL: a file system that cannot synchronise a folder at all;
            // there is nothing more to do.
            error = errno == EINVAL ? 0 : errno;
            break;
        }
    }
    ::close(descriptor);
    return error;
}

std::mutex& callsMutex() {
    static std::mutex mutex;
    return mutex;
}

FileSystemCalls& installedCalls() {
    static FileSystemCalls calls = FileSystemCalls::system();
    return calls;
}

} // namespace

FileSystemCalls FileSystemCalls::system() {
    return {
        .renameWithoutReplacing = renameWithoutReplacingBySystem,
        .synchronizeFolder = synchronizeFolderBySystem,
        .temporaryFileCreated = [](const std::filesystem::path&, int) {},
    };
}

FileSystemCalls FileSystemCalls::current() {
    const std::lock_guard lock(callsMutex());
    return installedCalls();
}

ReplacedFileSystemCalls::ReplacedFileSystemCalls(FileSystemCalls calls) {
    const std::lock_guard lock(callsMutex());
    previous_ = std::exchange(installedCalls(), std::move(calls));
}

ReplacedFileSystemCalls::~ReplacedFileSystemCalls() {
    const std::lock_guard lock(callsMutex());
    installedCalls() = std::move(previous_);
}

} // namespace q7
