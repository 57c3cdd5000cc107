/*
 * Checks xmlOutline, a single scan of XML-like text that reports how deeply elements nest, how
 * many elements stand at top level, and the text of every integer and real element. It also checks
 * isPlainXMLInteger and isPlainXMLReal, which judge such text. Each test walks a table of inputs
 * and compares one field of the result, streaming the input into the failure message so that a
 * broken case names itself. Comments, processing instructions, CDATA and DOCTYPE content are
 * expected to add no depth, no elements and no numbers.
 */
#include "core/project/XMLOutline.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace q7 {
namespace {

// Passing the largest int64 as the limit lets every scan run to the end of its input, so the depth
// reported is the true maximum.
constexpr std::int64_t unbounded = std::numeric_limits<std::int64_t>::max();

TEST(XMLOutline, CountsTheDepthLibplistWouldNest) {
    struct Case {
        std::string text;
        std::int64_t depth;
    };
    const std::vector<Case> cases = {
        {"<plist><dict><key>a</key><array/></dict></plist>", 3},
        {"<plist><array></array><array><true/></array></plist>", 2},
        {"<a><!-- <b><c> --></a>", 1},
        {"<a><!-- \"--> <b>", 2},                               // comments ignore quotes
        {"<a><![CDATA[<b><c>]]></a>", 1},
        {"<?a \"?><b>\" ?><c>", 1},                            // instructions honour double quotes
        {"<?a '?><b>' ?><c>", 2},                              // but not single ones
        {"<?><a>", 1},                                         // "<?>" is a whole instruction
        {"<!DOCTYPE x [ <!ENTITY e \"]>\"> <b> ]><a>", 1},      // the subset ends at "]>" outside quotes
        {"<!DOCTYPE x [ [ ] > <b> ]><a>", 1},
        {"<!DOCTYPE x '[' ><a>", 0},                           // the subset is never closed
        {"<a x=\"></a>\"><b>", 2},                             // quoted ">" does not end a tag
        {"<a x='></a>'><b>", 1},
        {"</a></a><b><c>", 2},                                 // closings never bank depth
        {"<a x=\"/\"><b/>", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xmlOutline(c.text, unbounded).depth, c.depth) << c.text;
    }
}

TEST(XMLOutline, StopsOnceTheDepthIsExceeded) {
    std::string deep;
    for (int i = 0; i < 1000; ++i) {
        deep += "<array>";
    }
    // With a limit of 10 the scan reports 11, one past the limit, instead of counting all 1000
    // openings.
    EXPECT_EQ(xmlOutline(deep, 10).depth, 11);
    EXPECT_EQ(xmlOutline(deep, unbounded).depth, 1000);
}

// A plist element is looked through: its children count as top level at any nesting, and the plist
// itself never counts, so an empty or self-closed plist yields 0.
TEST(XMLOutline, CountsTheElementsInsideNoOtherElement) {
    struct Case {
        std::string text;
        std::int64_t count;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"<?xml version=\"1.0\"?><!DOCTYPE plist><plist version=\"1.0\"><dict><key>a</key></dict></plist>", 1},
        {"<a><b/><c/></a>", 1},
        {"<!-- <a/> --><a/><?b <c/> ?><![CDATA[<d/>]]>", 1},
        {"<array/><array/>", 2},
        {"<dict/><key>Version</key><integer>1</integer>", 3},
        // libplist reads through <plist>, wherever it stands.
        {"<plist><dict/><key/></plist>", 2},
        {"<plist><plist><dict/></plist><array/></plist>", 2},
        {"<plist><dict/></plist><array/>", 2},
        {"<plist/><plist></plist>", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xmlOutline(c.text, unbounded).topLevelElementCount, c.count) << c.text;
    }
}

// Only elements named exactly integer or real are collected, in document order. Their text is kept
// only when plain characters run straight to the matching closing tag. An inner comment or CDATA,
// a mismatched or missing close, or a self-closed element gives nullopt, while an empty pair gives
// an empty string.
TEST(XMLOutline, FindsEveryNumberElementWithItsText) {
    using Kind = XMLNumberElement::Kind;
    struct Case {
        std::string text;
        std::vector<XMLNumberElement> numbers;
    };
    const std::vector<Case> cases = {
        {"<array><integer>1</integer><real> 2.5 </real><string>3</string></array>",
         {{Kind::integer, "1"}, {Kind::real, " 2.5 "}}},
        {"<integer></integer><real/>", {{Kind::integer, ""}, {Kind::real, std::nullopt}}},
        {"<integer>1<!-- c -->2</integer>", {{Kind::integer, std::nullopt}}},
        {"<integer><![CDATA[1]]></integer>", {{Kind::integer, std::nullopt}}},
        {"<integer>1</real>", {{Kind::integer, std::nullopt}}},
        {"<integer>1", {{Kind::integer, std::nullopt}}},
        {"<integer x=\">\">6</integer >", {{Kind::integer, "6"}}},
        {"<integer x='>'>6</integer>", {{Kind::integer, "'>6"}}}, // the tag ends at the first ">"
        {"<!-- <integer>1</integer> --><integers>2</integers>", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xmlOutline(c.text, unbounded).numbers, c.numbers) << c.text;
    }
}

// An accepted text is an optional sign and decimal digits with no leading zero except a lone 0,
// padded only by spaces, tabs or newlines, and within the int64 range. A vertical tab, a hex or
// octal look, an entity, or a value one past either int64 end is refused.
TEST(XMLOutline, TellsPlainIntegersFromWhatLibplistMisreads) {
    for (const std::string text : {"0", "-0", "+7", " 12\n", "9223372036854775807", "\t-9223372036854775808"}) {
        EXPECT_TRUE(isPlainXMLInteger(text)) << text;
    }
    for (const std::string text : {"", " ", "-", "1x", "0x10", "010", "00", "1 2", "+-1", "&#49;", "\v1",
                                   "9223372036854775808", "-9223372036854775809", "18446744073709551616"}) {
        EXPECT_FALSE(isPlainXMLInteger(text)) << text;
    }
}

// Unlike integers, reals allow leading zeros and an exponent, and need a digit on at least one
// side of the point; nan, inf, hex floats and comma decimals are refused.
TEST(XMLOutline, TellsDecimalRealsFromOtherTexts) {
    for (const std::string text : {"1", "1.0", ".5", "5.", "-1e3", "+2.5E-7", " 007.50 "}) {
        EXPECT_TRUE(isPlainXMLReal(text)) << text;
    }
    for (const std::string text : {"", ".", "e3", "1e", "1e+", "nan", "inf", "0x1p3", "1,5", "abc", "1.0.0", "--1"}) {
        EXPECT_FALSE(isPlainXMLReal(text)) << text;
    }
}

} // namespace
} // namespace q7
