#include "model/state/AppModel.hpp"

#include <algorithm>

namespace q7 {

namespace {

// True, with the alert and status that say so, while an operation runs that
// quitting would cut short.
bool refuseQuitWhileBusy(AppModel& model, bool turboBusy) {
    if (!(model.isSending() || model.isReceiving() || model.isImporting() || model.isExporting() || turboBusy)) {
        return false;
    }
    model.raiseAlert("Stop the active transfer, Turbo negotiation, or import before quitting so Q7Desk can finish "
                     "cleanup safely.");
    model.statusText.set("Quit cancelled; stop the active operation first");
    return true;
}

} // namespace

void AppModel::shouldTerminateAfterUserConfirmation(std::function<void(bool)> decision) {
    if (refuseQuitWhileBusy(*this, isTurboDetecting_ || turboState_.isWaiting())) {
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
    // The question does not hold the window: an operation may have started
    // before the answer came, and it refuses the quit as it would have then.
    environment_.modalAlerts->present(
        question, [weak = weak_from_this(), decision = std::move(decision)](std::size_t answer) {
            const auto model = weak.lock();
            if (answer == 0 && model &&
                refuseQuitWhileBusy(*model, model->isTurboDetecting_ || model->turboState_.isWaiting())) {
                decision(false);
                return;
            }
            decision(answer == 0);
        });
}

} // namespace q7
