/*
 * Checks PrivateFiles against real temporary folders: writes either land whole or leave the old
 * content, new folders and files are owner-only whatever the umask, folder creation follows
 * symbolic links as the system does, and moves never overwrite. Support helpers lower the process
 * file-size limit, set the umask and replace system calls through a spy. That lets failures be
 * provoked and synchronisations be observed. Each test makes its own folder, so no test depends on
 * another's order or leftovers.
 */
#include "platform/files/PrivateFiles.hpp"

#include "platform/files/FileError.hpp"
#include "support/ExpectError.hpp"
#include "support/FileInspection.hpp"
#include "support/FileSystemCallSpy.hpp"
#include "support/ProcessFileLimits.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace q7 {
namespace {

using testing_support::FileSizeLimit;
using testing_support::FileSystemCallSpy;
using testing_support::permissions;
using testing_support::readBytes;
using testing_support::TemporaryFolder;
using testing_support::Umask;

TEST(PrivateFiles, AnAtomicWriteReplacesTheFileWholeOrLeavesItAsItWas) {
    const TemporaryFolder folder;
    const auto path = folder.path() / "message.syx";
    PrivateFiles::writeAtomically(path, Bytes{1, 2, 3});
    PrivateFiles::writeAtomically(path, Bytes{4, 5});
    EXPECT_EQ(readBytes(path), (Bytes{4, 5}));
    {
        // With the limit at 16 bytes, the 100-byte write is cut short, so writeAtomically must
        // throw FileError. Leaving the block restores the limit before the file is read again.
        const FileSizeLimit limit(16);
        EXPECT_THROW(PrivateFiles::writeAtomically(path, Bytes(100, 7)), FileError);
    }
    // The failed write must leave the old content and no leftover temporary file, so the folder
    // holds only the target's name.
    EXPECT_EQ(readBytes(path), (Bytes{4, 5}));
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"message.syx"});
}

TEST(PrivateFiles, TheTemporaryFileOfANameOfUpTo255BytesFitsTheFolder) {
    // Names near and at 255 bytes check that the temporary file made beside the target still gets
    // a name the folder accepts when the target's own name is that long.
    for (const std::size_t length : {247u, 248u, 255u}) {
        SCOPED_TRACE(length);
        const TemporaryFolder folder;
        const auto path = folder.path() / std::string(length, 'n');
        PrivateFiles::writeAtomically(path, Bytes{1});
        // The second write replaces an existing file, which must also succeed at these lengths.
        PrivateFiles::writeAtomically(path, Bytes{2});
        EXPECT_EQ(readBytes(path), Bytes{2});
        EXPECT_EQ(folder.entries(), std::vector<std::string>{path.filename().string()});
    }
}

TEST(PrivateFiles, NewFoldersAndFilesAreOwnerOnlyWhateverTheUmask) {
    // A zero umask lets creation modes through unmasked, so getting 0700 and 0600 shows the modes
    // are chosen by PrivateFiles rather than left to the umask.
    const Umask openToAll(0);
    const TemporaryFolder folder;
    const auto nested = folder.path() / "a" / "b";
    PrivateFiles::createFolders(nested);
    PrivateFiles::createFolders(nested); // existing folders are fine
    PrivateFiles::writeAtomically(nested / "file", Bytes{1});
    EXPECT_EQ(permissions(folder.path() / "a"), 0700u);
    EXPECT_EQ(permissions(nested), 0700u);
    EXPECT_EQ(permissions(nested / "file"), 0600u);
}

// a/link leads to elsewhere/deep: "a/link/../b" is elsewhere/b for the
// system, and that is the folder made, not a/b.
TEST(PrivateFiles, FoldersAfterALinkAndDotDotAreMadeWhereTheSystemGoes) {
    const TemporaryFolder folder;
    PrivateFiles::createFolders(folder.path() / "elsewhere" / "deep");
    PrivateFiles::createFolders(folder.path() / "a");
    std::filesystem::create_directory_symlink(folder.path() / "elsewhere" / "deep", folder.path() / "a" / "link");
    // The path also holds a "." and a trailing empty component, and neither may become a folder of
    // its own.
    PrivateFiles::createFolders(folder.path() / "a" / "link" / ".." / "b" / "." / "c" / "");
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "elsewhere" / "b" / "c"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "a" / "b"));
    EXPECT_EQ(permissions(folder.path() / "elsewhere" / "b"), 0700u);
}

TEST(PrivateFiles, AFileInPlaceOfAFolderIsNamedInTheError) {
    const TemporaryFolder folder;
    const auto file = folder.path() / "file";
    PrivateFiles::writeAtomically(file, Bytes{1});
    // The error must name the existing file that blocks the path, not the folder asked for, with
    // the ENOTDIR the system reports.
    EXPECT_THROWS_ERROR(PrivateFiles::createFolders(file / "below"),
                        FileError::failed(FileError::Kind::createFolder, file.string(), ENOTDIR));
}

TEST(PrivateFiles, EachNewFolderReachesTheDiskWithItsName) {
    const TemporaryFolder folder;
    PrivateFiles::createFolders(folder.path() / "a");
    // The spy starts only after "a" exists, so it records only what this call does.
    const FileSystemCallSpy spy;
    PrivateFiles::createFolders(folder.path() / "a" / "b" / "c");
    // The folder holding each new folder is synchronised: "a" after making "b", and "a/b" after
    // making "c". "c" itself is not in the list.
    EXPECT_EQ(spy.synchronizedFolders(), (std::vector{folder.path() / "a", folder.path() / "a" / "b"}));
}

TEST(PrivateFiles, AMoveNeverReplacesAFileWithOrWithoutRenameNoReplace) {
    // 0 lets the system rename. EINVAL and ENOSYS make the no-replace rename fail, so each run
    // checks that the move still lands and still refuses to overwrite.
    for (const int renameAnswer : {0, EINVAL, ENOSYS}) {
        SCOPED_TRACE(renameAnswer);
        const TemporaryFolder folder;
        const auto from = folder.path() / "staged";
        const auto to = folder.path() / "kit.syx";
        PrivateFiles::writeAtomically(from, Bytes{1});
        FileSystemCallSpy spy;
        spy.failRenamesWithoutReplacing(renameAnswer);
        PrivateFiles::moveWithoutReplacing(from, to);
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"kit.syx"});
        EXPECT_EQ(readBytes(to), Bytes{1});

        PrivateFiles::writeAtomically(from, Bytes{2});
        // The second move onto the existing kit.syx must fail with EEXIST naming the target, and
        // both files must keep their content.
        EXPECT_THROWS_ERROR(PrivateFiles::moveWithoutReplacing(from, to),
                            FileError::failed(FileError::Kind::rename, to.string(), EEXIST));
        EXPECT_EQ(readBytes(to), Bytes{1});
        EXPECT_EQ(readBytes(from), Bytes{2});
    }
}

} // namespace
} // namespace q7
