#include "platform/files/FolderSync.hpp"

#include "platform/files/AtomicFileWrite.hpp"
#include "platform/files/FileError.hpp"
#include "platform/files/MoveAside.hpp"
#include "platform/files/PrivateFiles.hpp"
#include "support/ExpectError.hpp"
#include "support/FileInspection.hpp"
#include "support/FileSystemCallSpy.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace q7 {
namespace {

using testing_support::FileSystemCallSpy;
using testing_support::readBytes;
using testing_support::TemporaryFolder;

std::vector<std::filesystem::path> canonical(std::vector<std::filesystem::path> paths) {
    for (std::filesystem::path& path : paths) {
        path = std::filesystem::canonical(path);
    }
    return paths;
}

// A folder that may be written but not read (a drop box) cannot be opened to
// be synchronised, even when the folder above it may not be read either; the
// file system that holds it is flushed through what changed in it, which is
// on that file system wherever the folder is. Each writer that renames or
// creates a name in a folder gets this.
TEST(FolderSync, AFolderThatCannotBeOpenedIsMadeToLastThroughWhatChangedInIt) {
    struct Case {
        const char* label;
        // Sets up what the writer needs in folder, before the spy watches.
        std::function<void(const std::filesystem::path& folder)> prepare;
        // Writes in folder; returns what now has its new name there.
        std::function<std::filesystem::path(const std::filesystem::path& folder)> write;
    };
    const auto december16 = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16};
    const Case cases[] = {
        {"a new usual file", [](const auto&) {},
         [](const auto& folder) {
             writeFileAtomically(folder / "take.syx", Bytes{1, 2}, FileAccess::usual);
             return folder / "take.syx";
         }},
        {"a private file replaced",
         [](const auto& folder) { writeFileAtomically(folder / "q7desk.json", Bytes{1}, FileAccess::ownerOnly); },
         [](const auto& folder) {
             writeFileAtomically(folder / "q7desk.json", Bytes{1, 2}, FileAccess::ownerOnly);
             return folder / "q7desk.json";
         }},
        {"a file moved aside",
         [](const auto& folder) { writeFileAtomically(folder / "q7desk.json", Bytes{1}, FileAccess::ownerOnly); },
         [december16](const auto& folder) { return moveAside(folder / "q7desk.json", "corrupt", december16).path; }},
        {"a new folder", [](const auto&) {},
         [](const auto& folder) {
             PrivateFiles::createFolders(folder / "captures");
             return folder / "captures";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TemporaryFolder folder;
        c.prepare(folder.path());
        FileSystemCallSpy spy;
        spy.failFolderSyncs(folder.path(), EACCES);
        const std::filesystem::path changed = c.write(folder.path());
        EXPECT_EQ(spy.synchronizedFolders(), std::vector{folder.path()});
        EXPECT_EQ(spy.fileSystemsSynchronizedThrough(), canonical({changed}));
    }
}

// Through a link, the file replaced is the one the link leads to, and so is
// the file through which its folder's file system is flushed.
TEST(FolderSync, AWriteThroughALinkFlushesTheFileSystemOfTheFileItLeadsTo) {
    const TemporaryFolder folder;
    const TemporaryFolder elsewhere;
    std::filesystem::create_symlink(elsewhere.path() / "kit.syx", folder.path() / "kit.syx");
    FileSystemCallSpy spy;
    spy.failFolderSyncs(elsewhere.path(), EACCES);
    writeFileAtomically(folder.path() / "kit.syx", Bytes{3}, FileAccess::usual);
    EXPECT_EQ(spy.fileSystemsSynchronizedThrough(), canonical({elsewhere.path() / "kit.syx"}));
    EXPECT_EQ(readBytes(elsewhere.path() / "kit.syx"), Bytes{3});
}

// Nothing is called lasting that may not be: a flush that fails, or a changed
// name that cannot be opened to flush through, fails like the folder's own
// synchronisation, naming the file the user knows.
TEST(FolderSync, AFileSystemThatCannotBeFlushedFailsAndSaysSo) {
    const TemporaryFolder folder;
    const auto file = folder.path() / "take.syx";
    writeFileAtomically(file, Bytes{1}, FileAccess::usual);
    FileSystemCallSpy spy;
    spy.failFolderSyncs(folder.path(), EACCES);
    spy.failFileSystemSyncs(EIO);
    EXPECT_THROWS_ERROR(writeFileAtomically(file, Bytes{2}, FileAccess::usual),
                        FileError::failed(FileError::Kind::synchronizeFolder, file.string(), EIO));
    EXPECT_EQ(readBytes(file), Bytes{2}) << "the file is in place";

    spy.failFileSystemSyncs(0);
    EXPECT_THROWS_ERROR(synchronizeFolder(folder.path(), file, folder.path() / "gone"),
                        FileError::failed(FileError::Kind::synchronizeFolder, file.string(), ENOENT));
    EXPECT_EQ(spy.fileSystemsSynchronizedThrough(), canonical({file}));
}

// A folder that can be opened is synchronised itself; the whole file system
// is never flushed for it.
TEST(FolderSync, AFolderThatCanBeOpenedIsSynchronisedItself) {
    const TemporaryFolder folder;
    const FileSystemCallSpy spy;
    writeFileAtomically(folder.path() / "take.syx", Bytes{1}, FileAccess::usual);
    EXPECT_EQ(spy.synchronizedFolders(), std::vector{folder.path()});
    EXPECT_TRUE(spy.fileSystemsSynchronizedThrough().empty());
}

} // namespace
} // namespace q7
