#include "platform/LocaleNumberFormat.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <string>

namespace q7 {
namespace {

TEST(LocaleNumberFormat, GroupsDigitsAsTheLocaleDoes) {
    EXPECT_EQ(localeGroupedInteger(16'777'216, "en_US"), "16,777,216");
    EXPECT_EQ(localeGroupedInteger(16'777'216, "de_DE"), "16.777.216");
    EXPECT_EQ(localeGroupedInteger(999, "en_US"), "999");
    EXPECT_EQ(localeGroupedInteger(-1'000, "en_US"), "-1,000");
}

TEST(LocaleNumberFormat, WritesDecimalsWithTheUsersSeparator) {
    struct Case {
        const char* locale;
        double value;
        std::string text;
    };
    const Case cases[] = {
        {"en_US", 13.3, "13.3"}, {"de_DE", 13.3, "13,3"}, {"de_DE", 20.0, "20"},
        {"de_DE", 1234.56, "1234,6"}, {"en_US_POSIX", 6.7, "6.7"},
    };
    const icu::Locale saved = icu::Locale::getDefault();
    for (const Case& c : cases) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(c.locale), status);
        EXPECT_EQ(localeDecimal(c.value, 1), c.text) << c.locale;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(saved, status);
}

} // namespace
} // namespace q7
