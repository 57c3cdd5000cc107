/*
 * Tests writeFileAtomically, which replaces a file's bytes by writing a temporary file in the same
 * folder and renaming it over the file. Failures are thrown as FileError naming the path that was
 * asked for. Test-support helpers set the umask and file-size limits, make folders read-only, and
 * list a folder's entries to catch leftover temporaries. FileSystemCallSpy records the mode and
 * size each temporary file had when it was created and which folders were synchronised, and it can
 * make folder syncs fail. Most tests run once for each FileAccess value, ownerOnly and usual.
 */
#include "platform/files/AtomicFileWrite.hpp"

#include "platform/files/FileError.hpp"
#include "support/ExpectError.hpp"
#include "support/FileInspection.hpp"
#include "support/FileSystemCallSpy.hpp"
#include "support/ProcessFileLimits.hpp"
#include "support/ReadOnlyFolder.hpp"
#include "support/TemporaryFolder.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace q7 {
namespace {

using testing_support::FileSizeLimit;
using testing_support::FileSystemCallSpy;
using testing_support::ReadOnlyFolder;
using testing_support::permissions;
using testing_support::readBytes;
using testing_support::TemporaryFolder;
using testing_support::Umask;

// Loops over this so each behaviour is checked for private and ordinary files.
constexpr FileAccess bothAccesses[] = {FileAccess::ownerOnly, FileAccess::usual};

// Lengths up to 255 cover the longest names a folder takes. Even a name at the limit must save,
// although its temporary file lives in the same folder. Each name is written twice, so the second
// write replaces an existing file, and no other entry may remain.
TEST(AtomicFileWrite, EveryNameUpTo255BytesCanBeWritten) {
    for (const FileAccess access : bothAccesses) {
        for (const std::size_t length : {5u, 200u, 247u, 248u, 254u, 255u}) {
            SCOPED_TRACE(length);
            const TemporaryFolder folder;
            // length - 4 leaves room for ".syx", so the whole name is exactly length bytes; a
            // length of 5 gives "n.syx".
            const std::string name = std::string(length - 4, 'n') + ".syx";
            writeFileAtomically(folder.path() / name, Bytes{1, 2}, access);
            writeFileAtomically(folder.path() / name, Bytes{3}, access);
            EXPECT_EQ(readBytes(folder.path() / name), Bytes{3});
            EXPECT_EQ(folder.entries(), std::vector<std::string>{name});
        }
    }
}

// A 16-byte size limit makes a 100-byte write fail partway. The file must keep its earlier two
// bytes, and the temporary file must be gone.
TEST(AtomicFileWrite, AFailedWriteLeavesTheFileAsItWasAndNoTemporaryFile) {
    for (const FileAccess access : bothAccesses) {
        const TemporaryFolder folder;
        const auto path = folder.path() / "message.syx";
        writeFileAtomically(path, Bytes{4, 5}, access);
        {
            // The limit is scoped to the failing write, so the checks after it read the file
            // without it.
            const FileSizeLimit limit(16);
            EXPECT_THROW(writeFileAtomically(path, Bytes(100, 7), access), FileError);
        }
        EXPECT_EQ(readBytes(path), (Bytes{4, 5}));
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"message.syx"});
    }
}

// A failed write reports the path given, even when that path is a link whose file is elsewhere,
// and it leaves no temporary in either folder.
TEST(AtomicFileWrite, AFailureNamesTheFileAskedForNeverTheTemporaryOne) {
    for (const FileAccess access : bothAccesses) {
        for (const bool throughLink : {false, true}) {
            SCOPED_TRACE(throughLink ? "through a link" : "a file");
            const TemporaryFolder folder;
            const TemporaryFolder elsewhere;
            const auto path = folder.path() / "message.syx";
            // Through a link, the bytes live in elsewhere and folder holds only the link.
            const auto written = throughLink ? elsewhere.path() / "kept.syx" : path;
            writeFileAtomically(written, Bytes{4, 5}, access);
            if (throughLink) {
                std::filesystem::create_symlink(written, path);
            }
            {
                const FileSizeLimit limit(16);
                // EFBIG is the error the size limit raises, reported as a write failure on path.
                EXPECT_THROWS_ERROR(writeFileAtomically(path, Bytes(100, 7), access),
                                    FileError::failed(FileError::Kind::write, path.string(), EFBIG));
            }
            EXPECT_EQ(readBytes(written), (Bytes{4, 5}));
            EXPECT_EQ(folder.entries(), std::vector<std::string>{"message.syx"});
            EXPECT_EQ(TemporaryFolder::entriesOf(written.parent_path()),
                      std::vector<std::string>{written.filename().string()});
        }
    }
}

