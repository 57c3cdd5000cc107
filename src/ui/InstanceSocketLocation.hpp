#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace q7::InstanceSocketLocation {

// The value of one environment variable; none when it is unset.
using EnvironmentVariable = std::function<std::optional<std::string>(const std::string& name)>;

// Where the instance socket lies: in a folder where only this user can create
// names, so that nobody else can take the name first or listen in our place.
// $XDG_RUNTIME_DIR/org.q7desk.Q7Desk.instance when the variable is absolute
// and names a folder (not a link) owned by this user with mode 0700; else
// <temporaryFolder>/org.q7desk.Q7Desk.<uid>/instance, that folder created
// with mode 0700 when missing and taken only when it is a folder (not a link)
// owned by this user with mode 0700. None when no such place can be had.
std::optional<std::filesystem::path> socketPath(const EnvironmentVariable& variable,
                                                const std::filesystem::path& temporaryFolder);

// The same for this process: its own environment and temporary folder.
std::optional<std::filesystem::path> socketPath();

} // namespace q7::InstanceSocketLocation
