/*
 * Tests the legacy project format through Q7ProjectCodec's decode and encode with
 * Q7ProjectFormat::legacyV0. A file is a run of NUL-terminated fields: the header "Q7 Filelist", a
 * version, a decimal sample position, then one record per item. Each record is a loop digit, a
 * stereo digit and a path, and a leading "*" on the path makes it relative to the project file's
 * folder. The tests pin round trips, the exact error each malformed input raises, which check wins
 * when several would fail, and the row, path and total-byte limits on both reading and writing.
 */
#include "core/project/ProjectFixtures.hpp"
#include "core/project/Q7ProjectCodec.hpp"
#include "core/project/Q7ProjectLegacyFormat.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace q7 {
namespace {

using namespace q7::testing;
using Error = Q7ProjectCodecError;
using Q7ProjectCodec::Limits;

// The file never has to exist; only its parent folder matters, as the base that "*" paths are
// joined to and compared against.
const std::filesystem::path projectFile = "/nonexistent-q7desk/Projects/list.q7";
const std::string folder = "/nonexistent-q7desk/Projects";

// The default limits are the ones the tests below rely on: 10000 rows and 4096 path bytes.
Q7Project decodeLegacy(const Bytes& bytes, const Limits& limits = Limits::defaults) {
    return Q7ProjectCodec::decode(bytes, Q7ProjectFormat::legacyV0, projectFile, limits);
}

Bytes encodeLegacy(const Q7Project& project, const Limits& limits = Limits::defaults) {
    return Q7ProjectCodec::encode(project, Q7ProjectFormat::legacyV0, projectFile, limits);
}

TEST(Q7ProjectLegacyFormat, SmallestFileIsHeaderVersionAndPosition) {
    // The explicit length 16 keeps the embedded NULs: 12 bytes for the header, 2 for version "0"
    // and 2 for position "0". An empty project decodes from these bytes and encodes back to
    // exactly the same bytes.
    const Bytes smallest = bytesOf(std::string_view("Q7 Filelist\0" "0\0" "0\0", 16));
    EXPECT_EQ(decodeLegacy(smallest), Q7Project{});
    EXPECT_EQ(encodeLegacy(Q7Project{}), smallest);
}

TEST(Q7ProjectLegacyFormat, WritesRelativeAndAbsoluteRecords) {
    // Covers four cases: a file under the folder, a file outside it, the folder itself, and a path
    // under the folder spelled with "." and "..".
    const Q7Project project{
        1234,
        {{folder + "/sub/kick.wav", Q7LoopMode::enabled, Q7StereoMode::leftChannel},
         {"/Volumes/Samples/x.aif", Q7LoopMode::useFileSetting, Q7StereoMode::rightChannel},
         {folder, Q7LoopMode::disabled, Q7StereoMode::bothChannels},
         {folder + "/./a/../b.wav", Q7LoopMode::disabled, Q7StereoMode::bothChannels}}};
    const Bytes encoded = encodeLegacy(project);
    // Digits are the raw loop value, then the raw stereo value. The file under the folder becomes
    // "*sub/kick.wav", and the folder itself is not inside itself, so it stays absolute. The
    // dotted path is normalized before the inside test, giving "*b.wav".
    EXPECT_EQ(encoded, legacyFile("1234", {"11*sub/kick.wav", "02/Volumes/Samples/x.aif", "20" + folder, "20*b.wav"}));

    // Reading returns the normalized location, not the spelling that was encoded, so only item 3
    // differs from the input.
    Q7Project expected = project;
    expected.items[3].fileURL = folder + "/b.wav";
    EXPECT_EQ(decodeLegacy(encoded), expected);
}

TEST(Q7ProjectLegacyFormat, ReadsEveryModeCombination) {
    for (const Q7LoopMode loop : allQ7LoopModes) {
        for (const Q7StereoMode stereo : allQ7StereoModes) {
            // Builds the two mode digits from raw values; for example, raw loop 1 and raw stereo 2
            // give "12". "/a.wav" is absolute, so nothing is joined to it.
            std::string record{static_cast<char>('0' + rawValue(loop)), static_cast<char>('0' + rawValue(stereo))};
            const Q7Project project = decodeLegacy(legacyFile("0", {record + "/a.wav"}));
            EXPECT_EQ(project.items.at(0), (Q7ProjectItem{"/a.wav", loop, stereo})) << record;
        }
    }
}

// A position must be ASCII decimal digits whose value fits in uint32, and any number of leading
// zeros is allowed. 4294967295 is the largest accepted value. Signs, spaces, a hex prefix and an
// empty field are all refused.
TEST(Q7ProjectLegacyFormat, SamplePositionIsUnsignedDecimal) {
    struct Case {
        std::string field;
        std::optional<std::uint32_t> position;
    };
    const std::vector<Case> cases = {
        {"4294967295", 4294967295U},
        {"007", 7},
        {std::string(5000, '0') + "1", 1},
        {"4294967296", std::nullopt},
        {"99999999999999999999999999", std::nullopt},
        {"18446744073709551617", std::nullopt}, // 2^64 + 1 wraps to 1 without a bound
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x10", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        if (c.position) {
            EXPECT_EQ(decodeLegacy(legacyFile(c.field)).samplePosition, *c.position);
        } else {
            // Every refused form raises the same error, whatever made the field bad.
            expectProjectError([&] { decodeLegacy(legacyFile(c.field)); }, Error::invalidLegacySamplePosition());
        }
    }
}

