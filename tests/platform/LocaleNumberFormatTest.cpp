/*
 * Tests the locale number helpers. localeGroupedInteger and localeDecimal are checked with a
 * locale name given, and numericLocaleName with an environment lookup passed in. Without a locale
 * name, both helpers are expected to follow the numeric locale from the environment, not ICU's
 * default locale. The last test sets ICU's default locale and the variables through scoped
 * EnvironmentVariable objects, and puts the ICU default back at its end.
 */
#include "platform/LocaleNumberFormat.hpp"
#include "support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <map>
#include <string>

namespace q7 {
namespace {

using testing_support::EnvironmentVariable;

TEST(LocaleNumberFormat, GroupsDigitsAsTheLocaleDoes) {
    EXPECT_EQ(localeGroupedInteger(16'777'216, "en_US"), "16,777,216");
    EXPECT_EQ(localeGroupedInteger(16'777'216, "de_DE"), "16.777.216");
    EXPECT_EQ(localeGroupedInteger(999, "en_US"), "999");
    EXPECT_EQ(localeGroupedInteger(-1'000, "en_US"), "-1,000");
    // The C locale groups as en_US does.
    EXPECT_EQ(localeGroupedInteger(16'777'216, "C"), "16,777,216");
}

TEST(LocaleNumberFormat, WritesDecimalsWithTheLocalesSeparator) {
    struct Case {
        const char* locale;
        double value;
        std::string text;
    };
    // All cases ask for one fraction digit: 20.0 loses its ".0", and 1234.56 rounds to "1234,6"
    // with no grouping of the whole part.
    const Case cases[] = {
        {"en_US", 13.3, "13.3"},   {"de_DE", 13.3, "13,3"}, {"de_DE", 20.0, "20"}, {"de_DE", 1234.56, "1234,6"},
        {"en_US_POSIX", 6.7, "6.7"}, {"C", 6.7, "6.7"},       {"POSIX", 13.3, "13.3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(localeDecimal(c.value, 1, c.locale), c.text) << c.locale;
    }
}

TEST(LocaleNumberFormat, TheNumericLocaleIsTakenFromTheEnvironmentAsTheWindowTakesIt) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string name;
    };
    // LC_ALL wins, then LC_NUMERIC, then LANG. An empty LC_ALL is skipped and LC_MESSAGES is never
    // used. The codeset and any @ modifier are stripped, C.UTF-8 becomes C, and with nothing set
    // the answer is C.
    const Case cases[] = {
        {{{"LC_ALL", "fr_FR.UTF-8"}, {"LC_NUMERIC", "de_DE.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "fr_FR"},
        {{{"LC_ALL", ""}, {"LC_NUMERIC", "de_DE.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}, {"LANG", "en_US"}},
         "de_DE"},
        {{{"LC_MESSAGES", "de_DE"}, {"LANG", "en_GB.ISO-8859-1"}}, "en_GB"},
        {{{"LANG", "de_DE@euro"}}, "de_DE"},
        {{{"LC_NUMERIC", "de_DE.UTF-8@euro"}}, "de_DE"},
        {{{"LC_ALL", "C.UTF-8"}}, "C"},
        {{}, "C"},
    };
    for (const Case& c : cases) {
        // The lookup mimics getenv: nullptr for a variable that is not set.
        const std::string name = numericLocaleName([&](const char* variable) -> const char* {
            const auto found = c.environment.find(variable);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        });
        EXPECT_EQ(name, c.name);
    }
}

// Messages in English, numbers in German: the numbers are German, whatever
// locale ICU took as its default.
TEST(LocaleNumberFormat, TheUsersNumbersFollowTheNumericLocaleNotTheMessagesLocale) {
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    // ICU's default is set to English, so a German result can only come from the environment.
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    {
        // std::nullopt unsets the variable until the object goes out of scope.
        const EnvironmentVariable all("LC_ALL", std::nullopt);
        const EnvironmentVariable numeric("LC_NUMERIC", "de_DE.UTF-8");
        const EnvironmentVariable messages("LC_MESSAGES", "en_US.UTF-8");
        const EnvironmentVariable lang("LANG", "en_US.UTF-8");
        EXPECT_EQ(localeDecimal(13.3, 1), "13,3");
        EXPECT_EQ(localeGroupedInteger(16'777'216), "16.777.216");
    }
    {
        const EnvironmentVariable all("LC_ALL", std::nullopt);
        const EnvironmentVariable numeric("LC_NUMERIC", std::nullopt);
        const EnvironmentVariable lang("LANG", "de_DE.UTF-8");
        // With LC_NUMERIC unset, LANG decides the numbers.
        EXPECT_EQ(localeDecimal(13.3, 1), "13,3");
    }
    // Restores the default saved at the start.
    icu::Locale::setDefault(saved, status);
}

} // namespace
} // namespace q7
