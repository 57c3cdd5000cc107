/*
 * Maps each backup profile to its raw name and to its device display name, and maps a raw name
 * back to a profile by searching allCases with caseWithRawValue. Both Monomachine profiles share
 * one display name. Values outside the enum give an empty view.
 */
#include "core/backup/ElektronBackupProfile.hpp"

#include "core/base/EnumCases.hpp"

namespace q7 {

std::optional<ElektronBackupProfile> ElektronBackupProfiles::fromRawValue(std::string_view rawValue) noexcept {
    return caseWithRawValue(allCases, rawValue);
}

std::string_view rawValue(ElektronBackupProfile profile) noexcept {
    switch (profile) {
    case ElektronBackupProfile::monomachineStock: return "monomachineStock";
    case ElektronBackupProfile::monomachineEMS: return "monomachineEMS";
    case ElektronBackupProfile::machinedrum: return "machinedrum";
    }
    return {};
}

std::string_view deviceDisplayName(ElektronBackupProfile profile) noexcept {
    switch (profile) {
    case ElektronBackupProfile::monomachineStock:
    case ElektronBackupProfile::monomachineEMS: return "Monomachine";
    case ElektronBackupProfile::machinedrum: return "Machinedrum";
    }
    return {};
}

} // namespace q7
