/*
 * Looks up a speed's multiplier, byte rate, display text and case name in one constant table
 * indexed by the speed code; fromRawValue is the way back from a raw byte and checks it against
 * the table size.
 */
#include "core/turbo/TurboSpeed.hpp"

namespace q7 {
namespace {

struct SpeedRow {
    std::string_view caseName;
    double multiplier;
    std::int64_t nominalBytesPerSecond;
    std::string_view displayName;
};

// Indexed by code.
constexpr std::array<SpeedRow, 12> rows = {{
    {"legacy", 1.0, 3'125, "1x (legacy code 0)"},
    {"x1", 1.0, 3'125, "1x"},
    {"x2", 2.0, 6'250, "2x"},
    {"x3Point3", 3.3, 10'312, "3.3x"},
    {"x4", 4.0, 12'500, "4x"},
    {"x5", 5.0, 15'625, "5x"},
    {"x6Point7", 6.7, 20'625, "6.7x"},
    {"x8", 8.0, 25'000, "8x"},
    {"x10", 10.0, 31'250, "10x"},
    {"x13Point3", 13.3, 41'562, "13.3x"},
    {"x16", 16.0, 50'000, "16x"},
    {"x20", 20.0, 62'500, "20x"},
}};

// Every enumerator's code lies from 0 to 11, so it is always a valid index into the twelve rows.
const SpeedRow& row(TurboSpeed speed) noexcept {
    return rows[rawValue(speed)];
}

} // namespace

std::optional<TurboSpeed> TurboSpeeds::fromRawValue(std::uint8_t rawValue) noexcept {
    // Example: 11 gives x20, while 12 and above give no speed.
    if (rawValue >= rows.size()) {
        return std::nullopt;
    }
    return static_cast<TurboSpeed>(rawValue);
}

double multiplier(TurboSpeed speed) noexcept {
    return row(speed).multiplier;
}

std::int64_t nominalBytesPerSecond(TurboSpeed speed) noexcept {
    return row(speed).nominalBytesPerSecond;
}

std::string_view displayName(TurboSpeed speed) noexcept {
    return row(speed).displayName;
}

std::string textualForm(TurboSpeed speed) {
    return std::string(row(speed).caseName);
}

} // namespace q7
