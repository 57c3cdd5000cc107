#pragma once

#include <filesystem>
#include <string>

namespace q7 {

// The name of the folder at a path, for a person to read: the path's last
// component, trailing separators aside. A last component "." or ".." names no
// folder by itself, and after a link only the system knows which folder it
// is: the folder it resolves to gives its name then ("/" for the root), and a
// path it cannot resolve is given whole.
std::string folderName(const std::filesystem::path& folder);

} // namespace q7
