#pragma once

#include "core/base/Bytes.hpp"

#include <cstdint>
#include <filesystem>

namespace q7::FileContents {

// What reading a file found.
struct Read {
    enum class Kind {
        contents,       // bytes holds every byte of the file
        missing,        // nothing is there
        notRegularFile, // a folder, pipe, device or socket, itself or at the end of a link
        tooLarge,       // a regular file of more than the bytes asked for; nothing was kept
    };
    Kind kind = Kind::missing;
    Bytes bytes{};

    friend bool operator==(const Read&, const Read&) = default;
};

// Every byte of the regular file at path, when it holds at most maximumBytes.
// The file is opened without blocking and checked before it is read, so a
// pipe or a device is never waited on or read; at most maximumBytes + 1 bytes
// are read, however the file grows meanwhile. Throws FileError (open, read)
// for any other failure, such as a file the process may not read.
Read readRegularFile(const std::filesystem::path& path, std::uint64_t maximumBytes);

} // namespace q7::FileContents
