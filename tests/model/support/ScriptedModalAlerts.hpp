#pragma once

// Answers the model's modal questions from a script and keeps what was asked.

#include "model/state/ModalAlert.hpp"

#include <deque>
#include <vector>

namespace q7::testing {

class ScriptedModalAlerts final : public ModalAlertPresenting {
public:
    std::size_t present(const ModalAlert& alert) override {
        asked.push_back(alert);
        if (answers.empty()) {
            return alert.buttons.size(); // no button: as if the alert was closed
        }
        const std::size_t answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<std::size_t> answers;
    std::vector<ModalAlert> asked;
};

} // namespace q7::testing
