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

} // namespace q7
