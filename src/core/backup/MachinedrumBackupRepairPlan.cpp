/*
 * Holds the single explicit instantiation of the repair plan for the Machinedrum traits.
 */
#include "core/backup/MachinedrumBackupRepairPlan.hpp"

namespace q7 {

template struct ElektronDeviceBackupRepairPlan<MachinedrumDumpTraits>;

} // namespace q7
