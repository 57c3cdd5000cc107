#include "model/state/AppModel.hpp"

#include <algorithm>

namespace q7 {

bool AppModel::shouldTerminateAfterUserConfirmation() {
    if (isSending() || isReceiving() || isImporting() || isExporting() || isTurboDetecting_ ||
        turboState_.isWaiting()) {
        raiseAlert("Stop the active transfer, Turbo negotiation, or import before quitting so Q7Desk can finish "
                   "cleanup safely.");
        statusText.set("Quit cancelled; stop the active operation first");
        return false;
    }
    const auto unsaved = std::count_if(items().begin(), items().end(),
                                       [](const TransferItem& item) { return !item.sourceURL; });
    if (unsaved == 0) {
        return true;
    }
    if (!environment_.modalAlerts) {
        return false; // nobody can answer: keep the items
    }
    const ModalAlert question{
        ModalAlert::Style::warning,
        "Quit with " + std::to_string(unsaved) + " unsaved item" + (unsaved == 1 ? "" : "s") + "?",
        "Received or generated items that have not been saved will be lost. Save them first if you need a copy.",
        {"Quit Without Saving", "Cancel"},
    };
    return environment_.modalAlerts->present(question) == 0;
}

} // namespace q7
