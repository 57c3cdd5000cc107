#include "model/state/Q7Formatters.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>

namespace q7::Q7Formatters {

namespace {

constexpr std::array<std::string_view, 4> unitNames{"bytes", "KB", "MB", "GB"};

// "1,234": the integer part grouped by thousands.
std::string grouped(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

std::uint64_t powerOfTen(int exponent) {
    std::uint64_t value = 1;
    for (int i = 0; i < exponent; ++i) {
        value *= 10;
    }
    return value;
}

// byteCount in unit (1000^unit bytes) with fractionDigits digits, rounded half
// up in exact integer arithmetic.
std::string scaled(std::uint64_t byteCount, std::size_t unit, int fractionDigits) {
    const std::uint64_t divisor = powerOfTen(3 * static_cast<int>(unit));
    const std::uint64_t fractionScale = powerOfTen(fractionDigits);
    // Split so that nothing overflows: the remainder is below 10^9.
    const std::uint64_t rounded =
        byteCount / divisor * fractionScale + (byteCount % divisor * fractionScale + divisor / 2) / divisor;
    std::string text = grouped(rounded / fractionScale);
    if (fractionDigits > 0) {
        text += fmt::format(".{:0{}}", rounded % fractionScale, fractionDigits);
    }
    return text + " " + std::string(unitNames[unit]);
}

// The largest unit in which the value is at least 1, moving up when rounding
// would show 1,000 of the smaller unit.
template <typename Digits>
std::string formatted(std::int64_t byteCount, Digits digitsFor) {
    const std::uint64_t magnitude = byteCount < 0 ? 0 - static_cast<std::uint64_t>(byteCount) : static_cast<std::uint64_t>(byteCount);
    const std::string sign = byteCount < 0 ? "-" : "";
    if (magnitude < 1000) {
        return sign + std::to_string(magnitude) + (magnitude == 1 ? " byte" : " bytes");
    }
    std::size_t unit = 1;
    while (unit + 1 < unitNames.size() && magnitude >= powerOfTen(3 * static_cast<int>(unit + 1))) {
        ++unit;
    }
    const int digits = digitsFor(magnitude, unit);
    const std::uint64_t limit = powerOfTen(3 * static_cast<int>(unit) + 3);
    const std::uint64_t half = powerOfTen(3 * static_cast<int>(unit)) / powerOfTen(digits) / 2;
    if (unit + 1 < unitNames.size() && magnitude + half >= limit) {
        ++unit;
        return sign + scaled(magnitude, unit, digitsFor(limit, unit));
    }
    return sign + scaled(magnitude, unit, digits);
}

int adaptiveDigits(std::uint64_t, std::size_t unit) {
    return unit <= 1 ? 0 : static_cast<int>(unit) - 1;
}

// Three significant digits.
int totalDigits(std::uint64_t magnitude, std::size_t unit) {
    const std::uint64_t whole = magnitude / powerOfTen(3 * static_cast<int>(unit));
    return whole >= 100 ? 0 : whole >= 10 ? 1 : 2;
}

} // namespace

std::string bytes(std::int64_t byteCount) { return formatted(byteCount, adaptiveDigits); }

std::string totalBytes(std::int64_t byteCount) { return formatted(byteCount, totalDigits); }

std::string itemTotals(std::int64_t messageCount, std::int64_t byteCount) {
    return "Total: " + std::to_string(messageCount) + (messageCount == 1 ? " message, " : " messages, ") +
           totalBytes(byteCount);
}

std::string transferRate(double bytesPerSecond) {
    const double rate = std::isfinite(bytesPerSecond) && bytesPerSecond > 0 ? std::round(bytesPerSecond) : 0;
    // 2^63 and above do not fit the integer; show the largest count instead.
    constexpr double beyondIntegers = 9223372036854775808.0;
    const std::int64_t whole =
        rate >= beyondIntegers ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(rate);
    return bytes(whole) + "/s";
}

std::string estimatedTimeRemaining(double seconds) {
    // Beyond a million years an estimate says nothing, and the integer conversion must stay defined.
    constexpr double longest = 3.2e13;
    if (std::isnan(seconds) || seconds > longest) {
        return "ETA --";
    }
    const auto total = static_cast<std::int64_t>(std::max(0.0, std::ceil(seconds)));
    if (total < 60) {
        return fmt::format("ETA {}s", total);
    }
    if (total < 3600) {
        return fmt::format("ETA {}:{:02d}", total / 60, total % 60);
    }
    return fmt::format("ETA {}:{:02d}:{:02d}", total / 3600, total / 60 % 60, total % 60);
}

} // namespace q7::Q7Formatters
