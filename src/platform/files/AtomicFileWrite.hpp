#pragma once

#include "core/base/Bytes.hpp"

#include <filesystem>

namespace q7 {

// Who may read a file that writeFileAtomically writes.
enum class FileAccess {
    // Exactly 0600, whatever the umask or the file replaced: the program's own
    // files (settings, diagnostic captures). A file reached through a link
    // keeps its own permissions.
    ownerOnly,
    // The permissions of the file replaced, or 0666 less the umask for a new
    // file: the user's documents.
    usual,
};

// Replaces path with exactly bytes, atomically: the bytes go to a new
// temporary file beside it, reach the disk, the file is then renamed over
// path, and the folder's new name reaches the disk too. The temporary file is
// created with the finished file's permissions or narrower ones, so nobody
// can open it who could not open the finished file. Its name does not depend
// on path's, so every name the folder accepts can be written. On failure the
// temporary file is removed and path is untouched, except when only the
// folder could not be synchronised (FileError synchronizeFolder): path then
// holds bytes, which a power cut could still undo. Throws FileError naming
// path.
//
// When path is a symbolic link, the link stays and the file at the end of it
// is replaced the same way, beside itself, keeping its permissions whatever
// the access (a dangling link's file is created with the access's
// permissions); SymbolicLinks::finalTarget says which links are followed.
void writeFileAtomically(const std::filesystem::path& path, ByteSpan bytes, FileAccess access);

} // namespace q7
