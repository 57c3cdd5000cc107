#pragma once

#include "core/project/Q7Project.hpp"
#include "core/project/Q7ProjectCodec.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The path rules of file lists: where a project's folder is, how an item's
// location is stored and how a stored path is read back without leaving the
// folder. Components are compared byte for byte, as the Linux kernel does.
namespace q7::Q7ProjectCodec {

// The folder that holds the project file, standardized. Throws
// invalidProjectFileURL unless the location is absolute.
std::filesystem::path projectDirectory(const std::filesystem::path& projectFileURL);

// "*" + the path relative to projectDirectory when the item lies strictly
// inside it (also with symbolic links resolved) and the relative text is safe;
// otherwise the absolute standardized path. Throws invalidItemFileURL or
// unsafePath for item itemIndex.
std::string storedPath(const std::filesystem::path& fileURL, const std::filesystem::path& projectDirectory,
                       std::int64_t itemIndex);

// storedPath, then the path-length and UTF-8 checks that a reader applies, so
// that a written list can always be read back.
std::string checkedStoredPath(const std::filesystem::path& fileURL, const std::filesystem::path& projectDirectory,
                              std::int64_t itemIndex, const Limits& limits);

// The items of the stored entries, in order. Throws unsafePath for the first
// entry that is empty, holds a NUL, is neither "*" + a safe relative path nor
// absolute, or leads outside the folder (also through symbolic links).
std::vector<Q7ProjectItem> resolve(const std::vector<StoredItem>& storedItems,
                                   const std::filesystem::path& projectDirectory);

// Non-empty, no leading "/" or "\", no "\" or NUL, no empty, "." or ".."
// piece between "/" and no drive-letter shape ("C:...") in its first piece.
bool isSafeRelativePath(std::string_view text);

// True when the candidate has more components than the base and begins with
// all of the base's; both are standardized first.
bool isStrictDescendant(const std::filesystem::path& candidate, const std::filesystem::path& base);

// The absolute path with "." and empty components removed and each ".."
// taking away the component before it.
std::filesystem::path standardized(const std::filesystem::path& absolutePath);

// The standardized path with every symbolic link that exists replaced by its
// target; components that do not exist are kept as they are. None when a
// link cannot be read, links nest too deeply or a component holds a NUL.
std::optional<std::filesystem::path> resolvingSymlinks(const std::filesystem::path& absolutePath);

} // namespace q7::Q7ProjectCodec