TEST(Q7ProjectLegacyFormat, RefusesMalformedFiles) {
    struct Case {
        std::string name;
        std::string bytes;
        Error error;
    };
    using namespace std::string_literals;
    // A valid empty project. The s literals keep the embedded NULs that a plain char literal would
    // cut off.
    const std::string head = "Q7 Filelist\0"s "0\0"s "0\0"s;
    // The final-NUL check runs before everything else; "only a NUL" passes it and then fails on
    // the header. A record needs at least three bytes, and that length is checked before its
    // digits. Loop is checked before stereo. A mode error carries the record index, the field and
    // the byte value, such as 51 for '3' and 57 for '9'.
    const std::vector<Case> cases = {
        {"empty", "", Error::missingFinalNUL()},
        {"byte after last NUL", head + "x", Error::missingFinalNUL()},
        {"header only", "Q7 Filelist\0"s, Error::truncatedLegacyFile()},
        {"no sample position", "Q7 Filelist\0"s "0\0"s, Error::truncatedLegacyFile()},
        {"only a NUL", "\0"s, Error::invalidLegacyHeader()},
        {"other header", "Q7 FileList\0"s "0\0"s "0\0"s, Error::invalidLegacyHeader()},
        {"version 1", "Q7 Filelist\0"s "1\0"s "0\0"s, Error::unsupportedLegacyVersion()},
        {"version 00", "Q7 Filelist\0"s "00\0"s "0\0"s, Error::unsupportedLegacyVersion()},
        {"loop digit 3", head + "30/a.wav\0"s, Error::invalidMode(0, Q7ProjectModeField::loop, 51)},
        {"stereo digit 9", head + "09/a.wav\0"s, Error::invalidMode(0, Q7ProjectModeField::stereo, 57)},
        {"loop byte 0xFF", head + "\xFF" "0/a.wav\0"s, Error::invalidMode(0, Q7ProjectModeField::loop, 255)},
        {"two-byte record", head + "00\0"s, Error::invalidLegacyRecord(0)},
        {"empty record", head + "\0"s, Error::invalidLegacyRecord(0)},
        {"second record short", head + "00/a\0" "1\0"s, Error::invalidLegacyRecord(1)},
        {"short record before its bad digit", head + "3\0"s, Error::invalidLegacyRecord(0)},
        {"bad loop before bad stereo", head + "33/a\0"s, Error::invalidMode(0, Q7ProjectModeField::loop, 51)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectProjectError([&] { decodeLegacy(bytesOf(c.bytes)); }, c.error);
    }
}

TEST(Q7ProjectLegacyFormat, RefusesPathsThatAreNotUTF8) {
    const std::vector<std::string> paths = {
        "/a\xFF.wav",         // never a UTF-8 byte
        "/a\xC3",             // cut-off sequence
        "/\xC0\xAF.wav",      // overlong "/"
        "/\xED\xA0\x80.wav",  // UTF-16 surrogate
        "/\xF4\x90\x80\x80",  // above U+10FFFF
    };
    for (const std::string& path : paths) {
        // The bad path is in the second record, so the error names index 1 after the first record
        // has passed.
        expectProjectError([&] { decodeLegacy(legacyFile("0", {"00/ok.wav", "00" + path})); }, Error::invalidUTF8(1));
    }
    // Valid two- and four-byte sequences pass through unchanged.
    EXPECT_EQ(decodeLegacy(legacyFile("0", {"00/caf\xC3\xA9 \xF0\x9F\xA5\x81.wav"})).items.at(0).fileURL,
              "/caf\xC3\xA9 \xF0\x9F\xA5\x81.wav");
}

TEST(Q7ProjectLegacyFormat, PathByteLimitComesBeforeUTF8) {
    // 1 + 4095 = 4096 bytes, exactly at the default limit.
    const std::string exact = "/" + std::string(4095, 'a');
    EXPECT_EQ(decodeLegacy(legacyFile("0", {"00" + exact})).items.at(0).fileURL, exact);
    expectProjectError([&] { decodeLegacy(legacyFile("0", {"00" + exact + "b"})); },
                       Error::pathByteLimitExceeded(0, 4096, 4097));
    // The 4097th byte is not valid UTF-8, yet the length error is reported, so the byte limit is
    // checked first.
    expectProjectError([&] { decodeLegacy(legacyFile("0", {"00" + exact + "\xFF"})); },
                       Error::pathByteLimitExceeded(0, 4096, 4097));
    EXPECT_EQ(std::string(Error::pathByteLimitExceeded(0, 4096, 4097).what()),
              "Item 0 has a 4097-byte path, exceeding the 4096-byte limit.");
}

TEST(Q7ProjectLegacyFormat, RowLimitHoldsForReadingAndWriting) {
    // 16 header bytes; each record below adds "00*a.wav" plus a NUL, which is 9 bytes.
    std::string text{"Q7 Filelist\0" "0\0" "0\0", 16};
    for (int i = 0; i < 10'000; ++i) {
        text += std::string("00*a.wav", 8) + '\0';
    }
    EXPECT_EQ(decodeLegacy(bytesOf(text)).items.size(), 10'000U);

    // The row limit is tested before the record itself.
    text += "x";
    text += '\0';
    // The added record "x" is malformed too, yet the row-limit error comes first; it carries the
    // limit, then the row count reached.
    expectProjectError([&] { decodeLegacy(bytesOf(text)); }, Error::rowLimitExceeded(10'000, 10'001));
    EXPECT_EQ(std::string(Error::rowLimitExceeded(10'000, 10'001).what()),
              "The project has 10001 rows, exceeding the 10000-row limit.");

    const Q7Project tooLong{0, std::vector<Q7ProjectItem>(10'001, Q7ProjectItem{"/a.wav"})};
    // The writer enforces the same 10000-row limit before writing.
    expectProjectError([&] { encodeLegacy(tooLong); }, Error::rowLimitExceeded(10'000, 10'001));
}

TEST(Q7ProjectLegacyFormat, WriterStopsAtTheTotalByteLimit) {
    const Limits limits{.maximumTotalBytes = 30, .maximumRows = 10, .maximumPathBytes = 100};
    // 16 header bytes, then "00/a.wav" + NUL = 9 bytes per record.
    const Q7Project project{0, {{"/a.wav"}, {"/b.wav"}}};
    // Two records would reach 16 + 9 + 9 = 34 bytes, so the error carries the limit 30 and the 34
    // the write would reach.
    expectProjectError([&] { encodeLegacy(project, limits); }, Error::totalByteLimitExceeded(30, 34));
    // One record gives 16 + 9 = 25 bytes, which fits under 30.
    EXPECT_EQ(encodeLegacy(Q7Project{0, {{"/a.wav"}}}, limits).size(), 25U);
}

TEST(Q7ProjectLegacyFormat, WriterRefusesPathsItCouldNotReadBack) {
    // The writer runs the reader's UTF-8 check and reports the item index, here 1.
    expectProjectError([] { encodeLegacy(Q7Project{0, {{"/ok.wav"}, {"/bad\xFF.wav"}}}); }, Error::invalidUTF8(1));
    // "/" plus 4096 bytes is 4097 bytes, one over the default path limit.
    expectProjectError([] { encodeLegacy(Q7Project{0, {{"/" + std::string(4096, 'a')}}}); },
                       Error::pathByteLimitExceeded(0, 4096, 4097));
}

TEST(Q7ProjectLegacyFormat, FieldReaderSplitsAtEveryNUL) {
    using namespace std::string_literals;
    const Bytes bytes = bytesOf("a\0\0bc\0d"s);
    Q7ProjectCodec::NULFieldReader reader(bytes);
    std::vector<std::string> fields;
    // next() yields the bytes between separators. Adjacent NULs give an empty field, and the
    // trailing "d" is returned even without a closing NUL. The result tests false once the bytes
    // are used up.
    while (const auto field = reader.next()) {
        fields.emplace_back(field->begin(), field->end());
    }
    EXPECT_EQ(fields, (std::vector<std::string>{"a", "", "bc", "d"}));
}

} // namespace
} // namespace q7
