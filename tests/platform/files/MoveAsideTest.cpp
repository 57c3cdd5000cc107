/*
 * Checks moveAside. It renames a file beside itself to name.tag-timestamp in UTC to the second,
 * numbering repeats from -2 instead of replacing. Through a link it moves the file the link leads
 * to. It then synchronises the folder and returns the new path, reporting a failed synchronisation
 * in the result rather than throwing it. FileSystemCallSpy makes folder syncs or renames without
 * replacing fail on demand and records which folders were synchronised.
 */
#include "platform/files/MoveAside.hpp"

#include "platform/files/FileError.hpp"
#include "platform/files/PrivateFiles.hpp"
#include "support/ExpectError.hpp"
#include "support/FileInspection.hpp"
#include "support/FileSystemCallSpy.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace q7 {
namespace {

using namespace std::chrono;
using testing_support::FileSystemCallSpy;
using testing_support::readBytes;
using testing_support::TemporaryFolder;

// The milliseconds are dropped rather than rounded: 10:15:00.999 gives T101500Z, not T101501Z.
const system_clock::time_point december16 = sys_days{year{2026} / 12 / 16} + 10h + 15min + 0s + 999ms;

TEST(MoveAside, NamesTheFileAfterTagAndUTCSecondAndNumbersRepeats) {
    const TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    const std::vector<std::string> expectedNames = {
        "defaults.json.corrupt-20261216T101500Z",
        "defaults.json.corrupt-20261216T101500Z-2",
        "defaults.json.corrupt-20261216T101500Z-3",
    };
    // Each pass writes a fresh file with its own content and moves it aside at the same instant,
    // so the second and third names collide and gain -2 and -3.
    for (std::size_t i = 0; i < expectedNames.size(); ++i) {
        const auto content = Bytes{static_cast<std::uint8_t>(i)};
        PrivateFiles::writeAtomically(file, content);
        EXPECT_EQ(moveAside(file, "corrupt", december16).path, folder.path() / expectedNames[i]);
        // Reading each moved file back shows the later moves left the earlier ones untouched.
        EXPECT_EQ(readBytes(folder.path() / expectedNames[i]), content) << "an earlier file was replaced";
    }
    // After the last move the original name is gone and only the three moved-aside names remain.
    EXPECT_EQ(folder.entries(), expectedNames);
}

TEST(MoveAside, WritesSingleDigitFieldsWithLeadingZeros) {
    const TemporaryFolder folder;
    const auto file = folder.path() / "a";
    PrivateFiles::writeAtomically(file, Bytes{1});
    const auto early = sys_days{year{2027} / 1 / 2} + 3h + 4min + 5s;
    // Every time field takes two digits, so hour 3, minute 4 and second 5 become 030405.
    EXPECT_EQ(moveAside(file, "old", early).path.filename(), "a.old-20270102T030405Z");
}

TEST(MoveAside, ALinkStaysAndTheFileItLeadsToIsMovedBesideItself) {
    const TemporaryFolder folder;
    const TemporaryFolder dotfiles;
    const auto target = dotfiles.path() / "q7desk.json";
    PrivateFiles::writeAtomically(target, Bytes{1});
    const auto file = folder.path() / "defaults.json";
    std::filesystem::create_symlink(target, file);
    // The new name is built from the target's name in the target's folder, not from the link's
    // name.
    EXPECT_EQ(moveAside(file, "corrupt", december16).path, dotfiles.path() / "q7desk.json.corrupt-20261216T101500Z");
    EXPECT_EQ(std::filesystem::read_symlink(file), target);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"defaults.json"});
    EXPECT_EQ(dotfiles.entries(), std::vector<std::string>{"q7desk.json.corrupt-20261216T101500Z"});
    EXPECT_EQ(readBytes(dotfiles.path() / "q7desk.json.corrupt-20261216T101500Z"), Bytes{1});
}

TEST(MoveAside, AMissingFileIsNamedInTheError) {
    const TemporaryFolder folder;
    const auto file = folder.path() / "missing";
    // A rename that fails is thrown, unlike a failed synchronisation, which is returned.
    EXPECT_THROWS_ERROR(moveAside(file, "corrupt", december16),
                        FileError::failed(FileError::Kind::moveAside, file.string(), ENOENT));
}

TEST(MoveAside, TheNewNameReachesTheDiskOrTheFailureSaysWhatFailed) {
    // Zero lets the folder sync succeed; EIO makes it fail.
    for (const int syncError : {0, EIO}) {
        SCOPED_TRACE(syncError);
        const TemporaryFolder folder;
        const auto file = folder.path() / "defaults.json";
        const auto moved = folder.path() / "defaults.json.corrupt-20261216T101500Z";
        PrivateFiles::writeAtomically(file, Bytes{1});
        std::vector<bool> movedWhenSynchronised;
        FileSystemCallSpy spy;
        spy.failFolderSyncs(folder.path(), syncError);
        spy.onFolderSync(
            [&](const std::filesystem::path&) { movedWhenSynchronised.push_back(std::filesystem::exists(moved)); });
        const MovedAside result = moveAside(file, "corrupt", december16);
        EXPECT_EQ(result.path, moved) << "where the file is, even when its name may not last";
        if (syncError == 0) {
            EXPECT_FALSE(result.synchronizeFailure);
        } else {
            ASSERT_TRUE(result.synchronizeFailure);
            // The failure is named with the path the caller passed, not the moved-aside path,
            // while result.path still says where the file now is.
            EXPECT_EQ(result.synchronizeFailure->what(),
                      std::string(FileError::failed(FileError::Kind::synchronizeFolder, file.string(), EIO).what()));
        }
        EXPECT_EQ(spy.synchronizedFolders(), std::vector{folder.path()});
        EXPECT_EQ(movedWhenSynchronised, std::vector{true});
        EXPECT_EQ(folder.entries(), std::vector{moved.filename().string()});
    }
}

// NFS and other file systems without RENAME_NOREPLACE: renameat2 answers
// EINVAL, and a hard link, which never replaces either, takes its place.
TEST(MoveAside, WithoutRenameNoReplaceTheFileIsMovedAsideAllTheSameAndNothingIsReplaced) {
    const TemporaryFolder folder;
    FileSystemCallSpy spy;
    // Renames without replacing answer EINVAL here, as on file systems without RENAME_NOREPLACE,
    // which sends moveAside to its hard-link route.
    spy.failRenamesWithoutReplacing(EINVAL);
    const auto file = folder.path() / "defaults.json";
    for (const Bytes& content : {Bytes{1}, Bytes{2}}) {
        PrivateFiles::writeAtomically(file, content);
        moveAside(file, "corrupt", december16);
    }
    // The second move gets -2 instead of replacing the first, and no defaults.json remains, just
    // as after a rename.
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"defaults.json.corrupt-20261216T101500Z",
                                                          "defaults.json.corrupt-20261216T101500Z-2"}));
    EXPECT_EQ(readBytes(folder.path() / "defaults.json.corrupt-20261216T101500Z"), Bytes{1});
    EXPECT_EQ(readBytes(folder.path() / "defaults.json.corrupt-20261216T101500Z-2"), Bytes{2});
}

} // namespace
} // namespace q7
