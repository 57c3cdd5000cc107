#pragma once

#include "core/base/Bytes.hpp"
#include "midi/capture/MIDIDiagnosticFields.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace q7::capture_test {

// A new empty folder under the test's temporary folder, removed with everything in it.
class TemporaryFolder final {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::path(::testing::TempDir()) / "q7capture-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed for " << pattern;
        }
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // The names of the entries directly inside, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

inline Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::filesystem::path& path) {
    const Bytes bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Every line of a JSON-lines file, parsed; a file must end with a line feed.
inline std::vector<nlohmann::json> readTrace(const std::filesystem::path& path) {
    const std::string text = readText(path);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the trace ends inside a line";
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

inline std::vector<std::string> eventNames(const std::vector<nlohmann::json>& lines) {
    std::vector<std::string> names;
    for (const nlohmann::json& line : lines) {
        names.push_back(line.at("event").get<std::string>());
    }
    return names;
}

// The members of a trace line other than the four every line has.
inline MIDIDiagnosticFields fieldsOf(const nlohmann::json& line) {
    MIDIDiagnosticFields fields;
    for (const auto& [key, value] : line.items()) {
        if (key != "schemaVersion" && key != "wallClock" && key != "monotonicNanoseconds" && key != "event") {
            fields[key] = value.get<std::string>();
        }
    }
    return fields;
}

// The permission bits of path (0777 at most).
inline unsigned permissions(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777u;
}

// Lets this process write no file past limit bytes while it lives: the write
// that crosses the limit is cut short and the next one fails with EFBIG, as on
// a disk that fills up. Works for root too.
class FileSizeLimit final {
public:
    explicit FileSizeLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

// Sets the process's file-creation mask while it lives.
class Umask final {
public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t saved_;
};

} // namespace q7::capture_test
