/*
 * Tests the XML property-list project format. The root is a dictionary holding exactly "Version" 1
 * and a "File Array" of dictionaries, each with "File", "Loop" and "Stereo". The writer emits a
 * fixed tab-indented layout between the header and footer strings, stores no sample position,
 * escapes markup and carriage returns, and refuses characters XML cannot hold. The reader requires
 * a single well-formed root, takes numbers only when they are exact integers, ignores the Addr,
 * New and Size item keys and refuses other extra keys. The tests also pin which error wins, the
 * row, path, total-byte and nesting limits, and what decodeSniffed reports for the same inputs.
 */
#include "core/project/ProjectFixtures.hpp"
#include "core/project/Q7ProjectCodec.hpp"
#include "core/project/Q7ProjectPropertyListFormat.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace q7 {
namespace {

namespace fs = std::filesystem;
using namespace q7::testing;
using Error = Q7ProjectCodecError;
using Q7ProjectCodec::Limits;

const fs::path projectFile = "/nonexistent-q7desk/Projects/list.q7";
const std::string folder = "/nonexistent-q7desk/Projects";
constexpr auto xmlFormat = Q7ProjectFormat::macOSXMLPropertyListV1;

// The exact bytes the writer puts before the first item; the tests compare whole outputs against
// it.
const std::string header =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "\t<key>Version</key>\n\t<integer>1</integer>\n"
    "\t<key>File Array</key>\n\t<array>\n";
const std::string footer = "\t</array>\n</dict>\n</plist>\n";

// Relative "*" paths resolve against the folder of projectFile.
Q7Project decodeXML(const std::string& text, const Limits& limits = Limits::defaults) {
    return Q7ProjectCodec::decode(bytesOf(text), xmlFormat, projectFile, limits);
}

std::string encodeXML(const Q7Project& project, const Limits& limits = Limits::defaults) {
    return textOf(Q7ProjectCodec::encode(project, xmlFormat, projectFile, limits));
}

// A property list with the given root entries.
std::string plist(const std::string& rootEntries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + rootEntries +
           "</dict></plist>\n";
}

// A version 1 property list with the given item dictionaries' contents.
std::string projectWithRows(const std::vector<std::string>& rows) {
    std::string entries = "<key>Version</key><integer>1</integer><key>File Array</key><array>";
    for (const std::string& row : rows) {
        entries += "<dict>" + row + "</dict>";
    }
    return plist(entries + "</array>");
}

// The default values 0 and 0 read as useFileSetting and bothChannels.
std::string row(const std::string& file, const std::string& loop = "<integer>0</integer>",
                const std::string& stereo = "<integer>0</integer>") {
    return "<key>File</key>" + file + "<key>Loop</key>" + loop + "<key>Stereo</key>" + stereo;
}

TEST(Q7ProjectPropertyList, EmptyProjectIsTheFixedPiecesOnly) {
    const std::string encoded = encodeXML(Q7Project{42, {}});
    EXPECT_EQ(encoded, header + footer);
    // Position 42 is dropped when writing, so the decoded project is the default one.
    EXPECT_EQ(decodeXML(encoded), Q7Project{}); // no sample position is stored
}

TEST(Q7ProjectPropertyList, WritesEachItemAsOneDictionary) {
    // The first file lies under the folder, so it is written as "*sub/kick.wav". Each dictionary
    // holds File, Loop and Stereo, in that order and with that indentation.
    const Q7Project project{0,
                            {{folder + "/sub/kick.wav", Q7LoopMode::enabled, Q7StereoMode::leftChannel},
                             {"/Volumes/x.aif", Q7LoopMode::disabled, Q7StereoMode::rightChannel}}};
    const std::string expected = header +
                                 "\t\t<dict>\n\t\t\t<key>File</key>\n\t\t\t<string>*sub/kick.wav</string>\n"
                                 "\t\t\t<key>Loop</key>\n\t\t\t<integer>1</integer>\n"
                                 "\t\t\t<key>Stereo</key>\n\t\t\t<integer>1</integer>\n\t\t</dict>\n"
                                 "\t\t<dict>\n\t\t\t<key>File</key>\n\t\t\t<string>/Volumes/x.aif</string>\n"
                                 "\t\t\t<key>Loop</key>\n\t\t\t<integer>2</integer>\n"
                                 "\t\t\t<key>Stereo</key>\n\t\t\t<integer>2</integer>\n\t\t</dict>\n" +
                                 footer;
    EXPECT_EQ(encodeXML(project), expected);
    EXPECT_EQ(decodeXML(expected), project);
    // The sniffer recognizes the writer's own output and gives the same project.
    EXPECT_EQ(Q7ProjectCodec::decodeSniffed(bytesOf(expected), projectFile), project);
}

TEST(Q7ProjectPropertyList, EscapesMarkupAndReadsItBack) {
    const Q7Project project{0, {{folder + "/Kicks & Snares/a<1>.wav"}, {"/it's \"quoted\".wav"}}};
    const std::string encoded = encodeXML(project);
    // &, <, > and both quote characters are written as entities.
    EXPECT_NE(encoded.find("\t\t\t<string>*Kicks &amp; Snares/a&lt;1&gt;.wav</string>\n"), std::string::npos);
    EXPECT_NE(encoded.find("\t\t\t<string>/it&apos;s &quot;quoted&quot;.wav</string>\n"), std::string::npos);
    EXPECT_EQ(decodeXML(encoded), project);
}

TEST(Q7ProjectPropertyList, CarriageReturnSurvivesAsACharacterReference) {
    // XML parsers turn a raw CR or CRLF into LF, so CR is written as a character reference to come
    // back unchanged. Tab and LF stay raw.
    const Q7Project project{0, {{"/a\rb\r\nc\td\ne.wav"}}};
    const std::string encoded = encodeXML(project);
    EXPECT_NE(encoded.find("<string>/a&#13;b&#13;\nc\td\ne.wav</string>"), std::string::npos);
    EXPECT_EQ(encoded.find('\r'), std::string::npos);
    EXPECT_EQ(decodeXML(encoded), project);
}

TEST(Q7ProjectPropertyList, RefusesCharactersXMLCannotHold) {
    for (const std::string& bad : {std::string("\x01"), std::string("\x1F"), std::string("\xEF\xBF\xBE"),
                                   std::string("\xEF\xBF\xBF")}) {
        // Each bad sequence sits in the second item, so the error reports index 1.
        expectProjectError([&] { encodeXML(Q7Project{0, {{"/ok.wav"}, {"/a" + bad + ".wav"}}}); },
                           Error::invalidXMLCharacter(1));
    }
    // Multi-byte characters that XML permits survive a full write and read.
    const Q7Project accepted{0, {{"/\xEF\xBF\xBD\xF0\x9F\xA5\x81\xEE\x80\x80.wav"}}};
    EXPECT_EQ(decodeXML(encodeXML(accepted)), accepted);
    // Not UTF-8 at all is refused before the character check.
    expectProjectError([] { encodeXML(Q7Project{0, {{"/a\xFF\x01.wav"}}}); }, Error::invalidUTF8(0));
}

TEST(Q7ProjectPropertyList, WriterStopsAtTheTotalByteLimit) {
    // Limits here are listed as total bytes, rows, path bytes. A limit equal to the fixed size
    // passes; one byte less fails, and the error carries the limit and the size the write would
    // reach.
    const auto fixed = static_cast<std::int64_t>((header + footer).size());
    EXPECT_EQ(encodeXML(Q7Project{}, {fixed, 10, 100}).size(), static_cast<std::size_t>(fixed));
    expectProjectError([&] { encodeXML(Q7Project{}, {fixed - 1, 10, 100}); },
                       Error::totalByteLimitExceeded(fixed - 1, fixed));
    // The first piece of an item, "\t\t<dict>\n", goes over.
    const auto beforeItems = static_cast<std::int64_t>(header.size());
    // The limit allows 8 bytes past the header, and "\t\t<dict>\n" is 9 bytes, so the write would
    // reach header + 9.
    expectProjectError([&] { encodeXML(Q7Project{0, {{"/a.wav"}}}, {beforeItems + 8, 10, 100}); },
                       Error::totalByteLimitExceeded(beforeItems + 8, beforeItems + 9));
}

TEST(Q7ProjectPropertyList, ReadsIntegersOnlyWhenExact) {
    struct Case {
        std::string value;
        std::optional<Q7LoopMode> loop; // none: schema error
    };
    // Loop raw values are 0 useFileSetting, 1 enabled, 2 disabled. Surrounding whitespace and a
    // "+" are accepted in integers. A real counts when it holds an exact integer, so 1.5, nan and
    // a value beyond the integer range are refused.
    const std::vector<Case> cases = {
        {"<integer>2</integer>", Q7LoopMode::disabled},
        {"<integer> +1\n</integer>", Q7LoopMode::enabled},
        {"<real>1.0</real>", Q7LoopMode::enabled},
        {"<real>0</real>", Q7LoopMode::useFileSetting},
        {"<real>2e0</real>", Q7LoopMode::disabled},
        {"<real>1.5</real>", std::nullopt},
        {"<real>nan</real>", std::nullopt},
        {"<real>1e300</real>", std::nullopt},
        // Texts that libplist reads as some number all the same.
        {"<integer></integer>", std::nullopt},
        {"<integer/>", std::nullopt},
        {"<integer>1x</integer>", std::nullopt},
        {"<integer>0x1</integer>", std::nullopt},
        {"<integer>01</integer>", std::nullopt},
        {"<integer>1<!-- and -->0</integer>", std::nullopt},
        {"<integer>-18446744073709551615</integer>", std::nullopt},
        {"<real>abc</real>", std::nullopt},
        {"<real></real>", std::nullopt},
        {"<real>0x1p0</real>", std::nullopt},
        {"<true/>", std::nullopt},
        {"<false/>", std::nullopt},
        {"<string>1</string>", std::nullopt},
        {"<array><integer>1</integer></array>", std::nullopt},
        {"<data>AQ==</data>", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string text = projectWithRows({row("<string>/a.wav</string>", c.value)});
        if (c.loop) {
            EXPECT_EQ(decodeXML(text).items.at(0).loopMode, *c.loop);
        } else {
            // Every refused number form reports a schema error, not a mode error.
            expectProjectError([&] { decodeXML(text); }, Error::invalidPropertyListSchema());
        }
    }
}

TEST(Q7ProjectPropertyList, RefusesEverythingOutsideTheSchema) {
    const std::string version = "<key>Version</key><integer>1</integer>";
    const std::string files = "<key>File Array</key><array/>";
    const std::string goodRow = row("<string>/a.wav</string>");
    struct Case {
        std::string name;
        std::string text;
        Error error;
    };
    // The cases pin the order of checks. The version is checked before the File Array's type.
    // Every value's type is checked before any mode range, so a loop of 7 with a non-number stereo
    // is a schema error. Integers outside int64 are schema errors, while in-range mode values
    // outside 0 to 2 keep their full value in the error. Path checks come last, UTF-8 before the
    // folder rule.
    const std::vector<Case> cases = {
        {"root is an array", "<plist version=\"1.0\"><array/></plist>", Error::invalidPropertyListSchema()},
        {"extra root key", plist(version + files + "<key>Name</key><string>x</string>"),
         Error::invalidPropertyListSchema()},
        {"no version", plist(files), Error::invalidPropertyListSchema()},
        {"version as string", plist("<key>Version</key><string>1</string>" + files),
         Error::invalidPropertyListSchema()},
        {"version 2", plist("<key>Version</key><integer>2</integer>" + files),
         Error::unsupportedPropertyListVersion()},
        {"version 1.5", plist("<key>Version</key><real>1.5</real>" + files), Error::invalidPropertyListSchema()},
        {"version before file array", plist("<key>Version</key><integer>0</integer><key>File Array</key><true/>"),
         Error::unsupportedPropertyListVersion()},
        {"file array is a dict", plist(version + "<key>File Array</key><dict/>"), Error::invalidPropertyListSchema()},
        {"row is a string", plist(version + "<key>File Array</key><array><string>/a</string></array>"),
         Error::invalidPropertyListSchema()},
        {"row without Stereo",
         projectWithRows({"<key>File</key><string>/a</string><key>Loop</key><integer>0</integer>"}),
         Error::invalidPropertyListSchema()},
        {"row with Name", projectWithRows({goodRow + "<key>Name</key><string>x</string>"}),
         Error::invalidPropertyListSchema()},
        {"file is empty", projectWithRows({row("<string></string>")}), Error::invalidPropertyListSchema()},
        {"file is data", projectWithRows({row("<data>AQ==</data>")}), Error::invalidPropertyListSchema()},
        {"loop -1", projectWithRows({row("<string>/a</string>", "<integer>-1</integer>")}),
         Error::invalidMode(0, Q7ProjectModeField::loop, -1)},
        {"stereo 3", projectWithRows({row("<string>/a</string>", "<integer>0</integer>", "<integer>3</integer>")}),
         Error::invalidMode(0, Q7ProjectModeField::stereo, 3)},
        {"stereo not a number before loop range",
         projectWithRows({row("<string>/a</string>", "<integer>7</integer>", "<true/>")}),
         Error::invalidPropertyListSchema()},
        {"second row bad", projectWithRows({goodRow, row("<string>/b</string>", "<integer>3</integer>")}),
         Error::invalidMode(1, Q7ProjectModeField::loop, 3)},
        {"loop at the smallest integer",
         projectWithRows({row("<string>/a</string>", "<integer>-9223372036854775808</integer>")}),
         Error::invalidMode(0, Q7ProjectModeField::loop, std::numeric_limits<std::int64_t>::min())},
        {"stereo at the largest integer",
         projectWithRows(
             {row("<string>/a</string>", "<integer>0</integer>", "<integer>9223372036854775807</integer>")}),
         Error::invalidMode(0, Q7ProjectModeField::stereo, std::numeric_limits<std::int64_t>::max())},
        {"loop past the largest integer",
         projectWithRows({row("<string>/a</string>", "<integer>9223372036854775808</integer>")}),
         Error::invalidPropertyListSchema()},
        {"version past the largest integer", plist("<key>Version</key><integer>9223372036854775809</integer>" + files),
         Error::invalidPropertyListSchema()},
        // A number that libplist would misread is refused wherever it stands.
        {"misread number in an ignored value", projectWithRows({goodRow + "<key>Addr</key><integer>0x10</integer>"}),
         Error::invalidPropertyListSchema()},
        {"path not UTF-8", projectWithRows({goodRow, row("<string>/&#xD800;</string>")}), Error::invalidUTF8(1)},
        {"relative path", projectWithRows({goodRow, row("<string>a.wav</string>")}), Error::unsafePath(1)},
        {"binary", "bplist00\xD0\x08\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x01"
                   "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x09",
         Error::nonXMLPropertyList()},
        {"not a property list", "Q7 Filelist", Error::invalidPropertyList()},
        {"empty", "", Error::invalidPropertyList()},
        {"unclosed", plist(version + files).substr(0, 80), Error::invalidPropertyList()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectProjectError([&] { decodeXML(c.text); }, c.error);
        // Through the sniffer only the path rules keep their own errors.
        const Error sniffed = c.error.kind() == Error::Kind::unsafePath ? c.error : Error::unrecognizedFormat();
        expectProjectError([&] { Q7ProjectCodec::decodeSniffed(bytesOf(c.text), projectFile); }, sniffed);
    }
}

// libplist would hang every later top-level element under the first one and
// read a text that is not well-formed as a project.
TEST(Q7ProjectPropertyList, RefusesMoreThanOneTopLevelElement) {
    const std::string entries = "<key>Version</key><integer>1</integer><key>File Array</key><array/>";
    // Comments and processing instructions around the single plist root are accepted.
    EXPECT_EQ(decodeXML("<?xml version=\"1.0\"?><!-- a --><plist version=\"1.0\"><dict>" + entries +
                        "</dict></plist><!-- b --><?c?>\n"),
              Q7Project{});
    // Each text either has two elements where one root is allowed, at the top level or directly
    // inside plist, or has a root that is not a plist.
    const std::vector<std::string> texts = {
        "<array/><key/>",
        "<dict/>" + entries,
        "<plist><dict/>" + entries + "</plist>",
        "<plist><plist><dict/></plist>" + entries + "</plist>",
        "<plist><dict>" + entries + "</dict></plist><array/>",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        expectProjectError([&] { decodeXML(text); }, Error::invalidPropertyList());
        expectProjectError([&] { Q7ProjectCodec::decodeSniffed(bytesOf(text), projectFile); },
                           Error::unrecognizedFormat());
    }
}

TEST(Q7ProjectPropertyList, IgnoresOlderWritersKeysAndDropsThemOnWrite) {
    // The first row's extra keys hold an integer, a boolean and a dictionary nesting an array and
    // a date; the second row's hold data. All of them are read past.
    const std::string text = projectWithRows(
        {row("<string>*a.wav</string>", "<integer>1</integer>", "<integer>2</integer>") +
             "<key>Addr</key><integer>99</integer><key>New</key><true/>"
             "<key>Size</key><dict><key>k</key><array><date>2001-01-01T00:00:00Z</date></array></dict>",
         row("<string>/b.wav</string>") + "<key>New</key><data>AAEC</data>"});
    const Q7Project project = decodeXML(text);
    EXPECT_EQ(project, (Q7Project{0,
                                  {{folder + "/a.wav", Q7LoopMode::enabled, Q7StereoMode::rightChannel},
                                   {"/b.wav", Q7LoopMode::useFileSetting, Q7StereoMode::bothChannels}}}));
    const std::string written = encodeXML(project);
    // Rewriting emits only File, Loop and Stereo, so none of the older keys survives.
    for (const std::string key : {"Addr", "New", "Size"}) {
        EXPECT_EQ(written.find(key), std::string::npos) << key;
    }
}

TEST(Q7ProjectPropertyList, RowAndPathLimits) {
    Limits large = Limits::defaults;
    // 4 << 20 bytes leaves room for the 10000-row text, so the row limit and not the size limit is
    // what is reached.
    large.maximumTotalBytes = 4 << 20;
    std::vector<std::string> rows(10'000, row("<string>/a.wav</string>"));
    EXPECT_EQ(decodeXML(projectWithRows(rows), large).items.size(), 10'000U);
    rows.emplace_back(row("<string>/a.wav</string>"));
    expectProjectError([&] { decodeXML(projectWithRows(rows), large); }, Error::rowLimitExceeded(10'000, 10'001));
    // The row count is checked before any element is looked at.
    rows.assign(10'001, "<key>Broken</key><true/>");
    // Every row here lacks the required keys, yet the row limit is still what is reported.
    expectProjectError([&] { decodeXML(projectWithRows(rows)); }, Error::rowLimitExceeded(10'000, 10'001));

    const std::string exact = "/" + std::string(4095, 'a');
    EXPECT_EQ(decodeXML(projectWithRows({row("<string>" + exact + "</string>")})).items.at(0).fileURL, exact);
    // "&amp;" counts as its one decoded byte, so 4096 + 1 = 4097 bytes is over the limit.
    expectProjectError([&] { decodeXML(projectWithRows({row("<string>" + exact + "&amp;</string>")})); },
                       Error::pathByteLimitExceeded(0, 4096, 4097));
    // The writer measures the raw 4097-byte path, not its escaped text, and refuses it.
    expectProjectError([&] { encodeXML(Q7Project{0, {{exact + "&"}}}); }, Error::pathByteLimitExceeded(0, 4096, 4097));
}

TEST(Q7ProjectPropertyList, DeepNestingFailsCleanly) {
    // Builds depth nested arrays under an Addr key, which the reader otherwise ignores, and
    // optionally closes them.
    const auto nested = [](std::size_t depth, bool closed) {
        std::string value;
        for (std::size_t i = 0; i < depth; ++i) {
            value += "<array>";
        }
        for (std::size_t i = 0; closed && i < depth; ++i) {
            value += "</array>";
        }
        return projectWithRows({row("<string>/a.wav</string>") + "<key>Addr</key>" + value});
    };
    // Nesting in an ignored value is fine while it stays reasonable...
    EXPECT_EQ(decodeXML(nested(100, true)).items.size(), 1U);
    // ...and refused before the parser builds a tree deep enough to exhaust the stack.
    Limits large = Limits::defaults;
    // 400000 levels take about 2.8 MB of "<array>", or 6 MB with closing tags, so an 8 MiB total
    // limit keeps the size check from firing first.
    large.maximumTotalBytes = 8 << 20;
    for (const bool closed : {true, false}) {
        const Bytes deep = bytesOf(nested(400'000, closed));
        expectProjectError([&] { Q7ProjectCodec::decode(deep, xmlFormat, projectFile, large); },
                           Error::invalidPropertyList());
        expectProjectError([&] { Q7ProjectCodec::decodeSniffed(deep, projectFile, large); },
                           Error::unrecognizedFormat());
    }
    // Markup that the parser skips cannot hide closing tags from the depth count.
    std::string hidden;
    for (int i = 0; i < 2000; ++i) {
        // Each repeat opens one real array and hides "</array>" inside an attribute value, a
        // DOCTYPE-like declaration and a comment. The 2000 arrays are never closed.
        hidden += "<array x=\"></array>\"><!DOCTYPE [ > </array> ]><!-- </array> -->";
    }
    expectProjectError([&] { decodeXML(plist("<key>A</key>" + hidden)); }, Error::invalidPropertyList());
}

} // namespace
} // namespace q7
