/*
 * Checks the fixed properties of each TurboSpeed and each ElektronTurboAcceptanceProfile against
 * hand-written tables. A row's index in speedTable is its speed code. The first test therefore
 * also proves that allCases, rawValue and fromRawValue agree on the order of codes 0 to 11, and a
 * second test rejects codes 12 to 255.
 */
#include "core/turbo/ElektronTurboAcceptanceProfile.hpp"
#include "core/turbo/TurboSpeed.hpp"

#include <gtest/gtest.h>

namespace q7 {
namespace {

// The byte rate is not always the multiplier times 3,125. For 6.7x that product would be 20,937.5,
// yet the row holds 20,625, and 3.3x gives 10,312 rather than 10,312.5.
struct SpeedRow {
    TurboSpeed speed;
    double multiplier;
    std::int64_t nominalBytesPerSecond;
    const char* displayName;
};

// The TM-1's own figures; several differ from multiplier × 3,125.
constexpr SpeedRow speedTable[] = {
    {TurboSpeed::legacy, 1.0, 3'125, "1x (legacy code 0)"},
    {TurboSpeed::x1, 1.0, 3'125, "1x"},
    {TurboSpeed::x2, 2.0, 6'250, "2x"},
    {TurboSpeed::x3Point3, 3.3, 10'312, "3.3x"},
    {TurboSpeed::x4, 4.0, 12'500, "4x"},
    {TurboSpeed::x5, 5.0, 15'625, "5x"},
    {TurboSpeed::x6Point7, 6.7, 20'625, "6.7x"},
    {TurboSpeed::x8, 8.0, 25'000, "8x"},
    {TurboSpeed::x10, 10.0, 31'250, "10x"},
    {TurboSpeed::x13Point3, 13.3, 41'562, "13.3x"},
    {TurboSpeed::x16, 16.0, 50'000, "16x"},
    {TurboSpeed::x20, 20.0, 62'500, "20x"},
};

TEST(TurboSpeed, EveryCodeHasItsTableValues) {
    // The size check comes first so the index loop cannot read past allCases.
    ASSERT_EQ(std::size(speedTable), TurboSpeeds::allCases.size());
    for (std::size_t code = 0; code < std::size(speedTable); ++code) {
        const SpeedRow& row = speedTable[code];
        SCOPED_TRACE(row.displayName);
        EXPECT_EQ(TurboSpeeds::allCases[code], row.speed);
        EXPECT_EQ(rawValue(row.speed), code);
        EXPECT_EQ(TurboSpeeds::fromRawValue(static_cast<std::uint8_t>(code)), row.speed);
        // Multipliers are compared exactly as doubles, so they must match the table's literals.
        EXPECT_EQ(multiplier(row.speed), row.multiplier);
        EXPECT_EQ(nominalBytesPerSecond(row.speed), row.nominalBytesPerSecond);
        EXPECT_EQ(displayName(row.speed), row.displayName);
    }
}

TEST(TurboSpeed, AcceptsOnlyCodesZeroToEleven) {
    // The counter is an int because a uint8_t counter is never above 0xFF, so the loop would never
    // end.
    for (int code = 12; code <= 0xFF; ++code) {
        EXPECT_EQ(TurboSpeeds::fromRawValue(static_cast<std::uint8_t>(code)), std::nullopt) << code;
    }
}

TEST(TurboSpeed, OrdersByCode) {
    // Order follows the code, not the multiplier: legacy and x1 are both 1x, yet legacy sorts
    // first.
    EXPECT_LT(TurboSpeed::x3Point3, TurboSpeed::x4);
    EXPECT_LT(TurboSpeed::legacy, TurboSpeed::x1);
    EXPECT_LT(TurboSpeed::x16, TurboSpeed::x20);
    EXPECT_EQ(textualForm(TurboSpeed::x6Point7), "x6Point7");
}

TEST(ElektronTurboAcceptanceProfile, ListsEachMachineInOrder) {
    using P = ElektronTurboAcceptanceProfile;
    struct Row {
        P profile;
        const char* rawValue;
        TurboSpeed maximum;
        std::int64_t bytesPerSecond;
        int fullBankReceives;
        bool closedLoopSDS;
    };
    // Each profile's byte rate equals the rate of its acknowledged maximum in speedTable; for
    // example, x10 gives 31,250.
    constexpr Row rows[] = {
        {P::machinedrumMkI, "machinedrumMkI", TurboSpeed::x5, 15'625, 1, true},
        {P::machinedrumMkII, "machinedrumMkII", TurboSpeed::x8, 25'000, 1, true},
        {P::monomachineMkII, "monomachineMkII", TurboSpeed::x10, 31'250, 3, false},
    };
    ASSERT_EQ(std::size(rows), ElektronTurboAcceptanceProfiles::allCases.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.rawValue);
        EXPECT_EQ(ElektronTurboAcceptanceProfiles::allCases[i], row.profile);
        EXPECT_EQ(rawValue(row.profile), row.rawValue);
        EXPECT_EQ(ElektronTurboAcceptanceProfiles::fromRawValue(row.rawValue), row.profile);
        EXPECT_EQ(acknowledgedMaximum(row.profile), row.maximum);
        EXPECT_EQ(maximumBytesPerSecond(row.profile), row.bytesPerSecond);
        EXPECT_EQ(requiredConsecutiveFullBankReceives(row.profile), row.fullBankReceives);
        EXPECT_EQ(requiresClosedLoopSDS(row.profile), row.closedLoopSDS);
    }
    // fromRawValue accepts only the exact spelling, so a capital letter or a trailing space gives
    // nullopt.
    EXPECT_EQ(ElektronTurboAcceptanceProfiles::fromRawValue("MachinedrumMkI"), std::nullopt);
    EXPECT_EQ(ElektronTurboAcceptanceProfiles::fromRawValue("machinedrumMkI "), std::nullopt);
}

} // namespace
} // namespace q7
