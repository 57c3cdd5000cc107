/*
 * Tests how UserDefaultsLocation::standardFile chooses the settings file. One overload takes an
 * environment lookup and a function giving the home folder from the user database, so each case
 * can be driven without touching the process. The other overload reads this process's real
 * environment.
 */
#include "platform/defaults/UserDefaultsLocation.hpp"

#include <gtest/gtest.h>

#include <map>

namespace q7 {
namespace {

// Only an absolute XDG_CONFIG_HOME is used, and a trailing slash adds no extra separator. An
// empty, relative or tilde value falls back to HOME/.config, and an empty or relative HOME falls
// back to the user database home. When no candidate is absolute, the result is nullopt.
TEST(UserDefaultsLocation, FollowsTheXDGRuleThenTheHomeFolder) {
    const struct {
        const char* name;
        std::map<std::string, std::string> environment;
        std::optional<std::string> userDatabaseHome;
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {"configuration home", {{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/ada"}}, "/db",
         "/x/cfg/q7desk/defaults.json"},
        {"configuration home with a final slash", {{"XDG_CONFIG_HOME", "/x/cfg/"}}, "/db",
         "/x/cfg/q7desk/defaults.json"},
        {"configuration home unset", {{"HOME", "/home/ada"}}, "/db", "/home/ada/.config/q7desk/defaults.json"},
        {"configuration home empty", {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/ada"}}, "/db",
         "/home/ada/.config/q7desk/defaults.json"},
        {"configuration home relative", {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/ada"}}, "/db",
         "/home/ada/.config/q7desk/defaults.json"},
        {"configuration home with a tilde", {{"XDG_CONFIG_HOME", "~/.cfg"}, {"HOME", "/home/ada"}}, "/db",
         "/home/ada/.config/q7desk/defaults.json"},
        {"home unset", {}, "/db/ada", "/db/ada/.config/q7desk/defaults.json"},
        {"home empty", {{"HOME", ""}}, "/db/ada", "/db/ada/.config/q7desk/defaults.json"},
        {"home relative", {{"HOME", "ada"}}, "/db/ada", "/db/ada/.config/q7desk/defaults.json"},
        {"no home anywhere", {}, std::nullopt, std::nullopt},
        {"only relative homes", {{"HOME", "ada"}}, "ada", std::nullopt},
    };
    for (const auto& c : cases) {
        // A name missing from the map gives nullopt, which is not the same as a name set to "".
        const auto variable = [&](const std::string& name) -> std::optional<std::string> {
            if (const auto found = c.environment.find(name); found != c.environment.end()) {
                return found->second;
            }
            return std::nullopt;
        };
        EXPECT_EQ(UserDefaultsLocation::standardFile(variable, [&] { return c.userDatabaseHome; }), c.expected)
            << c.name;
    }
}

// Runs against the real environment, so it checks only the shape of the result.
TEST(UserDefaultsLocation, ThisProcessHasAnAbsoluteSettingsFile) {
    const auto file = UserDefaultsLocation::standardFile();
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->is_absolute());
    EXPECT_EQ(file->filename(), "defaults.json");
    EXPECT_EQ(file->parent_path().filename(), "q7desk");
}

} // namespace
} // namespace q7
