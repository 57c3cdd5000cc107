#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace q7 {

// Renames file, in its folder, to "<name>.<tag>-<UTC time>", the time in the
// form 20261216T101500Z; when that name is taken, "-2", "-3" and so on are
// added. Never replaces another file, even one that appears meanwhile
// (PrivateFiles::moveWithoutReplacing). When file is a symbolic link, the link
// stays and the file at its end (SymbolicLinks::finalTarget) is renamed the
// same way in its own folder. The new name reaches the disk before this
// returns. Returns the new path. Throws FileError (moveAside, open for a link
// not followed, or synchronizeFolder once the file has moved) naming file.
std::filesystem::path moveAside(const std::filesystem::path& file, std::string_view tag,
                                std::chrono::system_clock::time_point now);

} // namespace q7
