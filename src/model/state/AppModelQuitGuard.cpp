#include "model/state/AppModel.hpp"

#include <algorithm>
#include <set>

namespace q7 {

namespace {

// An operation that a quit would cut short runs: the quit is refused, with
// the reason in the alert and the status line.
bool refusesQuit(AppModel& model) {
    if (!(model.isSending() || model.isReceiving() || model.isImporting() || model.isExporting() ||
          model.isTurboDetecting() || model.turboState().isWaiting())) {
        return false;
    }
    model.raiseAlert("Stop the active transfer, Turbo negotiation, or import before quitting so Q7Desk can finish "
                     "cleanup safely.");
    model.statusText.set("Quit cancelled; stop the active operation first");
    return true;
}

// The items that exist only in memory: received or created, never saved.
std::set<UUID> unsavedItems(const AppModel& model) {
    std::set<UUID> unsaved;
    for (const TransferItem& item : model.items()) {
        if (!item.sourceURL) {
            unsaved.insert(item.id);
        }
    }
    return unsaved;
}

} // namespace

void AppModel::shouldTerminateAfterUserConfirmation(std::function<void(bool)> decision) {
    if (refusesQuit(*this)) {
        decision(false);
        return;
    }
    const std::set<UUID> unsaved = unsavedItems(*this);
    if (unsaved.empty()) {
        terminateSavingSettings(unsaved, std::move(decision));
        return;
    }
    if (!environment_.modalAlerts) {
        decision(false); // nobody can answer: keep the items
        return;
    }
    const std::size_t count = unsaved.size();
    const ModalAlert question{
        ModalAlert::Style::warning,
        "Quit with " + std::to_string(count) + " unsaved item" + (count == 1 ? "" : "s") + "?",
        "Received or generated items that have not been saved will be lost. Save them first if you need a copy.",
        {"Quit Without Saving", "Cancel"},
    };
    environment_.modalAlerts->present(question, [weak = weak_from_this(), asked = unsaved,
                                                 decision = std::move(decision)](std::size_t answer) {
        const auto model = weak.lock();
        if (answer != 0 || !model) {
            decision(answer == 0);
            return;
        }
        if (model->quitStillGranted(asked, decision)) {
            model->terminateSavingSettings(asked, decision);
        }
    });
}

// A question does not hold the window: a transfer, an import (handed over by
// a later start) or a save may have begun before the answer, and quitting
// then would cut it short; a file creation may have finished with a new
// unsaved item. The guard is applied again, and an item the question did not
// name is asked about anew.
bool AppModel::quitStillGranted(const std::set<UUID>& asked, const std::function<void(bool)>& decision) {
    if (refusesQuit(*this)) {
        decision(false);
        return false;
    }
    const std::set<UUID> now = unsavedItems(*this);
    if (!std::includes(asked.begin(), asked.end(), now.begin(), now.end())) {
        shouldTerminateAfterUserConfirmation(decision);
        return false;
    }
    return true;
}

// Changes that another program's lock kept from the file are written now,
// when the lock can be had within the store's bound.
void AppModel::terminateSavingSettings(const std::set<UUID>& asked, std::function<void(bool)> decision) {
    if (preferencesStore_->synchronize() || !environment_.modalAlerts) {
        decision(true);
        return;
    }
    const ModalAlert lost{
        ModalAlert::Style::warning,
        "Settings changes could not be saved",
        settingsLostMessage(preferencesStore_->storageFile(), preferencesStore_->lastWriteError().value_or("")),
        {"Quit"},
    };
    environment_.modalAlerts->present(
        lost, [weak = weak_from_this(), asked, decision = std::move(decision)](std::size_t) {
            const auto model = weak.lock();
            if (!model || model->quitStillGranted(asked, decision)) {
                decision(true);
            }
        });
}

} // namespace q7
