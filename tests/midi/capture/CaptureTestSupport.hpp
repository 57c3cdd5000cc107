/*
 * Helpers shared by the capture tests for reading JSON-lines traces. readTrace parses each
 * complete line of a file, and eventNames and fieldsOf pull out a line's event name and its
 * variable members for comparison.
 */
#pragma once

#include "midi/capture/MIDIDiagnosticFields.hpp"
#include "support/FileInspection.hpp"
#include "support/ProcessFileLimits.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace q7::capture_test {

using testing_support::FileSizeLimit;
using testing_support::permissions;
using testing_support::readBytes;
using testing_support::readText;
using testing_support::TemporaryFolder;
using testing_support::Umask;

// Every line of a JSON-lines file, parsed; a file must end with a line feed.
inline std::vector<nlohmann::json> readTrace(const std::filesystem::path& path) {
    // Parses only the text before each line feed. Text after the last line feed is flagged by the
    // check above but not parsed, and an empty file gives no lines.
    const std::string text = readText(path);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the trace ends inside a line";
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        // nlohmann::json::parse throws on a line that is not valid JSON, which fails the calling
        // test.
        lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

inline std::vector<std::string> eventNames(const std::vector<nlohmann::json>& lines) {
    std::vector<std::string> names;
    for (const nlohmann::json& line : lines) {
        // at throws if a line has no event member, and get throws if that member is not a string.
        names.push_back(line.at("event").get<std::string>());
    }
    return names;
}

// The members of a trace line other than the four every line has.
inline MIDIDiagnosticFields fieldsOf(const nlohmann::json& line) {
    MIDIDiagnosticFields fields;
    for (const auto& [key, value] : line.items()) {
        if (key != "schemaVersion" && key != "wallClock" && key != "monotonicNanoseconds" && key != "event") {
            // Each remaining value must be a JSON string; get<std::string> throws a type error on
            // any other type.
            fields[key] = value.get<std::string>();
        }
    }
    return fields;
}

} // namespace q7::capture_test
