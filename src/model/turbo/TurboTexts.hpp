#pragma once

#include "core/turbo/TurboSpeed.hpp"

#include <fmt/format.h>

#include <string>

namespace q7 {

// A speed's multiplier as the Turbo texts show it: "20", "13.3", "1".
// The multipliers have at most one fraction digit, written the same in every
// locale.
inline std::string turboMultiplierText(TurboSpeed speed) { return fmt::format("{:g}", multiplier(speed)); }

} // namespace q7
