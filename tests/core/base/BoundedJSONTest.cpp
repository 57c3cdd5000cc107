#include "core/base/BoundedJSON.hpp"

#include <gtest/gtest.h>

#include <string>

namespace q7 {
namespace {

TEST(BoundedJSON, CountsTheArraysAndObjectsOpenAtOnceOutsideStrings) {
    const struct {
        std::string text;
        bool deeperThanTwo;
    } cases[] = {
        {"[]", false},
        {"[[]]", false},
        {"[[[]]]", true},
        {R"({"a":{"b":1}})", false},
        {R"({"a":{"b":[1]}})", true},
        {"[[1],[2],[3]]", false},  // siblings do not add up
        {R"(["[[[[", "{{{"])", false},  // brackets inside strings
        {R"(["\"[[[[", 1])", false},  // an escaped quote does not end the string
        {R"(["\\", [[[]]]])", true},  // an escaped backslash does
        {std::string(10'000'000, '['), true},
        {"]]]][[", false},  // no JSON, but not deep: the parser refuses it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nestsDeeperThan(c.text, 2), c.deeperThanTwo) << c.text.substr(0, 40);
    }
}

TEST(BoundedJSON, ParsesOnlyJSONWithinTheDepth) {
    EXPECT_EQ(boundedJSON(R"({"a":[1,2]})", 2), nlohmann::json::parse(R"({"a":[1,2]})"));
    EXPECT_EQ(boundedJSON("[[[1]]]", 2), std::nullopt);
    EXPECT_EQ(boundedJSON("not JSON", 2), std::nullopt);
    EXPECT_EQ(boundedJSON(R"({"a":1} {})", 2), std::nullopt);
    EXPECT_EQ(boundedJSON("", 2), std::nullopt);
}

} // namespace
} // namespace q7
