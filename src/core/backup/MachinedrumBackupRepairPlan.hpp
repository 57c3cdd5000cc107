/*
 * Names the Machinedrum repair plan and declares its instantiation extern, so files that include
 * this header use the one compiled in the matching source file.
 */
#pragma once

#include "core/backup/ElektronDeviceBackupRepairPlan.hpp"
#include "core/backup/MachinedrumDumpValidator.hpp"

namespace q7 {

using MachinedrumBackupRepairPlan = ElektronDeviceBackupRepairPlan<MachinedrumDumpTraits>;

extern template struct ElektronDeviceBackupRepairPlan<MachinedrumDumpTraits>;

} // namespace q7
