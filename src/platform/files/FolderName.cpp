/*
 * Gives a folder name for a person to read: the last non-empty component of the path as written,
 * or, when that is ".", ".." or missing, the last component of what realpath resolves.
 */
#include "platform/files/FolderName.hpp"

#include <cstdlib>
#include <memory>

namespace q7 {

std::string folderName(const std::filesystem::path& folder) {
    std::filesystem::path last;
    for (const std::filesystem::path& component : folder) {
        if (!component.empty()) {
            last = component; // the empty name after a trailing separator is none
        }
    }
    if (!last.empty() && last != "." && last != "..") {
        return last.string();
    }
    // realpath allocates its result with malloc, so free releases it; a path it cannot resolve is
    // returned whole.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
    if (!resolved) {
        return folder.string();
    }
    const std::filesystem::path name = std::filesystem::path(resolved.get()).filename();
    // The root resolves to "/", whose filename is empty, so the whole resolved path is returned.
    return name.empty() ? std::string(resolved.get()) : name.string();
}

} // namespace q7
