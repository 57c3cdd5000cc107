// Checks the property-list format against Python's plistlib, a second,
// independent implementation: lists it writes are read here, and lists
// written here are read there. The fixtures are made when the test runs.
#include "core/project/ProjectFixtures.hpp"
#include "core/project/Q7ProjectCodec.hpp"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

namespace q7 {
namespace {

namespace fs = std::filesystem;
using namespace q7::testing;
using Error = Q7ProjectCodecError;
// Only the XML form is decoded; the binary form that plistlib also writes is expected to be
// refused.
constexpr auto xmlFormat = Q7ProjectFormat::macOSXMLPropertyListV1;

// Writes one project dictionary as both XML and binary into the folder given as the first
// argument. Loop 2.0 is a float with an exact integer value. Addr, New and Size are extra keys of
// several types, including nested containers and a date, which the reader is expected to ignore.
constexpr std::string_view writerScript = R"PY(
import datetime, os, plistlib, sys
out = sys.argv[1]
project = {"Version": 1, "File Array": [
    {"File": "*Kicks & Snares/a<1>.wav", "Loop": 1, "Stereo": 2},
    {"File": "/Volumes/Samples/caf\u00e9 \U0001F941.aif", "Loop": 2.0, "Stereo": 0,
     "Addr": 12345, "New": True, "Size": b"\x00\x01"},
    {"File": "*it's \"quoted\"\tand\nlined.wav", "Loop": 0, "Stereo": 1,
     "Size": {"nested": [1, 2.5, "x", datetime.datetime(2001, 1, 1)]}},
]}
for name, fmt in (("xml.q7", plistlib.FMT_XML), ("binary.q7", plistlib.FMT_BINARY)):
    with open(os.path.join(out, name), "wb") as f:
        plistlib.dump(project, f, fmt=fmt)
)PY";

// Prints what plistlib reads: the root keys, the version, then one line per
// item with its key set, the path as UTF-8 in hexadecimal, loop and stereo.
constexpr std::string_view readerScript = R"PY(
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    root = plistlib.load(f)
print(",".join(sorted(root)), root["Version"])
for row in root["File Array"]:
    print(",".join(sorted(row)), row["File"].encode("utf-8").hex(), row["Loop"], row["Stereo"])
)PY";

// Two lowercase hex digits per byte. The unsigned char cast stops bytes from 0x80 upward from
// sign-extending; without it, 0xC3 would print as ffffffc3 instead of c3.
std::string hex(std::string_view text) {
    std::ostringstream out;
    for (const char c : text) {
        out << std::hex << std::setw(2) << std::setfill('0') << static_cast<unsigned>(static_cast<unsigned char>(c));
    }
    return out.str();
}

class Q7ProjectPlistlib : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp skips the test body, so machines without python3 report a skip
        // rather than a failure.
        if (!hasPython()) {
            GTEST_SKIP() << "python3 is not installed";
        }
    }

    // Declared before the folders that are built from it, so it is constructed first.
    TemporaryFolder temporary;
    fs::path project = temporary.makeFolder("project");
    fs::path projectFile = project / "list.q7";
};

TEST_F(Q7ProjectPlistlib, ReadsWhatPlistlibWrites) {
    // ASSERT stops the test if the script failed, since the files it should have written would
    // then be missing.
    ASSERT_EQ(runPython(temporary.path(), writerScript, "'" + temporary.path().native() + "'").status, 0);

    const Bytes xml = readFile(temporary.path() / "xml.q7");
    // Position is 0 because the XML form stores none. "*" items are joined to the project folder,
    // Loop 2.0 reads as disabled, and the extra keys leave no trace.
    const Q7Project expected{
        0,
        {{project / "Kicks & Snares/a<1>.wav", Q7LoopMode::enabled, Q7StereoMode::rightChannel},
         {"/Volumes/Samples/caf\xC3\xA9 \xF0\x9F\xA5\x81.aif", Q7LoopMode::disabled, Q7StereoMode::bothChannels},
         {project / "it's \"quoted\"\tand\nlined.wav", Q7LoopMode::useFileSetting, Q7StereoMode::leftChannel}}};
    EXPECT_EQ(Q7ProjectCodec::sniffFormat(xml), xmlFormat);
    EXPECT_EQ(Q7ProjectCodec::decodeSniffed(xml, projectFile), expected);

    const Bytes binary = readFile(temporary.path() / "binary.q7");
    // Each route refuses the binary file differently: an explicit XML decode reports a non-XML
    // property list, while sniffing reports an unrecognized format.
    expectProjectError([&] { Q7ProjectCodec::decode(binary, xmlFormat, projectFile); }, Error::nonXMLPropertyList());
    expectProjectError([&] { Q7ProjectCodec::sniffFormat(binary); }, Error::unrecognizedFormat());
    expectProjectError([&] { Q7ProjectCodec::decodeSniffed(binary, projectFile); }, Error::unrecognizedFormat());
}

TEST_F(Q7ProjectPlistlib, PlistlibReadsWhatWeWrite) {
    // Position 9 is not stored. The first item is under the project folder and should be written
    // as "*sub/a.wav". The other items carry markup characters, CR, CRLF, tab, "]]>" and literal
    // "&amp;" text, all of which must reach plistlib intact.
    const Q7Project written{
        9,
        {{project / "sub/a.wav", Q7LoopMode::enabled, Q7StereoMode::leftChannel},
         {"/Volumes/K&S <1> \"it's\".wav", Q7LoopMode::disabled, Q7StereoMode::rightChannel},
         {"/line\rfeed\r\nand\ttab\n.wav", Q7LoopMode::useFileSetting, Q7StereoMode::bothChannels},
         {"/\xEF\xBF\xBD \xEE\x80\x80 \xF0\x9F\xA5\x81 ]]> &amp;.wav", Q7LoopMode::enabled,
          Q7StereoMode::bothChannels}}};
    writeFile(projectFile, Q7ProjectCodec::encode(written, xmlFormat, projectFile));

    const ProcessResult read = runPython(temporary.path(), readerScript, "'" + projectFile.native() + "'");
    ASSERT_EQ(read.status, 0);
    // plistlib reports the sorted root keys, then Version 1.
    std::string expected = "File Array,Version 1\n";
    const std::vector<std::string> stored = {"*sub/a.wav", written.items[1].fileURL.native(),
                                             written.items[2].fileURL.native(), written.items[3].fileURL.native()};
    // Each item must come back with only its three keys, its stored path byte for byte (compared
    // in hex) and the raw loop and stereo values.
    for (std::size_t i = 0; i < stored.size(); ++i) {
        expected += "File,Loop,Stereo " + hex(stored[i]) + " " + std::to_string(rawValue(written.items[i].loopMode)) +
                    " " + std::to_string(rawValue(written.items[i].stereoMode)) + "\n";
    }
    EXPECT_EQ(read.output, expected);
}

} // namespace
} // namespace q7
