#include "platform/LocaleNumberFormat.hpp"

#include <gtest/gtest.h>

namespace q7 {
namespace {

TEST(LocaleNumberFormat, GroupsDigitsAsTheLocaleDoes) {
    EXPECT_EQ(localeGroupedInteger(16'777'216, "en_US"), "16,777,216");
    EXPECT_EQ(localeGroupedInteger(16'777'216, "de_DE"), "16.777.216");
    EXPECT_EQ(localeGroupedInteger(999, "en_US"), "999");
    EXPECT_EQ(localeGroupedInteger(-1'000, "en_US"), "-1,000");
}

} // namespace
} // namespace q7
