/*
 * Maps each acceptance profile to one row of a constant table by using the enumerator's value as
 * the index; each accessor reads one field of that row, and fromRawValue goes the other way by
 * scanning the rows for a matching name.
 */
#include "core/turbo/ElektronTurboAcceptanceProfile.hpp"

namespace q7 {
namespace {

struct ProfileRow {
    std::string_view rawValue;
    TurboSpeed acknowledgedMaximum;
    // In each row this equals the nominal byte rate of acknowledgedMaximum in the speed table, for
    // example 15,625 for x5.
    std::int64_t maximumBytesPerSecond;
    int requiredConsecutiveFullBankReceives;
    bool requiresClosedLoopSDS;
};

// In the order of allCases.
constexpr std::array<ProfileRow, 3> rows = {{
    {"machinedrumMkI", TurboSpeed::x5, 15'625, 1, true},
    {"machinedrumMkII", TurboSpeed::x8, 25'000, 1, true},
    {"monomachineMkII", TurboSpeed::x10, 31'250, 3, false},
}};

// The cast relies on the enumerators being 0, 1 and 2 in table order, so the profile must be one
// of them.
const ProfileRow& row(ElektronTurboAcceptanceProfile profile) noexcept {
    return rows[static_cast<std::size_t>(profile)];
}

} // namespace

// Case-sensitive linear search; a name that matches no row gives no profile.
std::optional<ElektronTurboAcceptanceProfile> ElektronTurboAcceptanceProfiles::fromRawValue(
    std::string_view rawValue) noexcept {
    for (const ElektronTurboAcceptanceProfile profile : allCases) {
        if (row(profile).rawValue == rawValue) {
            return profile;
        }
    }
    return std::nullopt;
}

std::string_view rawValue(ElektronTurboAcceptanceProfile profile) noexcept {
    return row(profile).rawValue;
}

TurboSpeed acknowledgedMaximum(ElektronTurboAcceptanceProfile profile) noexcept {
    return row(profile).acknowledgedMaximum;
}

std::int64_t maximumBytesPerSecond(ElektronTurboAcceptanceProfile profile) noexcept {
    return row(profile).maximumBytesPerSecond;
}

int requiredConsecutiveFullBankReceives(ElektronTurboAcceptanceProfile profile) noexcept {
    return row(profile).requiredConsecutiveFullBankReceives;
}

bool requiresClosedLoopSDS(ElektronTurboAcceptanceProfile profile) noexcept {
    return row(profile).requiresClosedLoopSDS;
}

} // namespace q7
