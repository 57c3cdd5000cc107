/*
 * Each rule turns the model's busy flags into a yes or no for one menu item, and every rule except
 * Settings counts importing or exporting as busy.
 */
#include "ui/MenuRules.hpp"

namespace q7::MenuRules {

namespace {

// Importing or saving files.
bool libraryBusy(const AppModel& model) { return model.isImporting() || model.isExporting(); }

bool nothingSelected(const AppModel& model) { return model.selection().empty(); }

} // namespace

bool settingsDisabled(const AppModel& model) { return model.configurationLocked(); }

bool loadDisabled(const AppModel& model) { return libraryBusy(model); }

bool saveSelectedDisabled(const AppModel& model) { return nothingSelected(model) || libraryBusy(model); }

bool saveFileListDisabled(const AppModel& model) { return libraryBusy(model); }

bool closeSelectedDisabled(const AppModel& model) {
    return nothingSelected(model) || model.isSending() || model.isReceiving() || libraryBusy(model);
}

// While a send runs, the item is Stop Sending and stays enabled; otherwise a receive or any
// library work disables it.
bool sendDisabled(const AppModel& model) { return !model.isSending() && (model.isReceiving() || libraryBusy(model)); }

bool receiveDisabled(const AppModel& model) {
    return !model.isReceiving() && (model.isSending() || libraryBusy(model));
}

} // namespace q7::MenuRules
