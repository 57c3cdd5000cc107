#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace q7::UserDefaultsLocation {

// The value of one environment variable; none when it is unset.
using EnvironmentVariable = std::function<std::optional<std::string>(const std::string& name)>;
// The home folder that the user database gives for this process's user, if any.
using UserDatabaseHome = std::function<std::optional<std::string>()>;

// The settings file, by the XDG base directory rule:
// $XDG_CONFIG_HOME/q7desk/defaults.json, or <home>/.config/q7desk/defaults.json
// when XDG_CONFIG_HOME is unset, empty or not absolute. <home> is $HOME when it
// is absolute, else the user database's home; none when neither is absolute.
std::optional<std::filesystem::path> standardFile(const EnvironmentVariable& variable,
                                                  const UserDatabaseHome& userDatabaseHome);

// The same for this process: its own environment and user database entry.
std::optional<std::filesystem::path> standardFile();

} // namespace q7::UserDefaultsLocation
