#pragma once

// Answers the model's file panels from a script and keeps what was shown.

#include "model/state/FilePanels.hpp"

#include <deque>
#include <vector>

namespace q7::testing {

class ScriptedFilePanels final : public FilePanelPresenting {
public:
    // Answers at once, before the call returns, unless answersLater is set:
    // then the completion waits in pendingOpen or pendingSave for the test.
    void presentOpenPanel(const OpenPanelRequest& request, OpenCompletion completion) override {
        openRequests.push_back(request);
        if (answersLater) {
            pendingOpen.push_back(std::move(completion));
            return;
        }
        std::vector<std::filesystem::path> answer; // empty: cancelled
        if (!openAnswers.empty()) {
            answer = std::move(openAnswers.front());
            openAnswers.pop_front();
        }
        completion(std::move(answer));
    }

    void presentSavePanel(const SavePanelRequest& request, SaveCompletion completion) override {
        saveRequests.push_back(request);
        if (answersLater) {
            pendingSave.push_back(std::move(completion));
            return;
        }
        std::optional<std::filesystem::path> answer; // none: cancelled
        if (!saveAnswers.empty()) {
            answer = std::move(saveAnswers.front());
            saveAnswers.pop_front();
        }
        completion(std::move(answer));
    }

    std::deque<std::vector<std::filesystem::path>> openAnswers;
    std::deque<std::optional<std::filesystem::path>> saveAnswers;
    std::vector<OpenPanelRequest> openRequests;
    std::vector<SavePanelRequest> saveRequests;
    bool answersLater = false;
    std::vector<OpenCompletion> pendingOpen;
    std::vector<SaveCompletion> pendingSave;
};

} // namespace q7::testing
