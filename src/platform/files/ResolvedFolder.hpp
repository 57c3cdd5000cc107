#pragma once

#include <filesystem>

namespace q7 {

// The path with its folder named as the system resolves it: every link and
// every "." or ".." before the last component followed, so that a ".." after
// a link means the parent of the link's target, as it does when the file is
// opened. The last component is kept as it is (a link there stays a link).
// A path whose folder cannot be resolved (gone, or not a folder), or whose
// last component is empty, "." or "..", is given back unchanged.
std::filesystem::path inResolvedFolder(const std::filesystem::path& path);

} // namespace q7
