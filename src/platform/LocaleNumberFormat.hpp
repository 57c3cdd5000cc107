#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace q7 {

// An integer in plain decimal with the digit grouping of the user's locale
// ("16,777,216" in English, "16.777.216" in German). The C and POSIX locales,
// which name no language, group as English does.
std::string localeGroupedInteger(std::int64_t value);

// The same for the named ICU locale, such as "en_US" or "de_DE".
std::string localeGroupedInteger(std::int64_t value, std::string_view localeName);

// A number rounded to at most maximumFractionDigits fraction digits, without
// digit grouping, in the number format of the user's locale ("13.3" in
// English, "13,3" in German, "20" in both). The C and POSIX locales write as
// English does.
std::string localeDecimal(double value, int maximumFractionDigits);

} // namespace q7
