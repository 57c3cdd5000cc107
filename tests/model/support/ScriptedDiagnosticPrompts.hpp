#pragma once

// Scripted answers to the questions asked before a diagnostic capture, with
// a count of how often each was asked.

#include "model/diagnostics/DiagnosticCapturePrompts.hpp"

namespace q7::testing {

class ScriptedDiagnosticPrompts final : public DiagnosticCapturePrompts {
public:
    bool confirms = true;
    std::optional<std::filesystem::path> folder;
    std::optional<std::array<std::string, 4>> route =
        std::array<std::string, 4>{"UM-ONE mk2, class driver", "Machinedrum X.20 B", "Direct USB, 1 m DIN",
                                   "Capture, monotonic clock"};
    int confirmations = 0;
    int folderPanels = 0;
    int routePrompts = 0;

    // Each answers at once, before the call returns.
    void confirmStart(std::function<void(bool)> completion) override {
        ++confirmations;
        completion(confirms);
    }
    void chooseFolder(std::function<void(std::optional<std::filesystem::path>)> completion) override {
        ++folderPanels;
        completion(folder);
    }
    void describeRoute(std::function<void(std::optional<RouteAnswers>)> completion) override {
        ++routePrompts;
        completion(route);
    }
};

} // namespace q7::testing
