#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q7 {

// What the program's arguments ask for: the offline health check, given by
// exactly "--offline-health-check", and files to open (made absolute by
// putting the current folder in front, so that another process can find
// them; "." and ".." are left as given). An argument that starts with "-"
// and is no known option is refused; after "--" every argument is a file.
// Arguments are the bytes the system gave, whatever their encoding.
struct CommandLine {
    bool offlineHealthCheck = false;
    std::vector<std::filesystem::path> files;
    // The first argument taken for an option that does not exist; the
    // program then starts nothing.
    std::optional<std::string> unknownOption;

    static constexpr std::string_view offlineHealthCheckArgument = "--offline-health-check";
    static constexpr std::string_view endOfOptions = "--";
    static constexpr std::string_view usage = "Usage: q7desk [--offline-health-check] [--] [FILE...]\n";
    // The exit status of a refused command line.
    static constexpr int usageExitStatus = 2;

    // arguments without the program name.
    static CommandLine parse(const std::vector<std::string>& arguments);

    // For standard error: the unknown option and the usage.
    std::string refusal() const;
};

// The arguments as Qt is to see them. Qt takes its own options (-reverse,
// -style, ...) out of the arguments it is given, before ours are read; it is
// given only those before "--", so that a file named after "--" is never
// taken for one of Qt's options. Qt works on a copy; remaining() is what it
// left of its part, then "--" and everything after it, as the system gave
// them.
class ToolkitArguments {
public:
    ToolkitArguments(int argc, char** argv);
    ToolkitArguments(const ToolkitArguments&) = delete;
    ToolkitArguments& operator=(const ToolkitArguments&) = delete;

    // For QApplication, which keeps both for its whole life.
    int& argc() noexcept { return argc_; }
    char** argv() noexcept { return arguments_.data(); }

    // Without the program name: for CommandLine::parse.
    std::vector<std::string> remaining() const;

private:
    std::vector<std::string> storage_;  // program name and the arguments before "--"
    std::vector<char*> arguments_;      // pointers into storage_, then a null
    int argc_ = 0;
    std::vector<std::string> fromEnd_;  // "--" and what follows
};

} // namespace q7
