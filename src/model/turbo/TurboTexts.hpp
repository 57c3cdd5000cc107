#pragma once

#include "core/turbo/TurboSpeed.hpp"
#include "platform/LocaleNumberFormat.hpp"

#include <fmt/format.h>

#include <string>

namespace q7 {

// A speed's multiplier as the Turbo texts show it, in the user's number
// format: "20", "13.3" in English, "13,3" where the decimal separator is a
// comma. The multipliers have at most one fraction digit.
inline std::string turboMultiplierText(TurboSpeed speed) { return localeDecimal(multiplier(speed), 1); }

// The same written alike in every locale, for the fields of diagnostic
// events, which tools read: "20", "13.3".
inline std::string turboMultiplierRecordText(TurboSpeed speed) { return fmt::format("{:g}", multiplier(speed)); }

} // namespace q7
