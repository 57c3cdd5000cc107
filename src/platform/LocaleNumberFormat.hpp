#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace q7 {

// The locale the user chose for numbers, as the process's environment names
// it: LC_ALL, else LC_NUMERIC, else LANG, the first that is set and not
// empty, without its codeset or modifier ("de_DE" for "de_DE.UTF-8@euro");
// "C" when none is. The interface toolkit takes its numbers from the same
// variables in the same order, so the model's numbers read like the window's.
std::string numericLocaleName();
// The same from the given lookup of an environment variable (null: unset).
std::string numericLocaleName(const std::function<const char*(const char* variable)>& environment);

// An integer in plain decimal with the digit grouping of the user's numeric
// locale ("16,777,216" in English, "16.777.216" in German). The C and POSIX
// locales, which name no language, group as English does.
std::string localeGroupedInteger(std::int64_t value);

// The same for the named locale, such as "en_US" or "de_DE".
std::string localeGroupedInteger(std::int64_t value, std::string_view localeName);

// A number rounded to at most maximumFractionDigits fraction digits, without
// digit grouping, in the number format of the user's numeric locale ("13.3"
// in English, "13,3" in German, "20" in both). The C and POSIX locales write
// as English does.
std::string localeDecimal(double value, int maximumFractionDigits);

// The same for the named locale.
std::string localeDecimal(double value, int maximumFractionDigits, std::string_view localeName);

} // namespace q7
