#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace q7::InstanceSocketLocation {

// The value of one environment variable; none when it is unset.
using EnvironmentVariable = std::function<std::optional<std::string>(const std::string& name)>;

// The longest socket name, in bytes, that a local socket takes: the system's
// 108 less the two null bytes Qt keeps room for.
inline constexpr std::size_t maximumSocketNameBytes = 106;

// Where the instance socket lies, or why it lies nowhere.
struct SocketPath {
    std::optional<std::filesystem::path> path;
    // When there is no path: why, for standard error.
    std::string problem;
};

// Where the instance socket lies: in a folder where only this user can create
// names, so that nobody else can take the name first or listen in our place.
// $XDG_RUNTIME_DIR/org.q7desk.Q7Desk.instance when the variable is absolute
// and names a folder (not a link, trailing separators aside) owned by this
// user with mode 0700; else <temporaryFolder>/org.q7desk.Q7Desk.<uid>/instance,
// that folder created with mode 0700 when missing and taken only when it is a
// folder (not a link) owned by this user with mode 0700. Either is taken only
// when the socket's path can name a local socket: at most
// maximumSocketNameBytes bytes, and text (Qt names sockets by text). None when
// no such place can be had.
SocketPath socketPath(const EnvironmentVariable& variable, const std::filesystem::path& temporaryFolder);

// The same for this process: its own environment and temporary folder.
SocketPath socketPath();

} // namespace q7::InstanceSocketLocation
