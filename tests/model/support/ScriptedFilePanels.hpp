#pragma once

// Answers the model's file panels from a script and keeps what was shown.

#include "model/state/FilePanels.hpp"

#include <deque>
#include <vector>

namespace q7::testing {

class ScriptedFilePanels final : public FilePanelPresenting {
public:
    std::vector<std::filesystem::path> presentOpenPanel(const OpenPanelRequest& request) override {
        openRequests.push_back(request);
        if (openAnswers.empty()) {
            return {}; // cancelled
        }
        auto answer = std::move(openAnswers.front());
        openAnswers.pop_front();
        return answer;
    }

    std::optional<std::filesystem::path> presentSavePanel(const SavePanelRequest& request) override {
        saveRequests.push_back(request);
        if (saveAnswers.empty()) {
            return std::nullopt; // cancelled
        }
        auto answer = std::move(saveAnswers.front());
        saveAnswers.pop_front();
        return answer;
    }

    std::deque<std::vector<std::filesystem::path>> openAnswers;
    std::deque<std::optional<std::filesystem::path>> saveAnswers;
    std::vector<OpenPanelRequest> openRequests;
    std::vector<SavePanelRequest> saveRequests;
};

} // namespace q7::testing
