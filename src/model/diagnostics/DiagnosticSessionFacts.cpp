/*
 * Gathers the facts a diagnostic capture records: a system description built from /etc/os-release
 * and uname, the process ID, the build commit and a SHA-256 of /proc/self/exe. current() reads
 * these anew on each call, except the executable digest, which a function-local static computes on
 * first use and keeps for the process. digestOfFile turns a thrown read error, or any read result
 * other than contents, into an empty optional instead of passing it on.
 */
#include "model/diagnostics/DiagnosticSessionFacts.hpp"

#include "core/base/SHA256.hpp"
#include "platform/files/FileContents.hpp"

#include "Q7BuildCommit.hpp"

#include <fmt/format.h>

#include <exception>
#include <fstream>
#include <map>
#include <sys/utsname.h>
#include <unistd.h>

namespace q7 {

namespace {

// KEY=value lines of /etc/os-release, quotes removed.
std::map<std::string, std::string> osRelease() {
    std::map<std::string, std::string> values;
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);) {
        const std::size_t equals = line.find('=');
        // Lines without '=' and comment lines are skipped. A later duplicate key overwrites the
        // earlier one in the map.
        if (equals == std::string::npos || line.starts_with('#')) {
            continue;
        }
        std::string value = line.substr(equals + 1);
        // Quotes are stripped only when both ends carry the same quote, so "Debian" becomes
        // Debian, while a value opened with ' and closed with " stays as it is.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        values[line.substr(0, equals)] = value;
    }
    return values;
}

std::string operatingSystem() {
    const auto release = osRelease();
    std::string system = "Linux";
    // PRETTY_NAME wins. Failing that, NAME is used, with a space and VERSION if present. With
    // neither, the text stays "Linux".
    if (const auto pretty = release.find("PRETTY_NAME"); pretty != release.end()) {
        system = pretty->second;
    } else if (const auto name = release.find("NAME"); name != release.end()) {
        const auto version = release.find("VERSION");
        system = name->second + (version != release.end() ? " " + version->second : "");
    }
    utsname kernel{};
    // If uname fails, the kernel suffix is left off and only the release text remains.
    if (::uname(&kernel) == 0) {
        system += fmt::format("; {} {} {}", kernel.sysname, kernel.release, kernel.machine);
    }
    return system;
}

// Larger executables are not digested: the capture leaves the key out.
constexpr std::uint64_t maximumExecutableBytes = 1ULL << 30;

} // namespace

std::optional<std::string> DiagnosticSessionFacts::digestOfFile(const std::filesystem::path& path,
                                                                std::uint64_t maximumBytes) {
    FileContents::Read read;
    try {
        read = FileContents::readRegularFile(path, maximumBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (read.kind != FileContents::Read::Kind::contents) {
        return std::nullopt;
    }
    std::string hex;
    hex.reserve(64);
    // Each of the 32 digest bytes becomes two lower-case hex digits, which gives the 64 characters
    // reserved above.
    for (const std::uint8_t byte : sha256({read.bytes})) {
        hex += fmt::format("{:02x}", byte);
    }
    return hex;
}

namespace {

// Read on the first capture of the process and kept.
const std::optional<std::string>& executableDigest() {
    // The static is initialised once, even under concurrent first calls. A failed read therefore
    // stays empty for the rest of the process.
    static const std::optional<std::string> digest =
        DiagnosticSessionFacts::digestOfFile("/proc/self/exe", maximumExecutableBytes);
    return digest;
}

} // namespace

std::optional<std::string> DiagnosticSessionFacts::commitOfBuild(std::string_view recorded) {
    return recorded.empty() ? std::nullopt : std::optional<std::string>(recorded);
}

DiagnosticSessionFacts DiagnosticSessionFacts::current() {
    return {.os = operatingSystem(),
            .processID = static_cast<std::int64_t>(::getpid()),
            .commit = commitOfBuild(Q7_BUILD_COMMIT),
            .binarySHA256 = executableDigest()};
}

} // namespace q7
