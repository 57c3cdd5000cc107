#pragma once

#include "core/turbo/TurboSpeed.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace q7 {

// How far an Elektron machine accepts Turbo speeds in practice.
enum class ElektronTurboAcceptanceProfile {
    machinedrumMkI,
    machinedrumMkII,
    monomachineMkII,
};

namespace ElektronTurboAcceptanceProfiles {
inline constexpr std::array<ElektronTurboAcceptanceProfile, 3> allCases = {
    ElektronTurboAcceptanceProfile::machinedrumMkI,
    ElektronTurboAcceptanceProfile::machinedrumMkII,
    ElektronTurboAcceptanceProfile::monomachineMkII,
};
// Exactly the case names.
std::optional<ElektronTurboAcceptanceProfile> fromRawValue(std::string_view rawValue) noexcept;
} // namespace ElektronTurboAcceptanceProfiles

// The case name.
std::string_view rawValue(ElektronTurboAcceptanceProfile profile) noexcept;
TurboSpeed acknowledgedMaximum(ElektronTurboAcceptanceProfile profile) noexcept;
std::int64_t maximumBytesPerSecond(ElektronTurboAcceptanceProfile profile) noexcept;
// Full-bank receives in a row that must succeed before the speed counts as accepted.
int requiredConsecutiveFullBankReceives(ElektronTurboAcceptanceProfile profile) noexcept;
bool requiresClosedLoopSDS(ElektronTurboAcceptanceProfile profile) noexcept;

} // namespace q7
