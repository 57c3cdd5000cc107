#include "platform/files/SymbolicLinks.hpp"

#include "platform/files/FileError.hpp"
#include "platform/files/ResolvedFolder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace q7::SymbolicLinks {
namespace {

// As many links as the kernel follows in one path walk.
constexpr int maximumLinks = 40;

// The kernel's rule for following links in shared folders (the default
// fs.protected_symlinks): a link in a sticky folder that others may write to
// is followed only when it belongs to the follower or to the folder's owner,
// so that nobody can point another user's writes elsewhere from /tmp.
bool mayFollow(const std::filesystem::path& link, const struct stat& linkStatus) {
    if (linkStatus.st_uid == ::geteuid()) {
        return true;
    }
    const std::filesystem::path parent = link.has_parent_path() ? link.parent_path() : ".";
    struct stat folderStatus {};
    if (::stat(parent.c_str(), &folderStatus) != 0) {
        return false;
    }
    const bool shared = (folderStatus.st_mode & S_ISVTX) != 0 && (folderStatus.st_mode & S_IWOTH) != 0;
    return !shared || folderStatus.st_uid == linkStatus.st_uid;
}

} // namespace

bool isLink(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

std::filesystem::path finalTarget(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int links = 0; links <= maximumLinks; ++links) {
        struct stat status {};
        // The chain ends at what is no link, at nothing (a write creates it)
        // or at what cannot be looked at (the write itself then says why).
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            // The end of a chain of relative links reads as the user would
            // write it.
            return links == 0 ? current : inResolvedFolder(current);
        }
        if (links == maximumLinks) {
            break;
        }
        if (!mayFollow(current, status)) {
            throw FileError::failed(FileError::Kind::open, path.string(), EACCES);
        }
        std::error_code error;
        const std::filesystem::path contents = std::filesystem::read_symlink(current, error);
        if (error) {
            throw FileError::failed(FileError::Kind::open, path.string(), error.value());
        }
        // Not normalised: ".." after a link to a folder means that folder's
        // parent, as in the kernel's walk.
        current = contents.is_absolute() ? contents : current.parent_path() / contents;
    }
    throw FileError::failed(FileError::Kind::open, path.string(), ELOOP);
}

} // namespace q7::SymbolicLinks
