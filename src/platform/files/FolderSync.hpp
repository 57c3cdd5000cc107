#pragma once

#include <filesystem>

namespace q7 {

// Makes the names in folder reach the disk, after changed, a file or folder
// in it, got its name there, so that a file called saved is still there under
// its name after a power cut. An empty folder is the working folder.
//
// A folder that may be written but not read (a drop box, mode 0733) cannot be
// opened to be synchronised; the whole file system that holds it is then made
// to reach the disk (syncfs) through changed itself, which is on that file
// system wherever the folder is: through changedDescriptor, an open
// descriptor of changed, when the caller has one (-1 when not), else through
// one opened on changed.
//
// Throws FileError (synchronizeFolder) naming named, the file the user knows,
// whose name changed in folder.
void synchronizeFolder(const std::filesystem::path& folder, const std::filesystem::path& named,
                       const std::filesystem::path& changed, int changedDescriptor = -1);

} // namespace q7
