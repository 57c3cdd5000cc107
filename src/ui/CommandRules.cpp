/*
 * Decides from the model's busy flags, selection and configuration lock whether each action-row
 * button is refused. Two private helpers hold the library work and the empty selection that
 * several rules share.
 */
#include "ui/CommandRules.hpp"

namespace q7::CommandRules {

namespace {

// Importing, saving or creating files.
bool libraryBusy(const AppModel& model) { return model.isImporting() || model.isExporting() || model.isConverting(); }

bool nothingSelected(const AppModel& model) { return model.selection().empty(); }

} // namespace

bool turboBusy(const AppModel& model) { return model.isTurboDetecting() || model.turboState().isWaiting(); }

bool sendDisabled(const AppModel& model) {
    // While a send runs, the button is Cancel, so it stays enabled whatever else is busy.
    if (model.isSending()) {
        return false;
    }
    return nothingSelected(model) || model.isReceiving() || turboBusy(model) || libraryBusy(model);
}

bool receiveActionDisabled(const AppModel& model) {
    if (model.isFinishingReceive()) {
        return true;
    }
    // With no send, Turbo or library work running, Receive is free; otherwise only a running
    // receive keeps its Stop available.
    if (!model.isSending() && !turboBusy(model) && !libraryBusy(model)) {
        return false;
    }
    return !model.isReceiving();
}

bool addFilesDisabled(const AppModel& model) { return model.isExporting() || model.isConverting(); }

bool saveSelectedDisabled(const AppModel& model) { return nothingSelected(model) || libraryBusy(model); }

bool removeDisabled(const AppModel& model) {
    return nothingSelected(model) || model.isSending() || model.isReceiving() || libraryBusy(model);
}

bool settingsDisabled(const AppModel& model) { return model.configurationLocked(); }

} // namespace q7::CommandRules
