/*
 * Formats numbers with ICU for a locale name taken from the environment or given by a caller.
 * localeNamed maps names that carry no language, and names ICU cannot parse, to English. Each
 * formatter falls back to locale-independent output when ICU reports an error.
 */
#include "platform/LocaleNumberFormat.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <cstdlib>

namespace q7 {
namespace {

std::string utf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

// The ICU locale of a locale name as the environment or a caller gives it.
// The C and POSIX locales name no language: their numbers are English.
icu::Locale localeNamed(std::string_view name) {
    if (name.empty() || name == "C" || name == "POSIX") {
        return icu::Locale::getEnglish();
    }
    icu::Locale locale(std::string(name).c_str());
    // ICU marks a name it cannot parse as bogus; that case and en_US_POSIX both give English, like
    // the C and POSIX names.
    if (locale.isBogus() || std::string_view(locale.getName()) == "en_US_POSIX") {
        return icu::Locale::getEnglish();
    }
    return locale;
}

std::string formatted(std::int64_t value, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text =
        icu::number::NumberFormatter::withLocale(locale).formatInt(value, status).toString(status);
    if (U_FAILURE(status)) {
        // On an ICU error the number is written ungrouped, as in 16777216.
        return std::to_string(value);
    }
    return utf8(text);
}

} // namespace

std::string numericLocaleName(const std::function<const char*(const char* variable)>& environment) {
    for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = environment(variable);
        // An empty variable counts as unset, so LC_ALL set to "" falls through to LC_NUMERIC.
        if (value == nullptr || *value == '\0') {
            continue;
        }
        const std::string_view name(value);
        // Cuts at the first dot or at sign: "C.UTF-8" gives "C", which localeNamed then treats as
        // English.
        return std::string(name.substr(0, name.find_first_of(".@")));
    }
    return "C";
}

std::string numericLocaleName() {
    return numericLocaleName([](const char* variable) { return std::getenv(variable); });
}

std::string localeGroupedInteger(std::int64_t value) { return localeGroupedInteger(value, numericLocaleName()); }

std::string localeGroupedInteger(std::int64_t value, std::string_view localeName) {
    return formatted(value, localeNamed(localeName));
}

std::string localeDecimal(double value, int maximumFractionDigits) {
    return localeDecimal(value, maximumFractionDigits, numericLocaleName());
}

std::string localeDecimal(double value, int maximumFractionDigits, std::string_view localeName) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = icu::number::NumberFormatter::withLocale(localeNamed(localeName))
                                        .precision(icu::number::Precision::maxFraction(maximumFractionDigits))
                                        .grouping(UNUM_GROUPING_OFF)
                                        .formatDouble(value, status)
                                        .toString(status);
    if (U_FAILURE(status)) {
        // The fallback always writes a dot and exactly the given number of digits: 13.333 with 1
        // gives 13.3, and 20 gives 20.0 where ICU writes 20.
        return fmt::format("{:.{}f}", value, maximumFractionDigits);
    }
    return utf8(text);
}

} // namespace q7
