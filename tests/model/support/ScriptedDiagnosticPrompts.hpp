#pragma once

// Scripted answers to the questions asked before a diagnostic capture, with
// a count of how often each was asked.

#include "model/diagnostics/DiagnosticCapturePrompts.hpp"

#include <functional>
#include <vector>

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

    // Each answers at once, before the call returns, unless answersLater is
    // set: then the question stays open until the test calls answer().
    bool answersLater = false;

    void confirmStart(std::function<void(bool)> completion) override {
        ++confirmations;
        ask([this, completion = std::move(completion)] { completion(confirms); });
    }
    void chooseFolder(std::function<void(std::optional<std::filesystem::path>)> completion) override {
        ++folderPanels;
        ask([this, completion = std::move(completion)] { completion(folder); });
    }
    void describeRoute(std::function<void(std::optional<RouteAnswers>)> completion) override {
        ++routePrompts;
        ask([this, completion = std::move(completion)] { completion(route); });
    }

    // The open questions, oldest first.
    std::size_t openQuestions() const { return open_.size(); }
    // Answers the oldest open question from the script.
    void answer() {
        auto next = std::move(open_.front());
        open_.erase(open_.begin());
        next();
    }
    // Closes every open question without an answer, as a window that goes
    // away with its dialogs does.
    void abandon() { open_.clear(); }

private:
    void ask(std::function<void()> answering) {
        if (answersLater) {
            open_.push_back(std::move(answering));
        } else {
            answering();
        }
    }

    std::vector<std::function<void()>> open_;
};

} // namespace q7::testing
