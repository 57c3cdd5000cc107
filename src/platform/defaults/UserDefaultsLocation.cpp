/*
 * Finds the per-user settings file by a fallback chain: XDG_CONFIG_HOME, then HOME plus .config,
 * then the password database's home folder. The overload with arguments takes both lookups as
 * functions. The overload without arguments passes getenv and getpwuid_r.
 */
#include "platform/defaults/UserDefaultsLocation.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace q7::UserDefaultsLocation {
namespace {

// Unset and relative folders both give none, so a relative value such as "cfg" falls through to
// the next source.
std::optional<std::filesystem::path> absolute(const std::optional<std::string>& folder) {
    if (folder && std::filesystem::path(*folder).is_absolute()) {
        return std::filesystem::path(*folder);
    }
    return std::nullopt;
}

std::optional<std::string> processVariable(const std::string& name) {
    if (const char* value = std::getenv(name.c_str())) {
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> processUserDatabaseHome() {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no size hint, and the buffer then uses 16384 bytes.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

} // namespace

std::optional<std::filesystem::path> standardFile(const EnvironmentVariable& variable,
                                                  const UserDatabaseHome& userDatabaseHome) {
    std::optional<std::filesystem::path> configuration = absolute(variable("XDG_CONFIG_HOME"));
    if (!configuration) {
        std::optional<std::filesystem::path> home = absolute(variable("HOME"));
        if (!home) {
            home = absolute(userDatabaseHome());
        }
        if (!home) {
            return std::nullopt;
        }
        // For example, HOME=/home/u with no usable XDG_CONFIG_HOME gives
        // /home/u/.config/q7desk/defaults.json.
        configuration = *home / ".config";
    }
    return *configuration / "q7desk" / "defaults.json";
}

std::optional<std::filesystem::path> standardFile() {
    return standardFile(processVariable, processUserDatabaseHome);
}

} // namespace q7::UserDefaultsLocation
