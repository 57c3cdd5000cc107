#pragma once

#include "model/state/AppModel.hpp"

// When each button of the action row is refused, as pure functions of the
// model's state at the time of drawing. The menus have rules of their own.
namespace q7::CommandRules {

// A passive Turbo detection runs or a negotiation waits for the TM-1.
bool turboBusy(const AppModel& model);

// Send / Cancel: Cancel is never disabled.
bool sendDisabled(const AppModel& model);
// Receive / Stop / "Finishing…": Stop stays available whatever else runs.
bool receiveActionDisabled(const AppModel& model);
// Add Files… / Cancel Import.
bool addFilesDisabled(const AppModel& model);
bool saveSelectedDisabled(const AppModel& model);
// Remove.
bool removeDisabled(const AppModel& model);
bool settingsDisabled(const AppModel& model);

} // namespace q7::CommandRules
