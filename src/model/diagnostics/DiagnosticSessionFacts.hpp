#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace q7 {

// What a diagnostic capture records about the running program and system.
struct DiagnosticSessionFacts {
    // The system's name and version and the kernel's.
    std::string os;
    std::int64_t processID = 0;
    // The source commit the program was built from; none when the build did
    // not know it (a build outside a checkout).
    std::optional<std::string> commit;
    // SHA-256 of the running executable, 64 lower-case hexadecimal digits;
    // none when it cannot be read.
    std::optional<std::string> binarySHA256;

    // The facts of this process, read now; the executable's digest is taken
    // once per process, for the running executable does not change.
    static DiagnosticSessionFacts current();
    // SHA-256 of the regular file at path, 64 lower-case hexadecimal digits,
    // read in blocks; none when it is no regular file, cannot be read or
    // holds more than maximumBytes.
    static std::optional<std::string> digestOfFile(const std::filesystem::path& path, std::uint64_t maximumBytes);
    // The commit as the build recorded it: empty when it was not known.
    static std::optional<std::string> commitOfBuild(std::string_view recorded);
};

} // namespace q7