// How a file reaches the path written: links as dotfile managers make them.
struct LinkCase {
    // Label shown by SCOPED_TRACE.
    const char* name;
    // The link contents that lead from folder/take.wav to elsewhere/take.wav.
    std::function<std::filesystem::path(const std::filesystem::path& elsewhere)> contents;
    bool chained; // through a second link, folder/hop.wav
};

// The link is never replaced. The write follows it, puts the new file beside the target in
// elsewhere, and keeps the target's 0640 mode even under ownerOnly access. No entry is added next
// to the link.
TEST(AtomicFileWrite, ALinkStaysAndTheFileItLeadsToIsReplacedBesideItselfKeepingItsMode) {
    const LinkCase cases[] = {
        {"absolute", [](const auto& elsewhere) { return elsewhere / "take.wav"; }, false},
        {"relative", [](const auto& elsewhere) { return "../" / elsewhere.filename() / "take.wav"; }, false},
        {"two links", [](const auto& elsewhere) { return elsewhere / "take.wav"; }, true},
    };
    // With umask 022 a fresh file would be 0644, and ownerOnly would give 0600, so the 0640 after
    // the write can only be the kept mode.
    const Umask mask(022);
    for (const FileAccess access : bothAccesses) {
        for (const LinkCase& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << " access " << static_cast<int>(access));
            const TemporaryFolder root;
            const auto folder = root.path() / "folder";
            const auto elsewhere = root.path() / "elsewhere";
            std::filesystem::create_directory(folder);
            std::filesystem::create_directory(elsewhere);
            const auto target = elsewhere / "take.wav";
            writeFileAtomically(target, Bytes{9}, FileAccess::usual);
            ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
            const auto path = folder / "take.wav";
            const auto contents = c.contents(elsewhere);
            if (c.chained) {
                std::filesystem::create_symlink(contents, folder / "hop.wav");
                // The second link is relative, so path leads to hop.wav in the same folder and
                // then on to the target.
                std::filesystem::create_symlink("hop.wav", path);
            } else {
                std::filesystem::create_symlink(contents, path);
            }

            writeFileAtomically(path, Bytes{1, 2, 3}, access);

            EXPECT_TRUE(std::filesystem::is_symlink(path));
            // The link keeps its exact contents, whether relative or absolute.
            EXPECT_EQ(std::filesystem::read_symlink(path), c.chained ? "hop.wav" : contents);
            EXPECT_EQ(readBytes(target), (Bytes{1, 2, 3}));
            EXPECT_EQ(permissions(target), 0640u) << "the linked file keeps its mode";
            EXPECT_EQ(TemporaryFolder::entriesOf(elsewhere), std::vector<std::string>{"take.wav"});
            EXPECT_EQ(TemporaryFolder::entriesOf(folder),
                      c.chained ? (std::vector<std::string>{"hop.wav", "take.wav"})
                                : std::vector<std::string>{"take.wav"});
        }
    }
}

// With no file where the link leads, the write creates it there. Its mode is 0644 from umask 022
// for usual access and 0600 for ownerOnly, and the link stays a link.
TEST(AtomicFileWrite, ADanglingLinkGetsItsFileCreatedWhereItLeads) {
    const Umask mask(022);
    for (const auto& [access, expected] : {std::pair{FileAccess::usual, 0644u}, std::pair{FileAccess::ownerOnly, 0600u}}) {
        const TemporaryFolder folder;
        const TemporaryFolder elsewhere;
        const auto path = folder.path() / "kit.syx";
        const auto target = elsewhere.path() / "kit.syx";
        std::filesystem::create_symlink(target, path);
        writeFileAtomically(path, Bytes{0xF0, 0xF7}, access);
        EXPECT_TRUE(std::filesystem::is_symlink(path));
        EXPECT_EQ(readBytes(target), (Bytes{0xF0, 0xF7}));
        EXPECT_EQ(permissions(target), expected);
        EXPECT_EQ(elsewhere.entries(), std::vector<std::string>{"kit.syx"});
    }
}

