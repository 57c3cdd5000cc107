#pragma once

#include "core/base/Bytes.hpp"

#include <filesystem>

// Folders and files that only their owner may read, with those permissions
// from the moment they exist: nothing is created open to others and
// restricted afterwards.
namespace q7::PrivateFiles {

// Creates folder and every missing folder above it with permissions 0700;
// folders that exist already are left as they are. Each new folder's name
// reaches the disk before anything is made in it. Throws FileError
// (createFolder, synchronizeFolder) naming the folder that could not be made.
void createFolders(const std::filesystem::path& folder);

// Creates exactly folder, whose parent must exist, with permissions 0700.
// Fails when anything exists there already. Throws FileError (createFolder).
void createFolder(const std::filesystem::path& folder);

// Replaces path with exactly bytes, permissions 0600, atomically: the bytes go
// to a new temporary file beside it, reach the disk, and the file is then
// renamed over path. On failure the temporary file is removed and path is
// untouched. Throws FileError. A symbolic link at path stays, and the file it
// leads to is replaced, keeping its own permissions. (writeFileAtomically
// with FileAccess::ownerOnly.)
void writeAtomically(const std::filesystem::path& path, ByteSpan bytes);

// Moves the file at from to to on the same file system and never replaces
// anything: when to exists the move fails with EEXIST and nothing changes.
// Where the file system has no RENAME_NOREPLACE (renameat2 answers EINVAL, as
// on NFS), a hard link made at to and the removal of from do the same.
// Throws FileError (rename) naming to. The caller synchronises to's folder
// (synchronizeFolder) once it has noted the move.
void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace q7::PrivateFiles
