#pragma once

#include <QStringList>

#include <filesystem>
#include <vector>

namespace q7 {

// What the program's arguments ask for: the offline health check, given by
// exactly "--offline-health-check", and files to open, which every other
// argument is (made absolute, so that another process can find them).
struct CommandLine {
    bool offlineHealthCheck = false;
    std::vector<std::filesystem::path> files;

    static constexpr const char* offlineHealthCheckArgument = "--offline-health-check";

    // arguments without the program name.
    static CommandLine parse(const QStringList& arguments);
};

} // namespace q7
