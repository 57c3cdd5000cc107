/*
 * Checks Q7ProjectCodec's format sniffing, decoding and encoding rules, and the sentences and
 * textual forms of its errors, mostly through expectProjectError. The tests pin an order of
 * checks: the limits and the total size are both checked before the project location, and the
 * location is checked before any content. Sniffing decides by the leading magic alone. Project
 * files point into a folder that does not exist, so decoding resolves item paths without touching
 * the disk. The last test covers the enums' raw-value conversions and the hashing of project
 * items.
 */
#include "core/project/ProjectFixtures.hpp"
#include "core/project/Q7ProjectCodec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace q7 {
namespace {

using namespace q7::testing;
using Error = Q7ProjectCodecError;
using Q7ProjectCodec::Limits;

// An absolute path in a folder that does not exist. The legacy decoding test resolves relative
// item names against this folder.
const std::filesystem::path projectFile = "/nonexistent-q7desk/Projects/list.q7";

// Version 1 with an empty file array, which decodes to a default Q7Project.
const std::string emptyPropertyList =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict><key>Version</key><integer>1</integer>"
    "<key>File Array</key><array/></dict></plist>\n";

TEST(Q7ProjectCodec, SniffsEachFormat) {
    EXPECT_EQ(Q7ProjectCodec::sniffFormat(legacyFile("0")), Q7ProjectFormat::legacyV0);
    // Only the magic decides; the legacy reader's own errors come later.
    EXPECT_EQ(Q7ProjectCodec::sniffFormat(bytesOf(std::string_view("Q7 Filelist\0" "9", 13))),
              Q7ProjectFormat::legacyV0);
    EXPECT_EQ(Q7ProjectCodec::sniffFormat(bytesOf(emptyPropertyList)), Q7ProjectFormat::macOSXMLPropertyListV1);

    // Empty input, the magic without its NUL, the magic followed by another character, and a
    // property list without the project keys all fail to sniff.
    for (const std::string& other : {std::string(), std::string("Q7 Filelist"), std::string("Q7 Filelistx\0", 13),
                                     std::string("<plist version=\"1.0\"><array/></plist>")}) {
        expectProjectError([&] { Q7ProjectCodec::sniffFormat(bytesOf(other)); }, Error::unrecognizedFormat());
    }
}

TEST(Q7ProjectCodec, DecodeSniffedReadsBothFormats) {
    // The record "12*kick.wav" decodes to loop mode enabled and the right channel. Its relative
    // name is resolved against the project file's folder.
    const Q7Project legacy = Q7ProjectCodec::decodeSniffed(legacyFile("77", {"12*kick.wav"}), projectFile);
    EXPECT_EQ(legacy, (Q7Project{77, {{"/nonexistent-q7desk/Projects/kick.wav", Q7LoopMode::enabled,
                                      Q7StereoMode::rightChannel}}}));
    EXPECT_EQ(Q7ProjectCodec::decodeSniffed(bytesOf(emptyPropertyList), projectFile), Q7Project{});
}

TEST(Q7ProjectCodec, LegacyHeaderErrorOnlyThroughExplicitFormat) {
    // One letter differs from the magic, and the length of 16 keeps the embedded NULs.
    const Bytes noMagic = bytesOf(std::string_view("Q7 Filelisp\0" "0\0" "0\0", 16));
    expectProjectError([&] { Q7ProjectCodec::decodeSniffed(noMagic, projectFile); }, Error::unrecognizedFormat());
    // With the format given explicitly, the same bytes reach the legacy reader and fail its header
    // check instead.
    expectProjectError([&] { Q7ProjectCodec::decode(noMagic, Q7ProjectFormat::legacyV0, projectFile); },
                       Error::invalidLegacyHeader());
    // With the magic, the legacy reader's own errors come through.
    expectProjectError([] { Q7ProjectCodec::decodeSniffed(legacyFile("x"), projectFile); },
                       Error::invalidLegacySamplePosition());
}

TEST(Q7ProjectCodec, LimitsMustAllBePositive) {
    // Each case has one non-positive field. -5 shows that negative values are rejected as well as
    // zero.
    const std::vector<Limits> invalid = {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {-5, 10, 10}};
    const Bytes anything = bytesOf("not a project");
    for (const Limits& limits : invalid) {
        // The input and the locations "relative" and "" are invalid too, so these calls show the
        // limits are checked before both.
        expectProjectError([&] { Q7ProjectCodec::sniffFormat(anything, limits); }, Error::invalidLimits());
        expectProjectError([&] { Q7ProjectCodec::decodeSniffed(anything, "relative", limits); },
                           Error::invalidLimits());
        expectProjectError([&] { Q7ProjectCodec::decode(anything, Q7ProjectFormat::legacyV0, "", limits); },
                           Error::invalidLimits());
        expectProjectError([&] { Q7ProjectCodec::encode({}, Q7ProjectFormat::legacyV0, "", limits); },
                           Error::invalidLimits());
    }
    EXPECT_EQ(std::string(Error::invalidLimits().what()), "Project codec limits must all be positive.");
    // Of these values, only the first is pinned by another test: 1,048,576 is the total byte limit
    // in TotalSizeIsCheckedBeforeAnythingElse.
    EXPECT_EQ(Limits::defaults, (Limits{1'048'576, 10'000, 4'096}));
}

TEST(Q7ProjectCodec, TotalSizeIsCheckedBeforeAnythingElse) {
    Bytes huge = legacyFile("0");
    // One byte over the default total limit. "relative.q7" is not absolute, so getting the size
    // error shows the size is checked before the location.
    huge.resize(1'048'577, 0);
    for (const Q7ProjectFormat format : {Q7ProjectFormat::legacyV0, Q7ProjectFormat::macOSXMLPropertyListV1}) {
        expectProjectError([&] { Q7ProjectCodec::decode(huge, format, "relative.q7"); },
                           Error::totalByteLimitExceeded(1'048'576, 1'048'577));
    }
    expectProjectError([&] { Q7ProjectCodec::sniffFormat(huge); }, Error::totalByteLimitExceeded(1'048'576, 1'048'577));
    EXPECT_EQ(std::string(Error::totalByteLimitExceeded(1'048'576, 1'048'577).what()),
              "The project is 1048577 bytes, exceeding the 1048576-byte limit.");
}

TEST(Q7ProjectCodec, ProjectLocationMustBeAbsoluteBeforeParsing) {
    // Rejected locations: empty, a bare name, a relative path with a folder, a dot-relative path,
    // and an absolute path with an embedded NUL built with an explicit length of 12.
    const std::vector<std::filesystem::path> locations = {"", "list.q7", "Projects/list.q7", "./list.q7",
                                                          std::string("/a\0b/list.q7", 12)};
    for (const auto& location : locations) {
        for (const Q7ProjectFormat format : {Q7ProjectFormat::legacyV0, Q7ProjectFormat::macOSXMLPropertyListV1}) {
            // "garbage" would fail either parser, so getting the location error shows the location
            // is checked first.
            expectProjectError([&] { Q7ProjectCodec::decode(bytesOf("garbage"), format, location); },
                               Error::invalidProjectFileURL());
            expectProjectError([&] { Q7ProjectCodec::encode({}, format, location); }, Error::invalidProjectFileURL());
        }
    }
    EXPECT_EQ(std::string(Error::invalidProjectFileURL().what()), "The project URL must be an absolute file URL.");
}

TEST(Q7ProjectCodec, ItemLocationsMustBeAbsolute) {
    for (const Q7ProjectFormat format : {Q7ProjectFormat::legacyV0, Q7ProjectFormat::macOSXMLPropertyListV1}) {
        // The error carries the index of the first bad item: "/a.wav" passes and "b.wav" at index
        // 1 fails.
        expectProjectError([&] { Q7ProjectCodec::encode({0, {{"/a.wav"}, {"b.wav"}}}, format, projectFile); },
                           Error::invalidItemFileURL(1));
        expectProjectError([&] { Q7ProjectCodec::encode({0, {{""}}}, format, projectFile); },
                           Error::invalidItemFileURL(0));
    }
}

TEST(Q7ProjectCodec, ErrorSentencesAndTextualForms) {
    struct Case {
        Error error;
        std::string sentence;
        std::string textualForm;
    };
    // Each case pins both the what() sentence and the textual form. The stereo case shows a raw
    // value of -1 is kept signed in both.
    const std::vector<Case> cases = {
        {Error::invalidMode(0, Q7ProjectModeField::loop, 51), "Item 0 has invalid loop mode 51.",
         "invalidMode(itemIndex: 0, field: loop, value: 51)"},
        {Error::invalidMode(2, Q7ProjectModeField::stereo, -1), "Item 2 has invalid stereo mode -1.",
         "invalidMode(itemIndex: 2, field: stereo, value: -1)"},
        {Error::invalidLegacyRecord(0), "Legacy item 0 is malformed.", "invalidLegacyRecord(itemIndex: 0)"},
        {Error::unsafePath(3), "Item 3 contains an unsafe or ambiguous path.", "unsafePath(itemIndex: 3)"},
        {Error::invalidItemFileURL(1), "Item 1 does not contain an absolute file URL.",
         "invalidItemFileURL(itemIndex: 1)"},
        {Error::invalidUTF8(4), "Item 4 contains a path that is not valid UTF-8.", "invalidUTF8(itemIndex: 4)"},
        {Error::invalidXMLCharacter(0), "Item 0 contains a character XML property lists cannot represent.",
         "invalidXMLCharacter(itemIndex: 0)"},
        {Error::pathByteLimitExceeded(1, 10, 11), "Item 1 has a 11-byte path, exceeding the 10-byte limit.",
         "pathByteLimitExceeded(itemIndex: 1, limit: 10, actual: 11)"},
        {Error::missingFinalNUL(), "The legacy project does not end with a NUL byte.", "missingFinalNUL"},
        {Error::truncatedLegacyFile(), "The legacy project ended before all required fields were present.",
         "truncatedLegacyFile"},
        {Error::invalidLegacyHeader(), "The legacy project header is invalid.", "invalidLegacyHeader"},
        {Error::unsupportedLegacyVersion(), "Only legacy project version 0 is supported.", "unsupportedLegacyVersion"},
        {Error::invalidLegacySamplePosition(), "The legacy project sample position is not an unsigned decimal integer.",
         "invalidLegacySamplePosition"},
        {Error::nonXMLPropertyList(), "The property-list project is not an XML property list.", "nonXMLPropertyList"},
        {Error::invalidPropertyList(), "The project is not a valid property list.", "invalidPropertyList"},
        {Error::invalidPropertyListSchema(), "The property list does not have the Q7 project schema.",
         "invalidPropertyListSchema"},
        {Error::unsupportedPropertyListVersion(), "Only Q7 XML property-list version 1 is supported.",
         "unsupportedPropertyListVersion"},
        {Error::ambiguousFormat(), "The project matches more than one supported format.", "ambiguousFormat"},
        {Error::unrecognizedFormat(), "The project does not match a supported format.", "unrecognizedFormat"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(c.error.what()), c.sentence);
        EXPECT_EQ(c.error.textualForm(), c.textualForm);
    }
    // Errors of one kind with different fields, or of different kinds with the same index, must
    // compare unequal.
    EXPECT_NE(Error::invalidMode(0, Q7ProjectModeField::loop, 3), Error::invalidMode(0, Q7ProjectModeField::stereo, 3));
    EXPECT_NE(Error::unsafePath(0), Error::invalidUTF8(0));
}

TEST(Q7ProjectModel, ModesFromRawValues) {
    // Raw value 2 means disabled loop and raw value 1 the left channel. A loop value of 3 and a
    // stereo value of 255 map to no mode.
    EXPECT_EQ(q7LoopMode(2), Q7LoopMode::disabled);
    EXPECT_EQ(q7StereoMode(1), Q7StereoMode::leftChannel);
    EXPECT_EQ(q7LoopMode(3), std::nullopt);
    EXPECT_EQ(q7StereoMode(255), std::nullopt);

    const Q7ProjectItem a{"/a.wav", Q7LoopMode::enabled, Q7StereoMode::bothChannels};
    Q7ProjectItem b = a;
    b.stereoMode = Q7StereoMode::rightChannel;
    // a and b differ only in stereo mode, so they stay distinct while the duplicate a collapses,
    // leaving 2. This needs a std::hash specialisation for Q7ProjectItem.
    const std::unordered_set<Q7ProjectItem> items{a, b, a};
    EXPECT_EQ(items.size(), 2U);
}

} // namespace
} // namespace q7
