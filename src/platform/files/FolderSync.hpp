#pragma once

#include <filesystem>

namespace q7 {

// Makes the names in folder reach the disk, after a rename or a new file
// there, so that a file called saved is still there under its name after a
// power cut. An empty folder is the working folder. Throws FileError
// (synchronizeFolder) naming named, the file the user knows, whose name
// changed in folder.
void synchronizeFolder(const std::filesystem::path& folder, const std::filesystem::path& named);

} // namespace q7