// The two links lead to each other, so resolving fails with ELOOP, reported as an open failure on
// the requested path, and both links stay.
TEST(AtomicFileWrite, LinksInACircleAreRefusedAndStay) {
    const TemporaryFolder folder;
    const auto path = folder.path() / "a.syx";
    std::filesystem::create_symlink("b.syx", path);
    std::filesystem::create_symlink("a.syx", folder.path() / "b.syx");
    EXPECT_THROWS_ERROR(writeFileAtomically(path, Bytes{1}, FileAccess::usual),
                        FileError::failed(FileError::Kind::open, path.string(), ELOOP));
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"a.syx", "b.syx"}));
}

// Only root can give a link another owner. In a world-writable sticky folder, a link owned by
// someone else is refused with EACCES and its target stays as it was; in a 0755 folder the same
// link is followed.
TEST(AtomicFileWrite, ALinkOfAnotherUserInASharedStickyFolderIsNotFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a link of another user needs root";
    }
    constexpr uid_t otherUser = 65534;
    // Each pair is a folder mode and whether the link is followed; 01777 is world-writable with
    // the sticky bit set.
    for (const auto& [folderMode, followed] : {std::pair{01777u, false}, std::pair{0755u, true}}) {
        SCOPED_TRACE(::testing::Message() << "folder mode " << std::oct << folderMode);
        const TemporaryFolder shared;
        const TemporaryFolder elsewhere;
        ASSERT_EQ(::chmod(shared.path().c_str(), folderMode), 0);
        const auto target = elsewhere.path() / "victim.syx";
        writeFileAtomically(target, Bytes{1}, FileAccess::usual);
        const auto path = shared.path() / "planted.syx";
        std::filesystem::create_symlink(target, path);
        // lchown changes the owner of the link itself, not of the file it leads to.
        ASSERT_EQ(::lchown(path.c_str(), otherUser, otherUser), 0);
        if (followed) {
            writeFileAtomically(path, Bytes{2}, FileAccess::usual);
            EXPECT_EQ(readBytes(target), Bytes{2});
        } else {
            EXPECT_THROWS_ERROR(writeFileAtomically(path, Bytes{2}, FileAccess::usual),
                                FileError::failed(FileError::Kind::open, path.string(), EACCES));
            EXPECT_EQ(readBytes(target), Bytes{1});
        }
        EXPECT_TRUE(std::filesystem::is_symlink(path));
        EXPECT_EQ(shared.entries(), std::vector<std::string>{"planted.syx"});
    }
}

struct ModeCase {
    FileAccess access;
    mode_t umask;
    std::optional<mode_t> existing; // the mode of the file replaced
    unsigned expected;
};

// For usual access, a new file gets 0666 less the umask: 022 gives 0644, 027 gives 0640, 077 gives
// 0600. A replaced file keeps its own mode whatever the umask. Both ownerOnly cases end at 0600,
// even when replacing a 0644 file.
TEST(AtomicFileWrite, UsualFilesTakeTheUmaskOrKeepTheReplacedModeAndPrivateOnesAreOwnerOnly) {
    const std::vector<ModeCase> cases{
        {FileAccess::usual, 022, std::nullopt, 0644},
        {FileAccess::usual, 027, std::nullopt, 0640},
        {FileAccess::usual, 077, std::nullopt, 0600},
        {FileAccess::usual, 0, std::nullopt, 0666},
        {FileAccess::usual, 022, 0644, 0644},
        {FileAccess::usual, 022, 0640, 0640},
        {FileAccess::usual, 077, 0644, 0644},
        {FileAccess::usual, 0, 0600, 0600},
        {FileAccess::ownerOnly, 0, std::nullopt, 0600},
        {FileAccess::ownerOnly, 022, 0644, 0600},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.umask << " existing "
                                          << c.existing.value_or(0) << " access " << static_cast<int>(c.access));
        const TemporaryFolder folder;
        const auto path = folder.path() / "take.wav";
        if (c.existing) {
            writeFileAtomically(path, Bytes{9}, FileAccess::usual);
            // The mode is set after the setup write, so the write under test replaces a file with
            // exactly this mode.
            ASSERT_EQ(::chmod(path.c_str(), *c.existing), 0);
        }
        {
            // The umask covers only the write under test; the setup write ran under the process's
            // own mask.
            const Umask mask(c.umask);
            writeFileAtomically(path, Bytes{1}, c.access);
        }
        EXPECT_EQ(permissions(path), c.expected);
        EXPECT_EQ(readBytes(path), Bytes{1});
    }
}

