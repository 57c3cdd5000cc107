#include "platform/files/PrivateFiles.hpp"

#include "platform/files/AtomicFileWrite.hpp"
#include "platform/files/FileError.hpp"
#include "platform/files/FileSystemCalls.hpp"
#include "platform/files/FolderSync.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace q7::PrivateFiles {
namespace {

bool isFolder(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

[[noreturn]] void fail(FileError::Kind kind, const std::filesystem::path& path, int error) {
    throw FileError::failed(kind, path.string(), error);
}

} // namespace

// The path is walked as given: "." and ".." are left for the system, which
// takes ".." after a link to a folder to the parent of the link's target.
void createFolders(const std::filesystem::path& folder) {
    std::filesystem::path prefix;
    for (const std::filesystem::path& component : folder) {
        if (component.empty()) {
            continue; // the empty name after a trailing separator
        }
        prefix /= component;
        if (isFolder(prefix)) {
            continue;
        }
        if (::mkdir(prefix.c_str(), S_IRWXU) != 0) {
            const int error = errno;
            // Someone else may have made it in the meantime.
            if (error == EEXIST && isFolder(prefix)) {
                continue;
            }
            fail(FileError::Kind::createFolder, prefix, error == EEXIST ? ENOTDIR : error);
        }
        // So that the files later written in it are not lost with its name.
        synchronizeFolder(prefix.parent_path(), prefix, prefix);
    }
}

void createFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), S_IRWXU) != 0) {
        fail(FileError::Kind::createFolder, folder, errno);
    }
}

void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int error = FileSystemCalls::current().renameWithoutReplacing(from, to);
    if (error == 0) {
        return;
    }
    if (error != EINVAL && error != ENOSYS) {
        fail(FileError::Kind::rename, to, error);
    }
    // A file system without the flag: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        fail(FileError::Kind::rename, to, errno);
    }
    if (::unlink(from.c_str()) != 0) {
        const int unlinkError = errno;
        ::unlink(to.c_str());
        fail(FileError::Kind::rename, to, unlinkError);
    }
}

void writeAtomically(const std::filesystem::path& path, ByteSpan bytes) {
    writeFileAtomically(path, bytes, FileAccess::ownerOnly);
}

} // namespace q7::PrivateFiles
