/*
 * Runs whole scenarios with diagnostic capture on, then checks the capture folder against the
 * trace it wrote. The trace is a JSON Lines file whose events are counted and added up. Its
 * raw-receive summary must state the length and FNV-1a 64 hash of the raw input file, and each
 * SysEx event must point to a message file of the stated length. Capture is switched on and off by
 * toggling it, with the folder supplied as the prompt's answer.
 */
#include "model/scenarios/ScenarioFlows.hpp"

#include "core/base/FNV1a64.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cstdio>
#include <fstream>

namespace q7::testing {
namespace {

using testing_support::permissions;

// Parses each line of the file as its own JSON value; a line that is not JSON makes parse throw
// and fails the test.
std::vector<nlohmann::json> traceLines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

std::string fnv1a64(const Bytes& bytes) {
    char text[17];
    // Formats the 64-bit hash as 16 zero-padded lowercase hex digits to compare with the summary's
    // string; the seventeenth char holds the terminator.
    std::snprintf(text, sizeof text, "%016" PRIx64, FNV1a64::fold(FNV1a64::offsetBasis, bytes.data(), bytes.size()));
    return text;
}

// Starts a capture into folder through the questions the user answers.
void startCapture(ScenarioBench& bench, const std::filesystem::path& folder) {
    bench.harness.diagnosticPrompts->folder = folder;
    bench.model->toggleDiagnosticCapture();
    ASSERT_EQ(bench.model->diagnosticCaptureStatus(), "Recording: " + folder.filename().string());
}

void stopCapture(ScenarioBench& bench) {
    bench.model->toggleDiagnosticCapture();
    // Running until idle lets queued work finish, so the capture has ended before its status and
    // folder are checked.
    bench.harness.runUntilIdle();
    ASSERT_EQ(bench.model->diagnosticCaptureStatus(), "Off");
}

// The capture's own account of itself holds: the raw input file has the
// length and hash its summary states and its batches add up to, every SysEx
// line has its message file of the stated length, and nothing in the folder
// is readable by anyone but its owner.
void expectCaptureAgreesWithItsSummary(const std::filesystem::path& folder, std::size_t minimumRawBytes) {
    std::filesystem::path trace;
    std::size_t messageFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_EQ(permissions(entry.path()), 0600u) << entry.path();
        if (entry.path().extension() == ".jsonl") {
            trace = entry.path();
        }
        messageFiles += entry.path().extension() == ".syx" ? 1u : 0u;
    }
    EXPECT_EQ(permissions(folder), 0700u);
    ASSERT_FALSE(trace.empty());
    const std::vector<nlohmann::json> lines = traceLines(trace);
    // At least the start line, one line between and the end line.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front().at("event"), "session.started");
    EXPECT_EQ(lines.back().at("event"), "session.ended");

    std::uint64_t batchBytes = 0;
    std::size_t sysExLines = 0;
    const nlohmann::json* summary = nullptr;
    for (const nlohmann::json& line : lines) {
        const std::string event = line.at("event");
        if (event == "midi.rawReceive.batch") {
            // Byte counts are written as strings, and the cumulative count must equal the running
            // total, so the batches come in order with none missing.
            batchBytes += std::stoull(line.at("rawFileByteCount").get<std::string>());
            EXPECT_EQ(std::stoull(line.at("rawFileCumulativeByteCount").get<std::string>()), batchBytes);
        } else if (event == "midi.sysex") {
            ++sysExLines;
            const auto file = folder / line.at("captureFile").get<std::string>();
            EXPECT_EQ(std::to_string(std::filesystem::file_size(file)), line.at("messageLength").get<std::string>())
                << file;
        } else if (event == "midi.rawReceive.summary") {
            summary = &line;
        }
    }
    // Each SysEx line must have exactly one .syx file, as counted in the directory loop above.
    EXPECT_EQ(sysExLines, messageFiles);
    ASSERT_NE(summary, nullptr);
    const Bytes raw = fileBytes(folder / summary->at("rawFile").get<std::string>());
    EXPECT_GE(raw.size(), minimumRawBytes);
    EXPECT_EQ(summary->at("rawByteCount").get<std::string>(), std::to_string(raw.size()));
    EXPECT_EQ(batchBytes, raw.size());
    EXPECT_EQ(summary->at("rawFNV1a64").get<std::string>(), fnv1a64(raw));
}

TEST(DiagnosticCaptureScenario, ACaptureThroughTheDigiPRORoundTripAccountsForEveryByte) {
    MonomachineBench bench;
    bench.start({.delayTicks = 0, .turboLimit = AppPreferences::TurboLimit::x4});
    const auto folder = bench.folder.path() / "Capture DigiPRO";
    startCapture(bench, folder);
    sendAndReceiveDigiPROWaveforms(bench);
    stopCapture(bench);
    // The three waveforms came back, one in four pieces.
    expectCaptureAgreesWithItsSummary(folder, 7'027 * 2 + 3'000 + 2'002 + 2'029);
}

TEST(DiagnosticCaptureScenario, ACaptureThroughTheBackupRepairAccountsForEveryByte) {
    MachinedrumBench bench;
    bench.start({});
    const auto folder = bench.folder.path() / "Capture backup";
    startCapture(bench, folder);
    receiveAndRepairMachinedrumBackup(bench);
    stopCapture(bench);
    // The size of the first item's data after the flow is the least the raw input file must hold.
    expectCaptureAgreesWithItsSummary(folder, bench.model->items().front().data->size());
}

} // namespace
} // namespace q7::testing
