#pragma once

#include "core/base/Bytes.hpp"

#include <filesystem>
#include <optional>

namespace q7::FileContents {

// Every byte of the file at path; none when nothing is there. Throws
// FileError (open, read) for any other failure, such as a file the process may
// not read or a folder in place of the file.
std::optional<Bytes> readIfPresent(const std::filesystem::path& path);

} // namespace q7::FileContents
