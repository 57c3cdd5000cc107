#include "platform/LocaleNumberFormat.hpp"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <cstring>

namespace q7 {
namespace {

std::string formatted(std::int64_t value, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text =
        icu::number::NumberFormatter::withLocale(locale).formatInt(value, status).toString(status);
    if (U_FAILURE(status)) {
        return std::to_string(value);
    }
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

} // namespace

std::string localeGroupedInteger(std::int64_t value) {
    const icu::Locale& locale = icu::Locale::getDefault();
    if (std::strcmp(locale.getName(), "en_US_POSIX") == 0) {
        return formatted(value, icu::Locale::getEnglish());
    }
    return formatted(value, locale);
}

std::string localeGroupedInteger(std::int64_t value, std::string_view localeName) {
    return formatted(value, icu::Locale(std::string(localeName).c_str()));
}

} // namespace q7
