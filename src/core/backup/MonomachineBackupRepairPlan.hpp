/*
 * Names the Monomachine repair plan and declares its instantiation extern, so files that include
 * this header use the one compiled in the matching source file.
 */
#pragma once

#include "core/backup/ElektronDeviceBackupRepairPlan.hpp"
#include "core/backup/MonomachineDumpValidator.hpp"

namespace q7 {

using MonomachineBackupRepairPlan = ElektronDeviceBackupRepairPlan<MonomachineDumpTraits>;

extern template struct ElektronDeviceBackupRepairPlan<MonomachineDumpTraits>;

} // namespace q7
