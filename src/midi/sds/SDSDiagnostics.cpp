#include "midi/sds/SDSDiagnostics.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

namespace q7::SDSDiagnostics {

std::string secondsText(std::chrono::nanoseconds duration) {
    const std::int64_t count = duration.count();
    // In unsigned arithmetic, so that the most negative count has a magnitude too.
    const std::uint64_t magnitude =
        count < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    std::string fraction = fmt::format("{:09}", magnitude % 1'000'000'000U);
    while (fraction.size() > 1 && fraction.back() == '0') {
        fraction.pop_back();
    }
    return fmt::format("{}{}.{} seconds", count < 0 ? "-" : "", magnitude / 1'000'000'000U, fraction);
}

std::string decimalText(double value) {
    if (!std::isfinite(value)) {
        return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    }
    std::string text = fmt::format("{}", value); // the shortest form that reads back exactly
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

} // namespace q7::SDSDiagnostics
