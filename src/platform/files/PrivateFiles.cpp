#include "platform/files/PrivateFiles.hpp"

#include "platform/files/FileError.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// Writes every byte, going on after short writes and interruptions.
int writeAll(int descriptor, ByteSpan bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t result = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (result > 0) {
            written += static_cast<std::size_t>(result);
        } else if (result == 0) {
            return ENOSPC;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

} // namespace

void createFolders(const std::filesystem::path& folder) {
    std::filesystem::path prefix;
    for (const std::filesystem::path& component : folder.lexically_normal()) {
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
    }
}

void createFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), S_IRWXU) != 0) {
        fail(FileError::Kind::createFolder, folder, errno);
    }
}

void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return;
    }
    const int error = errno;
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
    const std::filesystem::path temporaryPattern = path.parent_path() / ("." + path.filename().string() + ".XXXXXX");
    std::string temporary = temporaryPattern.string();
    // mkostemp creates the file exclusively, readable and writable by its owner only.
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        fail(FileError::Kind::createFile, temporaryPattern, errno);
    }
    const auto abandon = [&](FileError::Kind kind, int error) {
        ::close(descriptor);
        ::unlink(temporary.c_str());
        fail(kind, temporary, error);
    };
    if (::fchmod(descriptor, S_IRUSR | S_IWUSR) != 0) {
        abandon(FileError::Kind::setPermissions, errno);
    }
    if (const int error = writeAll(descriptor, bytes); error != 0) {
        abandon(FileError::Kind::write, error);
    }
    if (::fsync(descriptor) != 0) {
        abandon(FileError::Kind::synchronize, errno);
    }
    if (::close(descriptor) != 0 && errno != EINTR) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(FileError::Kind::close, temporary, error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(FileError::Kind::rename, path, error);
    }
}

} // namespace q7::PrivateFiles
