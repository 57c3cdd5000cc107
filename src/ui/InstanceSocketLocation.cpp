#include "ui/InstanceSocketLocation.hpp"

#include "platform/ApplicationIdentifier.hpp"

#include <QByteArray>
#include <QFile>

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace q7::InstanceSocketLocation {

namespace {

static_assert(maximumSocketNameBytes == sizeof(sockaddr_un::sun_path) - 2);

std::optional<std::string> processVariable(const std::string& name) {
    if (const char* value = std::getenv(name.c_str())) {
        return std::string(value);
    }
    return std::nullopt;
}

// The runtime folder named by the variable, without the separators after it:
// lstat of "link/" or "link/." would follow the link it is meant to see. A
// folder named by ".." is the parent of wherever a link leads, which lstat
// cannot tell apart, and is not used.
std::optional<std::filesystem::path> runtimeFolder(const EnvironmentVariable& variable) {
    std::optional<std::string> folder = variable("XDG_RUNTIME_DIR");
    if (!folder) {
        return std::nullopt;
    }
    while (folder->size() > 1 && (folder->back() == '/' || folder->ends_with("/."))) {
        folder->pop_back();
    }
    const std::filesystem::path path(*folder);
    if (!path.is_absolute() || path.filename() == "..") {
        return std::nullopt;
    }
    return path;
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

// Whether Qt can listen and connect at this path: a longer name is refused,
// and bytes that are no text would reach the system as other bytes.
bool canNameSocket(const std::filesystem::path& socket) {
    const QByteArray bytes = QByteArray::fromStdString(socket.native());
    return static_cast<std::size_t>(bytes.size()) <= maximumSocketNameBytes &&
           QFile::encodeName(QFile::decodeName(bytes)) == bytes;
}

} // namespace

SocketPath socketPath(const EnvironmentVariable& variable, const std::filesystem::path& temporaryFolder) {
    // The runtime folder is meant to be the user's own with mode 0700; one
    // that is not (a folder others can write, where someone else may listen
    // at our name) is passed over for the checked temporary folder, and so
    // is one whose socket could not be named.
    if (const auto runtime = runtimeFolder(variable); runtime && isOwnClosedFolder(*runtime)) {
        if (std::filesystem::path socket = *runtime / applicationScoped(".instance"); canNameSocket(socket)) {
            return {std::move(socket), {}};
        }
    }
    const std::filesystem::path folder = temporaryFolder / applicationScoped("." + std::to_string(::geteuid()));
    std::filesystem::path socket = folder / "instance";
    if (!canNameSocket(socket)) {
        return {std::nullopt, "the instance socket " + socket.string() + " cannot be named: a local socket's name is "
                                  "text of at most " + std::to_string(maximumSocketNameBytes) +
                                  " bytes (a shorter TMPDIR gives it a place)"};
    }
    if (!isPrivateFolder(folder)) {
        return {std::nullopt, "no private folder for the instance socket (" + folder.string() +
                                  " must be a folder of this user's alone)"};
    }
    return {std::move(socket), {}};
}

SocketPath socketPath() {
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) {
        temporary = "/tmp";
    }
    return socketPath(processVariable, temporary);
}

} // namespace q7::InstanceSocketLocation
