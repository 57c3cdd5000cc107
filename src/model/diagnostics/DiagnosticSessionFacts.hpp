#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace q7 {

// What a diagnostic capture records about the running program and system.
struct DiagnosticSessionFacts {
    // The system's name and version and the kernel's.
    std::string os;
    std::int64_t processID = 0;
    std::string applicationVersion;
    // The source commit the program was built from; "unknown" outside a checkout.
    std::optional<std::string> commit;
    // SHA-256 of the running executable, 64 lower-case hexadecimal digits;
    // none when it cannot be read.
    std::optional<std::string> binarySHA256;

    // The facts of this process, read now.
    static DiagnosticSessionFacts current();
};

} // namespace q7
