#pragma once

#include "model/state/AppModel.hpp"

// When each command of the window is refused, as pure functions of the model's
// state at the time of drawing. The action row and the menus share them, so a
// command is never offered in one place and refused in the other.
namespace q7::CommandRules {

// A passive Turbo detection runs or a negotiation waits for the TM-1.
bool turboBusy(const AppModel& model);

// Send / Cancel (Ctrl+Return): Cancel is never disabled.
bool sendDisabled(const AppModel& model);
// Receive / Stop / "Finishing…": Stop stays available whatever else runs.
bool receiveActionDisabled(const AppModel& model);
// Add Files… / Cancel Import.
bool addFilesDisabled(const AppModel& model);
// The Load… menu item: Add Files… without the Cancel Import it turns into.
bool loadDisabled(const AppModel& model);
bool saveSelectedDisabled(const AppModel& model);
bool saveFileListDisabled(const AppModel& model);
// Remove and Close Selected.
bool removeDisabled(const AppModel& model);
bool settingsDisabled(const AppModel& model);

} // namespace q7::CommandRules
