#include "platform/LocaleNumberFormat.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <cstring>

namespace q7 {
namespace {

std::string utf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

std::string formatted(std::int64_t value, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text =
        icu::number::NumberFormatter::withLocale(locale).formatInt(value, status).toString(status);
    if (U_FAILURE(status)) {
        return std::to_string(value);
    }
    return utf8(text);
}

// The user's locale as ICU takes it from the process's environment.
const icu::Locale& userLocale() {
    const icu::Locale& locale = icu::Locale::getDefault();
    if (std::strcmp(locale.getName(), "en_US_POSIX") == 0) {
        return icu::Locale::getEnglish();
    }
    return locale;
}

} // namespace

std::string localeGroupedInteger(std::int64_t value) { return formatted(value, userLocale()); }

std::string localeDecimal(double value, int maximumFractionDigits) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = icu::number::NumberFormatter::withLocale(userLocale())
                                        .precision(icu::number::Precision::maxFraction(maximumFractionDigits))
                                        .grouping(UNUM_GROUPING_OFF)
                                        .formatDouble(value, status)
                                        .toString(status);
    if (U_FAILURE(status)) {
        return fmt::format("{:.{}f}", value, maximumFractionDigits);
    }
    return utf8(text);
}

std::string localeGroupedInteger(std::int64_t value, std::string_view localeName) {
    return formatted(value, icu::Locale(std::string(localeName).c_str()));
}

} // namespace q7
