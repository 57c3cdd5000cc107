#include "platform/files/FolderSync.hpp"

#include "platform/files/FileError.hpp"
#include "platform/files/FileSystemCalls.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace q7 {
namespace {

// syncfs needs a descriptor opened for reading or writing (it refuses an
// O_PATH one): whoever made changed may do one or the other. Returns the
// descriptor, or minus the error number.
int openForFileSystemSync(const std::filesystem::path& changed) {
    constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int descriptor = ::open(changed.c_str(), O_RDONLY | flags);
    if (descriptor < 0 && errno == EACCES) {
        descriptor = ::open(changed.c_str(), O_WRONLY | flags);
    }
    return descriptor >= 0 ? descriptor : -errno;
}

int synchronizeFileSystemOf(const std::filesystem::path& changed, int changedDescriptor) {
    const FileSystemCalls calls = FileSystemCalls::current();
    if (changedDescriptor >= 0) {
        return calls.synchronizeFileSystem(changedDescriptor);
    }
    const int opened = openForFileSystemSync(changed);
    if (opened < 0) {
        return -opened;
    }
    const int error = calls.synchronizeFileSystem(opened);
    ::close(opened);
    return error;
}

} // namespace

void synchronizeFolder(const std::filesystem::path& folder, const std::filesystem::path& named,
                       const std::filesystem::path& changed, int changedDescriptor) {
    int error = FileSystemCalls::current().synchronizeFolder(folder.empty() ? "." : folder);
    if (error == EACCES) {
        error = synchronizeFileSystemOf(changed, changedDescriptor);
    }
    if (error != 0) {
        throw FileError::failed(FileError::Kind::synchronizeFolder, named.string(), error);
    }
}

} // namespace q7
