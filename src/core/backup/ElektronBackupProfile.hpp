#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace q7 {

// The banks a backup can be judged against, across both devices.
enum class ElektronBackupProfile { monomachineStock, monomachineEMS, machinedrum };

namespace ElektronBackupProfiles {
inline constexpr std::array<ElektronBackupProfile, 3> allCases = {
    ElektronBackupProfile::monomachineStock, ElektronBackupProfile::monomachineEMS, ElektronBackupProfile::machinedrum};
// The case whose raw value (its name) is rawValue; nothing for any other text.
std::optional<ElektronBackupProfile> fromRawValue(std::string_view rawValue) noexcept;
} // namespace ElektronBackupProfiles

std::string_view rawValue(ElektronBackupProfile profile) noexcept;
// "Monomachine" or "Machinedrum".
std::string_view deviceDisplayName(ElektronBackupProfile profile) noexcept;

} // namespace q7
