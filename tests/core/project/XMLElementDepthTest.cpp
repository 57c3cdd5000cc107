#include "core/project/XMLElementDepth.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace q7 {
namespace {

constexpr std::int64_t unbounded = std::numeric_limits<std::int64_t>::max();

TEST(XMLElementDepth, CountsWhatLibplistWouldNest) {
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
        EXPECT_EQ(xmlElementDepth(c.text, unbounded), c.depth) << c.text;
    }
}

TEST(XMLElementDepth, StopsOnceTheDepthIsExceeded) {
    std::string deep;
    for (int i = 0; i < 1000; ++i) {
        deep += "<array>";
    }
    EXPECT_EQ(xmlElementDepth(deep, 10), 11);
    EXPECT_EQ(xmlElementDepth(deep, unbounded), 1000);
}

} // namespace
} // namespace q7