// Another user who opens the temporary file while it is written keeps
// reading it: it must be as closed to them as the finished file from the
// moment it exists.
TEST(AtomicFileWrite, TheTemporaryFileIsNeverOpenToMoreThanTheFinishedFile) {
    // finished is the mode expected after the write, and the temporary's creation mode may grant
    // nothing beyond it.
    struct Case {
        FileAccess access;
        mode_t umask;
        std::optional<mode_t> existing; // the mode of the file replaced
        bool throughLink;
        unsigned finished;
    };
    const std::vector<Case> cases{
        {FileAccess::usual, 022, 0600, false, 0600},
        {FileAccess::usual, 022, 0640, false, 0640},
        {FileAccess::usual, 0, 0604, false, 0604},
        {FileAccess::usual, 022, std::nullopt, false, 0644},
        {FileAccess::usual, 022, 0600, true, 0600},
        {FileAccess::ownerOnly, 0, std::nullopt, false, 0600},
        {FileAccess::ownerOnly, 022, 0644, false, 0600},
        {FileAccess::ownerOnly, 022, 0640, true, 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.umask << " existing " << c.existing.value_or(0)
                                          << (c.throughLink ? " through a link" : "") << " access "
                                          << static_cast<int>(c.access));
        const TemporaryFolder folder;
        const auto path = folder.path() / "take.wav";
        // With throughLink, path is a relative link to target.wav, and target.wav holds the
        // existing mode.
        const auto file = c.throughLink ? folder.path() / "target.wav" : path;
        if (c.existing) {
            writeFileAtomically(file, Bytes{9}, FileAccess::usual);
            ASSERT_EQ(::chmod(file.c_str(), *c.existing), 0);
        }
        if (c.throughLink) {
            std::filesystem::create_symlink("target.wav", path);
        }
        // The spy is created after the setup write, so only the write under test is recorded.
        const FileSystemCallSpy spy;
        {
            const Umask mask(c.umask);
            writeFileAtomically(path, Bytes{1, 2}, c.access);
        }
        // Exactly one temporary file is made per write.
        ASSERT_EQ(spy.temporaries().size(), 1u);
        const FileSystemCallSpy::Temporary temporary = spy.temporaries().front();
        // mode & ~finished is zero only when every bit the temporary was created with is also in
        // the finished mode; created as 0644 with a finished 0600, it leaves 044 and fails.
        EXPECT_EQ(temporary.mode & ~c.finished, 0u) << "created with " << std::oct << temporary.mode;
        EXPECT_EQ(temporary.size, 0) << "nothing is written before";
        EXPECT_EQ(permissions(file), c.finished);
    }
}

// A power cut after the save must not take back its new name: the folder is
// synchronised once the file has it, the folder of the file a link leads to
// when the write goes through a link.
TEST(AtomicFileWrite, TheFolderIsSynchronisedOnceTheFileHasItsName) {
    for (const bool throughLink : {false, true}) {
        for (const bool replacing : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (throughLink ? "through a link" : "a file")
                                              << (replacing ? ", replacing" : ", new"));
            const TemporaryFolder folder;
            const TemporaryFolder elsewhere;
            const auto path = folder.path() / "kit.syx";
            const auto written = throughLink ? elsewhere.path() / "kit.syx" : path;
            if (throughLink) {
                std::filesystem::create_symlink(written, path);
            }
            if (replacing) {
                writeFileAtomically(written, Bytes{1}, FileAccess::usual);
            }
            // Holds what the file contained at each folder sync, read from inside the sync
            // callback.
            std::vector<Bytes> seen;
            FileSystemCallSpy spy;
            spy.onFolderSync([&](const std::filesystem::path&) { seen.push_back(readBytes(written)); });
            writeFileAtomically(path, Bytes{2, 3}, FileAccess::usual);
            // Exactly one folder is synchronised: the one holding the real file, which is
            // elsewhere and not the link's folder when the write goes through a link.
            EXPECT_EQ(spy.synchronizedFolders(), std::vector{written.parent_path()});
            EXPECT_EQ(seen, std::vector<Bytes>{(Bytes{2, 3})}) << "synchronised after the rename";
        }
    }
}

// A folder sync failing with EIO makes the write throw synchronizeFolder on the requested path.
// The rename has already happened by then, so the new bytes are in place and no temporary remains.
TEST(AtomicFileWrite, AFolderThatCannotBeSynchronisedFailsTheWriteAndSaysSo) {
    for (const FileAccess access : bothAccesses) {
        const TemporaryFolder folder;
        const auto path = folder.path() / "kit.syx";
        writeFileAtomically(path, Bytes{1}, access);
        FileSystemCallSpy spy;
        spy.failFolderSyncs(folder.path(), EIO);
        EXPECT_THROWS_ERROR(writeFileAtomically(path, Bytes{2}, access),
                            FileError::failed(FileError::Kind::synchronizeFolder, path.string(), EIO));
        EXPECT_EQ(readBytes(path), Bytes{2}) << "the file is in place";
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"kit.syx"});
    }
}

