#pragma once

// Answers the model's modal questions from a script and keeps what was asked.

#include "model/state/ModalAlert.hpp"

#include <deque>
#include <vector>

namespace q7::testing {

class ScriptedModalAlerts final : public ModalAlertPresenting {
public:
    // Answers at once, before the call returns, unless answersLater is set:
    // then the completion waits in pending for the test.
    void present(const ModalAlert& alert, Completion completion) override {
        asked.push_back(alert);
        if (answersLater) {
            pending.push_back(std::move(completion));
            return;
        }
        std::size_t answer = alert.buttons.size(); // no button: as if the alert was closed
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        completion(answer);
    }

    std::deque<std::size_t> answers;
    std::vector<ModalAlert> asked;
    bool answersLater = false;
    std::vector<Completion> pending;
};

} // namespace q7::testing
