#include "ui/InstanceSocketLocation.hpp"

#include "platform/ApplicationIdentifier.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace q7::InstanceSocketLocation {

namespace {

std::optional<std::string> processVariable(const std::string& name) {
    if (const char* value = std::getenv(name.c_str())) {
        return std::string(value);
    }
    return std::nullopt;
}

// A folder taken only when it is this user's own, closed to everyone else
// (mode 0700), and no link that someone else could point elsewhere.
bool isOwnClosedFolder(const std::filesystem::path& folder) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        return false;
    }
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 07777) == S_IRWXU;
}

// The same, the folder created first if missing.
bool isPrivateFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        return false;
    }
    return isOwnClosedFolder(folder);
}

} // namespace

std::optional<std::filesystem::path> socketPath(const EnvironmentVariable& variable,
                                                const std::filesystem::path& temporaryFolder) {
    // The runtime folder is meant to be the user's own with mode 0700; one
    // that is not (a folder others can write, where someone else may listen
    // at our name) is passed over for the checked temporary folder.
    if (const auto runtime = variable("XDG_RUNTIME_DIR");
        runtime && std::filesystem::path(*runtime).is_absolute() && isOwnClosedFolder(*runtime)) {
        return std::filesystem::path(*runtime) / applicationScoped(".instance");
    }
    const std::filesystem::path folder = temporaryFolder / applicationScoped("." + std::to_string(::geteuid()));
    if (!isPrivateFolder(folder)) {
        return std::nullopt;
    }
    return folder / "instance";
}

std::optional<std::filesystem::path> socketPath() {
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) {
        temporary = "/tmp";
    }
    return socketPath(processVariable, temporary);
}

} // namespace q7::InstanceSocketLocation
