/*
 * Reads whole files for comparison and reports a path's permission bits.
 */
#pragma once

#include "core/base/Bytes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace q7::testing_support {

inline Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::filesystem::path& path) {
    const Bytes bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The permission bits of path (0777 at most).
inline unsigned permissions(const std::filesystem::path& path) {
    struct stat status {};
    // lstat examines a link itself, not its target. When it fails, the test fails and the zeroed
    // status yields 0.
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777u;
}

} // namespace q7::testing_support
