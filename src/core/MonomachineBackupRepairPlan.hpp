#pragma once

#include "core/ElektronDeviceBackupRepairPlan.hpp"
#include "core/MonomachineDumpValidator.hpp"

namespace q7 {

using MonomachineBackupRepairPlan = ElektronDeviceBackupRepairPlan<MonomachineDumpTraits>;

extern template struct ElektronDeviceBackupRepairPlan<MonomachineDumpTraits>;

} // namespace q7
