#include "platform/files/FolderSync.hpp"

#include "platform/files/FileError.hpp"
#include "platform/files/FileSystemCalls.hpp"

namespace q7 {

void synchronizeFolder(const std::filesystem::path& folder, const std::filesystem::path& named) {
    const int error = FileSystemCalls::current().synchronizeFolder(folder.empty() ? "." : folder);
    if (error != 0) {
        throw FileError::failed(FileError::Kind::synchronizeFolder, named.string(), error);
    }
}

} // namespace q7
