/*
 * Holds the single explicit instantiation of the repair plan for the Monomachine traits.
 */
#include "core/backup/MonomachineBackupRepairPlan.hpp"

namespace q7 {

template struct ElektronDeviceBackupRepairPlan<MonomachineDumpTraits>;

} // namespace q7
