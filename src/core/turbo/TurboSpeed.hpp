#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace q7 {

// A TurboMIDI speed code as the TM-1 sends it. Enumerators compare by code.
enum class TurboSpeed : std::uint8_t {
    legacy = 0, // an old form of 1x
    x1 = 1,
    x2 = 2,
    x3Point3 = 3,
    x4 = 4,
    x5 = 5,
    x6Point7 = 6,
    x8 = 7,
    x10 = 8,
    x13Point3 = 9,
    x16 = 10,
    x20 = 11,
};

namespace TurboSpeeds {
inline constexpr std::array<TurboSpeed, 12> allCases = {
    TurboSpeed::legacy, TurboSpeed::x1,  TurboSpeed::x2,        TurboSpeed::x3Point3,
    TurboSpeed::x4,     TurboSpeed::x5,  TurboSpeed::x6Point7,  TurboSpeed::x8,
    TurboSpeed::x10,    TurboSpeed::x13Point3, TurboSpeed::x16, TurboSpeed::x20,
};
// Codes 0 to 11; no speed for any other byte.
std::optional<TurboSpeed> fromRawValue(std::uint8_t rawValue) noexcept;
} // namespace TurboSpeeds

constexpr std::uint8_t rawValue(TurboSpeed speed) noexcept {
    return static_cast<std::uint8_t>(speed);
}

// How many times faster than the standard MIDI wire.
double multiplier(TurboSpeed speed) noexcept;

// The byte rate the TM-1 runs at this speed. These are the interface's own
// figures, not multiplier × 3,125: 6.7x is 20,625 and the fractional rates are
// truncated.
std::int64_t nominalBytesPerSecond(TurboSpeed speed) noexcept;

// "1x (legacy code 0)" for legacy, else the multiplier without a zero
// fraction followed by "x" ("2x", "3.3x"). Locale-free; the user interface
// localises it where it wants to.
std::string_view displayName(TurboSpeed speed) noexcept;

std::string textualForm(TurboSpeed speed);

} // namespace q7
