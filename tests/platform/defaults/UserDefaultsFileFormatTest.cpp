/*
 * Tests the JSON format used for stored settings. UserDefaultsFileFormat::encoded turns a
 * UserDefaultsValue into a one-member object whose key names the value's type, and decoded turns
 * such an object back into a value or returns nullopt for any other shape. parsed accepts a text
 * only when the whole of it is one JSON object, and serialized writes an object one key per line.
 * The tests check the round trips decoded(encoded(v)) and parsed(serialized(o)), comparing doubles
 * bit for bit.
 */
#include "platform/defaults/UserDefaultsFileFormat.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace q7 {
namespace {

using json = nlohmann::json;
using Limits = std::numeric_limits<double>;

// Each case pairs a value with its exact compact text. Non-finite reals become strings, so every
// sign and payload of NaN is written as "NaN". A string that is not valid UTF-8 goes under
// "stringData" as base64 instead of "string".
TEST(UserDefaultsFileFormat, EachTypeIsAnObjectThatNamesIt) {
    const struct {
        UserDefaultsValue value;
        const char* text;
    } cases[] = {
        {true, R"({"boolean":true})"},
        {false, R"({"boolean":false})"},
        {std::int64_t{0}, R"({"integer":0})"},
        {std::numeric_limits<std::int64_t>::min(), R"({"integer":-9223372036854775808})"},
        {std::numeric_limits<std::int64_t>::max(), R"({"integer":9223372036854775807})"},
        {0.1, R"({"real":0.1})"},
        {1.0, R"({"real":1.0})"},
        {-0.0, R"({"real":-0.0})"},
        {Limits::infinity(), R"({"real":"Infinity"})"},
        {-Limits::infinity(), R"({"real":"-Infinity"})"},
        {Limits::quiet_NaN(), R"({"real":"NaN"})"},
        {-Limits::signaling_NaN(), R"({"real":"NaN"})"},
        {std::string(), R"({"string":""})"},
        {std::string("Grüße \"quoted\"\n"), R"({"string":"Grüße \"quoted\"\n"})"},
        {std::string("/home/ada/\xFC"), R"({"stringData":"L2hvbWUvYWRhL/w="})"},
        {std::string("\xED\xA0\x80"), R"({"stringData":"7aCA"})"}, // an encoded surrogate is not UTF-8
        {Bytes{}, R"({"data":""})"},
        {Bytes{0x00, 0x01, 0x02}, R"({"data":"AAEC"})"},
    };
    for (const auto& c : cases) {
        // dump() with no indent adds no spaces, so the texts must match byte for byte; a whole
        // double such as 1.0 keeps its ".0" and so stays a real.
        EXPECT_EQ(UserDefaultsFileFormat::encoded(c.value).dump(), c.text);
    }
}

// Compares doubles by their bits, so that -0.0 differs from 0.0 and NaN equals NaN.
bool same(const std::optional<UserDefaultsValue>& a, const std::optional<UserDefaultsValue>& b) {
    // Only a pair of doubles gets the bit comparison; any other pair, including an empty optional,
    // uses ordinary optional and variant equality.
    if (a && b && std::holds_alternative<double>(*a) && std::holds_alternative<double>(*b)) {
        const double x = std::get<double>(*a);
        const double y = std::get<double>(*b);
        // Any two NaNs match whatever their bits; otherwise 0.0 and -0.0 differ here, because
        // their sign bits differ although == calls them equal.
        return (std::isnan(x) && std::isnan(y)) || std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
    }
    return a == b;
}

