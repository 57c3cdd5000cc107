#pragma once

#include "platform/files/FileError.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace q7 {

// Where moveAside put a file.
struct MovedAside {
    std::filesystem::path path;
    // Set when the file moved but its folder could not be synchronised
    // (FileError::Kind::synchronizeFolder, naming the file): it is at path
    // now, and may be back under its old name after a power cut.
    std::optional<FileError> synchronizeFailure;
};

// Renames file, in its folder, to "<name>.<tag>-<UTC time>", the time in the
// form 20261216T101500Z; when that name is taken, "-2", "-3" and so on are
// added. Never replaces another file, even one that appears meanwhile
// (PrivateFiles::moveWithoutReplacing). When file is a symbolic link, the link
// stays and the file at its end (SymbolicLinks::finalTarget) is renamed the
// same way in its own folder. The new name is made to reach the disk before
// this returns. Throws FileError (moveAside, or open for a link not followed)
// naming file when the file did not move.
MovedAside moveAside(const std::filesystem::path& file, std::string_view tag,
                     std::chrono::system_clock::time_point now);

} // namespace q7
