/*
 * Tests the path rules shared by reading and writing projects. A stored path that starts with "*"
 * is relative to the folder holding the project file; any other stored path must be absolute.
 * Reading refuses relative text that could step out of that folder, and refuses relative items
 * whose symlinks lead outside it; absolute paths are only normalized lexically. Writing stores a
 * file as relative only when it lies strictly inside the folder and its relative text would pass
 * the reading rules; otherwise it writes the normalized absolute path. The symlink tests build
 * real folders and links inside a TemporaryFolder.
 */
#include "core/project/ProjectFixtures.hpp"
#include "core/project/Q7ProjectCodec.hpp"
#include "core/project/Q7ProjectPaths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace q7 {
namespace {

namespace fs = std::filesystem;
using namespace q7::testing;
using Error = Q7ProjectCodecError;

const fs::path projectFile = "/nonexistent-q7desk/Projects/list.q7";
const std::string folder = "/nonexistent-q7desk/Projects";

// A harmless first record comes before the tested one, so any error on the tested path reports
// index 1.
Q7Project decodeWithPath(const std::string& storedPath, const fs::path& project = projectFile) {
    return Q7ProjectCodec::decode(legacyFile("0", {"00/first.wav", "00" + storedPath}), Q7ProjectFormat::legacyV0,
                                  project);
}

// Worked example: "/a.wav" encodes to 25 bytes (16 fixed, 2 digits, 6 path bytes, 1 NUL), so
// substr(18, 25 - 19) returns the 6 path bytes without the final NUL.
std::string storedPathOf(const fs::path& file, const fs::path& project = projectFile) {
    const Bytes encoded = Q7ProjectCodec::encode(Q7Project{0, {{file}}}, Q7ProjectFormat::legacyV0, project);
    const std::string text = textOf(encoded);
    // header (12) + version (2) + position (2) + the two mode digits
    return text.substr(18, text.size() - 19);
}

TEST(Q7ProjectPaths, RefusesStoredPathsThatCouldLeaveTheFolder) {
    // The relative forms are refused for "." or ".." components, empty components, a trailing or
    // leading slash, backslashes, a single letter followed by a colon at the start, and an empty
    // path. Text without "*" must start with exactly one "/".
    const std::vector<std::string> refused = {
        "*../x.wav", "*a/../b.wav", "*./a.wav", "*a//b.wav", "*a/", "*/a.wav", "*C:x.wav", "*c:\\x.wav",
        "*a:b/x.wav", "*a\\b.wav", "*\\a.wav", "*", "x.wav", "../x.wav", "//server/x.wav", "C:\\x.wav",
        "*a/..", "*..", "*.",
    };
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        expectProjectError([&] { decodeWithPath(path); }, Error::unsafePath(1));
    }
    // Neither format can carry a NUL, but the rules refuse it all the same.
    for (const std::string& path : {std::string("*a\0b.wav", 8), std::string("/a\0b.wav", 8), std::string()}) {
        const std::vector<Q7ProjectCodec::StoredItem> stored = {{"/a.wav", 6}, {path, 8}};
        // resolve is called directly because no file format can deliver these bytes. The empty
        // stored text is refused as well.
        expectProjectError([&] { Q7ProjectCodec::resolve(stored, folder); }, Error::unsafePath(1));
    }
}

TEST(Q7ProjectPaths, ReadsSafeRelativeAndAbsolutePaths) {
    struct Case {
        std::string stored;
        std::string location;
    };
    // A colon is fine unless it follows a single letter at the start, and names that start with
    // dots but are not "." or ".." are fine. Absolute paths are normalized: "." and ".." are
    // folded, repeated and trailing slashes drop, and ".." at the root stays at the root.
    const std::vector<Case> cases = {
        {"*ab:/x.wav", folder + "/ab:/x.wav"},
        {"*1:x.wav", folder + "/1:x.wav"},
        {"*Kicks & Snares/a<1>.wav", folder + "/Kicks & Snares/a<1>.wav"},
        {"*.hidden/..x", folder + "/.hidden/..x"},
        {"/Volumes/Samples/x.aif", "/Volumes/Samples/x.aif"},
        {"/a/./b/../c.wav", "/a/c.wav"},
        {"/a//b/", "/a/b"},
        {"/../x.wav", "/x.wav"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeWithPath(c.stored).items.at(1).fileURL, c.location) << c.stored;
    }
}

