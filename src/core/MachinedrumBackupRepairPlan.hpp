/*
 * Machinedrum backups reuse the shared Elektron repair plan; the extern declaration keeps
 * including files from instantiating it.
 */
#pragma once

#include "core/ElektronDeviceBackupRepairPlan.hpp"
#include "core/MachinedrumDumpValidator.hpp"

namespace q7 {

using MachinedrumBackupRepairPlan = ElektronDeviceBackupRepairPlan<MachinedrumDumpTraits>;

extern template struct ElektronDeviceBackupRepairPlan<MachinedrumDumpTraits>;

} // namespace q7