// Replacing a file makes a new one beside it: a folder that allows no new
// file makes the save fail, and the error says that, not that the file
// (which exists) could not be created.
TEST(AtomicFileWrite, AFolderThatTakesNoNewFileIsNamedAsWhatFailed) {
    const TemporaryFolder folder;
    const auto existing = folder.path() / "kit.syx";
    writeFileAtomically(existing, Bytes{1}, FileAccess::usual);
    // A process that ignores permission bits can still write in the folder, so the test is skipped
    // there.
    const ReadOnlyFolder readOnly(folder.path());
    if (!readOnly.isEffective()) {
        GTEST_SKIP() << "this process may write in a read-only folder";
    }
    // An existing name fails as createReplacement, because no new file can be made beside it; a
    // new name fails as createFile.
    for (const auto& [name, kind] : {std::pair{"kit.syx", FileError::Kind::createReplacement},
                                     std::pair{"new.syx", FileError::Kind::createFile}}) {
        SCOPED_TRACE(name);
        const auto path = folder.path() / name;
        try {
            writeFileAtomically(path, Bytes{2}, FileAccess::usual);
            ADD_FAILURE() << "the write went through";
        } catch (const FileError& error) {
            EXPECT_EQ(error.kind(), kind) << error.what();
            EXPECT_EQ(error.path(), path.string());
        }
    }
    // The refused replacement leaves the earlier bytes untouched.
    EXPECT_EQ(readBytes(existing), Bytes{1});
}

// A drop box (mode 0733) in a folder that may not be read either (0711): its
// owner's processes may add files but not list it, so it cannot be opened to
// be synchronised; the save is made to last all the same, through the file
// saved, and goes through. Run by another user when root, whom permissions do
// not stop; skipped where that user cannot be taken (a container that maps no
// such user) or cannot reach the temporary folder.
TEST(AtomicFileWrite, AFolderThatMayBeWrittenButNotReadTakesSaves) {
    constexpr uid_t otherUser = 65534;
    // Exit status by which the child asks the parent to skip the test.
    constexpr int unreachable = 77;
    // Exit status when the write succeeded without the expected sync through the saved file.
    constexpr int notFlushed = 2;
    const bool asRoot = ::geteuid() == 0;
    const TemporaryFolder root;
    // 0711 lets other users pass through root but not list it.
    ASSERT_EQ(::chmod(root.path().c_str(), 0711), 0);
    const auto dropBox = root.path() / "drop";
    std::filesystem::create_directory(dropBox);
    if (asRoot) {
        // As root, the drop box is given to the other user, so the child runs as its owner.
        ASSERT_EQ(::chown(dropBox.c_str(), otherUser, otherUser), 0);
    }
    // 0333 grants write and search without read.
    ASSERT_EQ(::chmod(dropBox.c_str(), 0333), 0);
    // The child can change user without affecting the test process, and it reports back only
    // through its exit status.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // setgid comes before setuid, since once the user ID is dropped the process may no longer
        // change its group.
        if (asRoot && (::setgid(otherUser) != 0 || ::setuid(otherUser) != 0)) {
            ::_exit(unreachable);
        }
        if (::access(dropBox.c_str(), W_OK | X_OK) != 0) {
            ::_exit(unreachable);
        }
        const FileSystemCallSpy spy;
        try {
            writeFileAtomically(dropBox / "take.syx", Bytes{1, 2}, FileAccess::usual);
        } catch (const FileError&) {
            ::_exit(1);
        }
        // Exactly one file-system sync must have gone through take.syx; anything else exits with
        // notFlushed.
        const std::vector<std::filesystem::path> flushed = spy.fileSystemsSynchronizedThrough();
        ::_exit(flushed.size() == 1 && flushed.front().filename() == "take.syx" ? 0 : notFlushed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Read permission is given back so the parent can read the saved file and the temporary folder
    // can be removed.
    ASSERT_EQ(::chmod(dropBox.c_str(), 0700), 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == unreachable) {
        GTEST_SKIP() << "another user cannot be taken here or cannot reach " << dropBox;
    }
    // Exit status 1 means the write threw FileError.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(readBytes(dropBox / "take.syx"), (Bytes{1, 2}));
}

} // namespace
} // namespace q7
