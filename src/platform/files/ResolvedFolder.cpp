/*
 * Resolves only the folder part with canonical and puts the last name back on unchanged, so a link
 * there stays a link.
 */
#include "platform/files/ResolvedFolder.hpp"

#include <system_error>

namespace q7 {

std::filesystem::path inResolvedFolder(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..") {
        return path;
    }
    std::error_code error;
    const std::filesystem::path folder =
        std::filesystem::canonical(path.has_parent_path() ? path.parent_path() : ".", error);
    return error ? path : folder / name;
}

} // namespace q7