TEST(Q7ProjectPaths, WritesRelativeOnlyWhenTheRelativeTextIsSafe) {
    struct Case {
        std::string file;
        std::string stored;
    };
    // A file under the folder whose relative text would be unsafe ("C:x.wav", a backslash) is
    // written absolute. So is the folder itself, however it is spelled. "ProjectsX" shares the
    // folder's text as a prefix but is not inside it.
    const std::vector<Case> cases = {
        {folder + "/sub/kick.wav", "*sub/kick.wav"},
        {folder + "/ab:/x.wav", "*ab:/x.wav"},
        {folder + "/C:x.wav", folder + "/C:x.wav"},
        {folder + "/a\\b.wav", folder + "/a\\b.wav"},
        {folder, folder},
        {folder + "/", folder},
        {folder + "/sub/..", folder},
        {"/nonexistent-q7desk/ProjectsX/a.wav", "/nonexistent-q7desk/ProjectsX/a.wav"},
        {"/nonexistent-q7desk/a.wav", "/nonexistent-q7desk/a.wav"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(storedPathOf(c.file), c.stored) << c.file;
    }
    // A NUL anywhere in the path is refused on writing, both outside and under the folder, and
    // reported for item 0.
    expectProjectError([] { storedPathOf(std::string("/a\0b.wav", 8)); }, Error::unsafePath(0));
    expectProjectError([] { storedPathOf(folder + std::string("/a\0b.wav", 8)); }, Error::unsafePath(0));
}

TEST(Q7ProjectPaths, ProjectAtTheRootKeepsEverythingRelative) {
    // With the project at "/", every absolute file lies strictly inside the folder, so it is
    // written relative and read back by joining it to "/".
    EXPECT_EQ(storedPathOf("/Volumes/a.wav", "/list.q7"), "*Volumes/a.wav");
    EXPECT_EQ(decodeWithPath("*Volumes/a.wav", "/list.q7").items.at(1).fileURL, "/Volumes/a.wav");
}

// Members are initialized in declaration order, so temporary exists before the folders are made;
// each test gets fresh sibling folders "project" and "outside".
class Q7ProjectSymlinks : public ::testing::Test {
protected:
    TemporaryFolder temporary;
    fs::path project = temporary.makeFolder("project");
    fs::path projectFile = project / "list.q7";
    fs::path outside = temporary.makeFolder("outside");
};

TEST_F(Q7ProjectSymlinks, LinkLeadingOutsideIsRefusedOnReadAndWrittenAbsolute) {
    temporary.makeFile("outside/x.wav");
    temporary.makeLink("project/relativeLink", "../outside");
    temporary.makeLink("project/absoluteLink", outside);
    temporary.makeLink("project/fileLink.wav", outside / "x.wav");
    temporary.makeLink("project/dangling", outside / "missing");

    // Symlinks are resolved on reading: links to a folder outside, a link to a file outside and a
    // dangling link pointing outside are all refused. On writing, the same paths are kept absolute
    // with the link names as spelled.
    for (const std::string link : {"relativeLink/x.wav", "absoluteLink/x.wav", "fileLink.wav", "dangling/x.wav"}) {
        SCOPED_TRACE(link);
        expectProjectError([&] { decodeWithPath("*" + link, projectFile); }, Error::unsafePath(1));
        EXPECT_EQ(storedPathOf(project / link, projectFile), (project / link).native());
    }
}

TEST_F(Q7ProjectSymlinks, LinkStayingInsideIsKeptRelative) {
    temporary.makeFile("project/samples/x.wav");
    // "samples/up" points back at the project folder itself.
    temporary.makeLink("project/alias", "samples");
    temporary.makeLink("project/samples/up", "..");

    // The link resolves to a place inside the folder, so the file is written relative.
    EXPECT_EQ(storedPathOf(project / "alias/x.wav", projectFile), "*alias/x.wav");
    const Q7Project read = decodeWithPath("*alias/x.wav", projectFile);
    EXPECT_EQ(read.items.at(1).fileURL, project / "alias/x.wav"); // the link is kept as written
    // This resolves to project/samples/x.wav, which is inside the folder, and the result keeps the
    // spelling with the loop through "up".
    EXPECT_EQ(decodeWithPath("*samples/up/samples/x.wav", projectFile).items.at(1).fileURL,
              project / "samples/up/samples/x.wav");
    // A link to the folder itself is not inside it.
    expectProjectError([&] { decodeWithPath("*samples/up", projectFile); }, Error::unsafePath(1));
}

TEST_F(Q7ProjectSymlinks, ProjectReachedThroughALinkStillHasRelativeItems) {
    temporary.makeFile("project/x.wav");
    const fs::path linkedProject = temporary.makeLink("linkedProject", "project");
    // The inside test uses the project's path as spelled: through the link, "x.wav" is inside.
    EXPECT_EQ(storedPathOf(linkedProject / "x.wav", linkedProject / "list.q7"), "*x.wav");
    EXPECT_EQ(decodeWithPath("*x.wav", linkedProject / "list.q7").items.at(1).fileURL, linkedProject / "x.wav");
    // The real folder and the link name the same place, but only the
    // spelling of the project's own location counts for relative paths.
    EXPECT_EQ(storedPathOf(project / "x.wav", linkedProject / "list.q7"), (project / "x.wav").native());
}

TEST_F(Q7ProjectSymlinks, LinkLoopsAreRefused) {
    temporary.makeLink("project/a", "b");
    temporary.makeLink("project/b", "a");
    temporary.makeLink("project/self", "self");
    // "a" and "b" point at each other and "self" points at itself. Reading refuses these paths,
    // and writing falls back to the absolute spelling.
    for (const std::string path : {"a/x.wav", "self"}) {
        expectProjectError([&] { decodeWithPath("*" + path, projectFile); }, Error::unsafePath(1));
        EXPECT_EQ(storedPathOf(project / path, projectFile), (project / path).native());
    }
}

TEST_F(Q7ProjectSymlinks, ComponentsAreComparedByteForByte) {
    // "café" composed and decomposed are two different folders on Linux.
    const fs::path composed = temporary.makeFolder("caf\xC3\xA9");
    temporary.makeFolder("cafe\xCC\x81");
    temporary.makeFile("cafe\xCC\x81/x.wav");
    temporary.makeLink("caf\xC3\xA9/sibling", "../cafe\xCC\x81");

    // "sibling" resolves to the other spelling's folder, which is outside the composed folder, so
    // reading refuses it.
    expectProjectError([&] { decodeWithPath("*sibling/x.wav", composed / "list.q7"); }, Error::unsafePath(1));
    EXPECT_EQ(storedPathOf(composed / "sibling/x.wav", composed / "list.q7"), (composed / "sibling/x.wav").native());
    // A file in the other spelling's folder is not under the composed folder, so it is written
    // absolute.
    EXPECT_EQ(storedPathOf(temporary.path() / "cafe\xCC\x81/x.wav", composed / "list.q7"),
              (temporary.path() / "cafe\xCC\x81/x.wav").native());
}

TEST_F(Q7ProjectSymlinks, ResolvesLinksInsideLinkTargets) {
    temporary.makeFolder("outside/deep");
    temporary.makeLink("project/hop1", "hop2/../../outside");
    temporary.makeFolder("project/hop2");
    // hop1's target "hop2/../../outside" is taken relative to the link's folder:
    // project/hop2/../../outside becomes outside. The tail "deep/x.wav" is appended even though
    // x.wav does not exist.
    EXPECT_EQ(Q7ProjectCodec::resolvingSymlinks(project / "hop1/deep/x.wav"), outside / "deep/x.wav");
    // The missing component is cancelled by the following "..", and hop1 is then resolved.
    EXPECT_EQ(Q7ProjectCodec::resolvingSymlinks(project / "missing/../hop1"), outside);
    expectProjectError([&] { decodeWithPath("*hop1/deep/x.wav", projectFile); }, Error::unsafePath(1));
}

TEST(Q7ProjectPathRules, SafeRelativePathShapes) {
    // A colon is only refused after a single letter at the start; "ab:", ":a" and a multi-byte
    // character before the colon are accepted.
    for (const std::string_view safe : {"a", "a/b", "ab:/x", "1:x", ":a", "...", ".a/b.", "\xC3\xA9:x"}) {
        EXPECT_TRUE(Q7ProjectCodec::isSafeRelativePath(safe)) << safe;
    }
    for (const std::string_view unsafe : {"", "/a", "\\a", "a\\b", "a/", "a//b", "./a", "a/.", "../a", "a/..",
                                          "C:", "a:", "z:x", "C:/x"}) {
        EXPECT_FALSE(Q7ProjectCodec::isSafeRelativePath(unsafe)) << unsafe;
    }
    // Both arguments are normalized lexically and compared by component. So "/ab/c" is not under
    // "/a", and "/a/b/.." equals "/a", which is not a strict descendant.
    EXPECT_FALSE(Q7ProjectCodec::isStrictDescendant("/a", "/a"));
    EXPECT_FALSE(Q7ProjectCodec::isStrictDescendant("/ab/c", "/a"));
    EXPECT_TRUE(Q7ProjectCodec::isStrictDescendant("/a/./b", "/a/"));
    EXPECT_FALSE(Q7ProjectCodec::isStrictDescendant("/a/b/..", "/a"));
}

} // namespace
} // namespace q7
