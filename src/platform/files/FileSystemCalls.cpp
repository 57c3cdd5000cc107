#include "platform/files/FileSystemCalls.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace q7 {
namespace {

int renameWithoutReplacingBySystem(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int synchronizeFolderBySystem(const std::filesystem::path& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return errno;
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

// Never sync(): that flushes every file system and can wait without end on a
// network mount that does not answer.
int synchronizeFileSystemBySystem(int descriptor) {
    return ::syncfs(descriptor) == 0 ? 0 : errno;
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
        .synchronizeFileSystem = synchronizeFileSystemBySystem,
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
