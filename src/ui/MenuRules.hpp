#pragma once

#include "model/state/AppModel.hpp"

// When each menu item is disabled, as pure functions of the model's state.
// The menus refuse less than the action row's buttons: an item that is
// enabled still reaches the model, which refuses what it cannot start, and a
// Stop item is never disabled by the other operations.
namespace q7::MenuRules {

bool settingsDisabled(const AppModel& model);
bool loadDisabled(const AppModel& model);
bool saveSelectedDisabled(const AppModel& model);
bool saveFileListDisabled(const AppModel& model);
bool closeSelectedDisabled(const AppModel& model);
// Send, or Stop Sending while a send runs.
bool sendDisabled(const AppModel& model);
// Receive, or Stop Receiving while a receive runs (finishing included).
bool receiveDisabled(const AppModel& model);

} // namespace q7::MenuRules
