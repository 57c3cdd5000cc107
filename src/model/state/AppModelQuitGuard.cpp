#include "model/state/AppModel.hpp"

#include <algorithm>

namespace q7 {

void AppModel::shouldTerminateAfterUserConfirmation(std::function<void(bool)> decision) {
    if (isSending() || isReceiving() || isImporting() || isExporting() || isTurboDetecting_ ||
        turboState_.isWaiting()) {
        raiseAlert("Stop the active transfer, Turbo negotiation, or import before quitting so Q7Desk can finish "
                   "cleanup safely.");
        statusText.set("Quit cancelled; stop the active operation first");
        decision(false);
        return;
    }
    const auto unsaved = std::count_if(items().begin(), items().end(),
                                       [](const TransferItem& item) { return !item.sourceURL; });
    if (unsaved == 0) {
        decision(true);
        return;
    }
    if (!environment_.modalAlerts) {
        decision(false); // nobody can answer: keep the items
        return;
    }
    const ModalAlert question{
        ModalAlert::Style::warning,
        "Quit with " + std::to_string(unsaved) + " unsaved item" + (unsaved == 1 ? "" : "s") + "?",
        "Received or generated items that have not been saved will be lost. Save them first if you need a copy.",
        {"Quit Without Saving", "Cancel"},
    };
    environment_.modalAlerts->present(question,
                                      [decision = std::move(decision)](std::size_t answer) { decision(answer == 0); });
}

} // namespace q7
