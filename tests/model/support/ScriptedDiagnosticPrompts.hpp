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

    bool confirmStart() override {
        ++confirmations;
        return confirms;
    }
    std::optional<std::filesystem::path> chooseFolder() override {
        ++folderPanels;
        return folder;
    }
    std::optional<std::array<std::string, 4>> describeRoute() override {
        ++routePrompts;
        return route;
    }
};

} // namespace q7::testing
