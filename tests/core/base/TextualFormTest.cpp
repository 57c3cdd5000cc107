/*
 * Checks the textual form: a case name alone, or followed by parentheses holding labelled fields
 * or bare values. Strings are quoted and escaped, booleans are written as words, and doubles
 * always keep a decimal point. Also covers the hex byte format and the stamp counter.
 */
#include "core/base/Stamp.hpp"
#include "core/base/TextualForm.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace q7 {
namespace {

struct Nested {
    // Because this type has its own textualForm, it appears nested without quotes, while its
    // string field stays quoted with the inner quote escaped.
    std::string textualForm() const { return TextualForm("inner").field("name", "a\"b").str(); }
};

TEST(TextualForm, RendersCaseNameAndLabelledPayload) {
    EXPECT_EQ(TextualForm("unterminated").str(), "unterminated");
    EXPECT_EQ(TextualForm("checksumMismatch").field("expected", 5).field("actual", 6).str(),
              "checksumMismatch(expected: 5, actual: 6)");
    EXPECT_EQ(TextualForm("unexpectedStatus").value(std::uint8_t{144}).str(), "unexpectedStatus(144)");
    EXPECT_EQ(TextualForm("named").field("name", "KICK").str(), "named(name: \"KICK\")");
    EXPECT_EQ(TextualForm("outer").field("cause", Nested{}).field("flag", true).str(),
              "outer(cause: inner(name: \"a\\\"b\"), flag: true)");
    EXPECT_EQ(TextualForm("rate").value(44100.0).str(), "rate(44100.0)");
    EXPECT_EQ(TextualForm("rate").value(0.5).str(), "rate(0.5)");
}

TEST(TextualForm, HexByteIsTwoUpperCaseDigits) {
    EXPECT_EQ(hexByte(0x00), "0x00");
    EXPECT_EQ(hexByte(0x9a), "0x9A");
    EXPECT_EQ(hexByte(0xFF), "0xFF");
}

TEST(Stamp, SkipsZeroWhenItWraps) {
    EXPECT_EQ(nextStamp(0), 1u);
    EXPECT_EQ(nextStamp(41), 42u);
    // The maximum plus one wraps to 0, which is skipped, so the result is 1.
    EXPECT_EQ(nextStamp(std::numeric_limits<std::uint64_t>::max()), 1u);
}

} // namespace
} // namespace q7
