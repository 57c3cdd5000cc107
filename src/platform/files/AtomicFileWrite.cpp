#include "platform/files/AtomicFileWrite.hpp"

#include "platform/UUID.hpp"
#include "platform/files/FileError.hpp"
#include "platform/files/FileSystemCalls.hpp"
#include "platform/files/FolderSync.hpp"
#include "platform/files/SymbolicLinks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace q7 {
namespace {

constexpr mode_t ownerReadWrite = S_IRUSR | S_IWUSR;
constexpr mode_t everyoneReadWrite = ownerReadWrite | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
constexpr int creationAttempts = 16;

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

// The permission bits of the regular file at path, if there is one. Set-id
// and sticky bits are not carried over to a replacement.
std::optional<mode_t> replacedPermissions(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return status.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
}

// Who may read the file written, as its permission bits.
struct Permissions {
    // The bits the temporary file is created with, less the umask: never more
    // than the finished file will have.
    mode_t created;
    // The bits set once it is created, when the umask may have taken some of
    // them away; none keeps those it was created with.
    std::optional<mode_t> exact;
};

Permissions permissionsFor(FileAccess access, const std::optional<mode_t>& replaced, bool throughLink) {
    if (replaced && (access == FileAccess::usual || throughLink)) {
        return {*replaced, replaced};
    }
    if (access == FileAccess::ownerOnly) {
        return {ownerReadWrite, ownerReadWrite};
    }
    return {everyoneReadWrite, std::nullopt};
}

// Closes its descriptor when it goes; -1 is none.
struct OwnedDescriptor {
    explicit OwnedDescriptor(int owned) : descriptor(owned) {}
    ~OwnedDescriptor() {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

    const int descriptor;
};

struct TemporaryFile {
    int descriptor;
    std::filesystem::path path;
};

// A new file beside target, created exclusively under a name of fixed length,
// with mode less the umask, as for any new file. A failure names requested,
// the path the user asked for, and says when it was to replace a file.
TemporaryFile createTemporaryBeside(const std::filesystem::path& target, mode_t mode,
                                    const std::filesystem::path& requested, bool replacing) {
    const std::filesystem::path folder = target.parent_path();
    int error = EEXIST;
    for (int attempt = 0; attempt < creationAttempts && error == EEXIST; ++attempt) {
        std::filesystem::path temporary = folder / (".q7desk-" + UUID::random().text() + ".tmp");
        const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (descriptor >= 0) {
            FileSystemCalls::current().temporaryFileCreated(temporary, descriptor);
            return {descriptor, std::move(temporary)};
        }
        error = errno;
    }
    // Named after the file the user asked for: the temporary name means nothing to them.
    fail(replacing ? FileError::Kind::createReplacement : FileError::Kind::createFile, requested, error);
}

} // namespace

void writeFileAtomically(const std::filesystem::path& path, ByteSpan bytes, FileAccess access) {
    // A link stays a link: the file it leads to is replaced, beside itself,
    // and keeps its permissions, since the user chose that file for them.
    const std::filesystem::path target = SymbolicLinks::finalTarget(path);
    const bool throughLink = target != path;
    const std::optional<mode_t> replaced = replacedPermissions(target);
    const Permissions permissions = permissionsFor(access, replaced, throughLink);
    const TemporaryFile temporary = createTemporaryBeside(target, permissions.created, path, replaced.has_value());
    // Every failure names the file the user asked for: the temporary name
    // means nothing to them, and the temporary file is gone by then.
    const auto abandon = [&](FileError::Kind kind, int error) {
        ::close(temporary.descriptor);
        ::unlink(temporary.path.c_str());
        fail(kind, path, error);
    };
    if (permissions.exact && ::fchmod(temporary.descriptor, *permissions.exact) != 0) {
        abandon(FileError::Kind::setPermissions, errno);
    }
    if (const int error = writeAll(temporary.descriptor, bytes); error != 0) {
        abandon(FileError::Kind::write, error);
    }
    if (::fsync(temporary.descriptor) != 0) {
        abandon(FileError::Kind::synchronize, errno);
    }
    // Kept open past the rename: when the folder cannot be opened to be
    // synchronised, the file system is flushed through the file itself. The
    // close below still reports what closing the file reports.
    const OwnedDescriptor kept(::fcntl(temporary.descriptor, F_DUPFD_CLOEXEC, 0));
    if (::close(temporary.descriptor) != 0 && errno != EINTR) {
        const int error = errno;
        ::unlink(temporary.path.c_str());
        fail(FileError::Kind::close, path, error);
    }
    if (::rename(temporary.path.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.path.c_str());
        fail(FileError::Kind::rename, path, error);
    }
    synchronizeFolder(target.parent_path(), path, target, kept.descriptor);
}

} // namespace q7