// Besides what encoded writes, "real" takes a JSON integer such as 3 when a double holds it
// exactly, and "string" takes escaped surrogate pairs.
TEST(UserDefaultsFileFormat, ReadsTheShapesItWritesAndThePlainNumbersAPersonMayWrite) {
    const struct {
        const char* entry;
        std::optional<UserDefaultsValue> expected;
    } cases[] = {
        {R"({"boolean":true})", true},
        {R"({"integer":-9223372036854775808})", std::numeric_limits<std::int64_t>::min()},
        {R"({"integer":9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
        {R"({"real":-0.0})", -0.0},
        {R"({"real":1e+23})", 1e23},
        {R"({"real":3})", 3.0},
        {R"({"real":-9007199254740992})", -9007199254740992.0},
        {R"({"real":"Infinity"})", Limits::infinity()},
        {R"({"real":"-Infinity"})", -Limits::infinity()},
        {R"({"real":"NaN"})", Limits::quiet_NaN()},
        {R"({"string":"\u00e9\ud83c\udfb9"})", std::string("é🎹")},
        {R"({"stringData":"/w=="})", std::string("\xFF")},
        {R"({"data":""})", Bytes{}},
        {R"({"data":"AAEC"})", Bytes{0, 1, 2}},
    };
    for (const auto& c : cases) {
        const auto decoded = UserDefaultsFileFormat::decoded(json::parse(c.entry));
        EXPECT_TRUE(same(decoded, c.expected)) << c.entry;
    }
}

// decoded never coerces. Integers out of 64-bit range, quoted or fractional numbers, a misspelt
// key, a second member, unpadded or spaced base64, and non-objects all give nullopt.
TEST(UserDefaultsFileFormat, AnyOtherShapeIsNoSetting) {
    for (const char* entry : {
             R"({"integer":9223372036854775808})",  // past the largest 64-bit integer
             R"({"integer":-9223372036854775809})", // past the smallest
             R"({"integer":5.0})",
             R"({"integer":"5"})",
             R"({"real":9007199254740993})", // a whole number no double holds exactly
             R"({"real":"infinity"})",
             R"({"real":"1.5"})",
             R"({"real":null})",
             R"({"boolean":1})",
             R"({"boolean":"true"})",
             R"({"string":5})",
             R"({"string":["a"]})",
             R"({"stringData":"/w="})",
             R"({"data":"AAE"})",
             R"({"data":"AA EC"})",
             R"({"data":[0,1,2]})",
             R"({"Integer":5})",
             R"({"integer":5,"comment":"two members"})",
             R"({})",
             R"([{"integer":5}])",
             R"("text")",
             R"(5)",
             R"(null)",
         }) {
        EXPECT_EQ(UserDefaultsFileFormat::decoded(json::parse(entry)), std::nullopt) << entry;
    }
}

// A truncated object, trailing text, a number beyond any double, invalid UTF-8 or 301 levels of
// nesting give nullopt, while 201 levels still parse.
TEST(UserDefaultsFileFormat, OnlyAJSONObjectIsASettingsFile) {
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    const std::string shallow = std::string(200, '[') + std::string(200, ']');
    for (const std::string& text : {
             std::string(),
             std::string("not JSON"),
             std::string("[]"),
             std::string(R"([{"a":{"integer":1}}])"),
             std::string(R"({"a":{"integer":1})"), // truncated
             std::string(R"({"a":{"integer":1}} {})"),
             std::string(R"("text")"),
             std::string("42"),
             std::string("null"),
             std::string(R"({"a":{"real":1e400}})"), // no double is that large
             std::string("{\"a\":\"\xFF\"}"),         // not UTF-8
             std::string(R"({"a":)") + deep + "}",
         }) {
        EXPECT_EQ(UserDefaultsFileFormat::parsed(text), std::nullopt) << text;
    }
    // Whitespace around the object is allowed.
    EXPECT_EQ(UserDefaultsFileFormat::parsed("{}"), json::object());
    EXPECT_EQ(UserDefaultsFileFormat::parsed(" \n{ }\n"), json::object());
    EXPECT_EQ(UserDefaultsFileFormat::parsed(R"({"a":)" + shallow + "}"), json::parse(R"({"a":)" + shallow + "}"));
}

// serialized sorts the top-level keys, puts each on its own indented line with its value in
// compact form, and ends with a newline; entries decoded would reject, such as "unknown", are
// written unchanged.
TEST(UserDefaultsFileFormat, WritesOneSettingALineInKeyOrder) {
    json entries = json::object();
    EXPECT_EQ(UserDefaultsFileFormat::serialized(entries), "{}\n");
    entries["turbo"] = UserDefaultsFileFormat::encoded(true);
    entries["deviceNumber"] = UserDefaultsFileFormat::encoded(std::int64_t{0});
    entries["name \"é\""] = UserDefaultsFileFormat::encoded(std::string("Ada"));
    entries["unknown"] = json::parse(R"({"list":[1,2]})");
    EXPECT_EQ(UserDefaultsFileFormat::serialized(entries),
              "{\n"
              "  \"deviceNumber\": {\"integer\":0},\n"
              "  \"name \\\"é\\\"\": {\"string\":\"Ada\"},\n"
              "  \"turbo\": {\"boolean\":true},\n"
              "  \"unknown\": {\"list\":[1,2]}\n"
              "}\n");
    EXPECT_EQ(UserDefaultsFileFormat::parsed(UserDefaultsFileFormat::serialized(entries)), entries);
}

// Each finite double, from subnormals to the extremes, must pass through serialized, parsed and
// decoded and keep its exact bits.
TEST(UserDefaultsFileFormat, EveryFiniteDoubleReadsBackBitForBit) {
    const double cases[] = {
        0.1,
        1.0 / 3.0,
        -0.0,
        1e23, // written as 9.999999999999999e+22
        1e17,
        9007199254740994.0,
        123456789012345680.0,
        Limits::denorm_min(),
        -Limits::denorm_min(),
        Limits::min(),
        Limits::max(),
        Limits::lowest(),
        Limits::epsilon(),
        1.0 + Limits::epsilon(),
        2.2250738585072009e-308, // the largest subnormal
        4.9406564584124654e-320,
    };
    for (const double value : cases) {
        json entries = json::object();
        entries["x"] = UserDefaultsFileFormat::encoded(value);
        const auto read = UserDefaultsFileFormat::parsed(UserDefaultsFileFormat::serialized(entries));
        // ASSERT ends the test before read is dereferenced when parsing fails.
        ASSERT_TRUE(read.has_value()) << value;
        EXPECT_TRUE(same(UserDefaultsFileFormat::decoded(read->at("x")), value)) << entries.dump();
    }
}

// Any valid UTF-8 is a key, even an empty one or one with a NUL byte; a stray 0xFF byte or an
// overlong sequence is refused.
TEST(UserDefaultsFileFormat, KeysMustBeUTF8) {
    EXPECT_TRUE(UserDefaultsFileFormat::isStorableKey(""));
    EXPECT_TRUE(UserDefaultsFileFormat::isStorableKey("org.q7desk.Q7Desk.turbo"));
    EXPECT_TRUE(UserDefaultsFileFormat::isStorableKey("Grüße 🎹"));
    EXPECT_TRUE(UserDefaultsFileFormat::isStorableKey(std::string("a\0b", 3)));
    EXPECT_FALSE(UserDefaultsFileFormat::isStorableKey("\xFF"));
    EXPECT_FALSE(UserDefaultsFileFormat::isStorableKey("\xC0\xAF")); // an overlong "/"
}

} // namespace
} // namespace q7
