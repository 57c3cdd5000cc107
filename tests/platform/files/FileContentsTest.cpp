/*
 * Checks FileContents::readRegularFile on files made in a temporary folder. Whole contents come
 * back for files up to the byte limit. Missing things, things that are not regular files and
 * oversized files each get their own result kind. An open that the system refuses is thrown as a
 * FileError.
 */
#include "platform/files/FileContents.hpp"

#include "platform/files/FileError.hpp"
#include "platform/files/PrivateFiles.hpp"
#include "support/ExpectError.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>

namespace q7 {
namespace {

using testing_support::TemporaryFolder;
using Read = FileContents::Read;

TEST(FileContents, ReadsEveryByteOfFilesOfAnySizeUpToTheLimit) {
    const TemporaryFolder folder;
    const auto path = folder.path() / "file";
    Bytes large(200'000);
    for (std::size_t i = 0; i < large.size(); ++i) {
        // Multiplying by 7 repeats every 256 bytes once cut to a byte, so i / 256 shifts each
        // block: byte 0 is 0 and byte 256 is (1792 + 1) mod 256 = 1, so a block read in the wrong
        // place shows.
        large[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    }
    for (const Bytes& contents : {Bytes{}, Bytes{0x00, 0xFF}, large}) {
        PrivateFiles::writeAtomically(path, contents);
        EXPECT_EQ(FileContents::readRegularFile(path, large.size()), (Read{Read::Kind::contents, contents}))
            << contents.size();
    }
    // The limit is inclusive: the last file written holds 200 000 bytes, is read whole at a limit
    // of 200 000 and is refused at 199 999.
    EXPECT_EQ(FileContents::readRegularFile(path, large.size() - 1), Read{Read::Kind::tooLarge});
    EXPECT_EQ(FileContents::readRegularFile(path, 0), Read{Read::Kind::tooLarge});
}

// None of these is waited on or read: each answers at once.
TEST(FileContents, OnlyARegularFileIsRead) {
    const TemporaryFolder folder;
    const auto path = folder.path() / "file";
    const struct {
        const char* name;
        std::function<void()> make;
        Read::Kind kind;
    } cases[] = {
        {"nothing", [] {}, Read::Kind::missing},
        {"a folder", [&] { std::filesystem::create_directory(path); }, Read::Kind::notRegularFile},
        {"a pipe without a writer", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, Read::Kind::notRegularFile},
        {"a link to an endless device", [&] { std::filesystem::create_symlink("/dev/zero", path); },
         Read::Kind::notRegularFile},
        {"a sparse file far over the limit", [&] { PrivateFiles::writeAtomically(path, Bytes{1});
                                                   // Only one byte is written, yet the file reports a
                                                   // size of 2^40 bytes, so refusing it at once means
                                                   // judging by the size the system reports rather than
                                                   // by reading.
                                                   std::filesystem::resize_file(path, 1ull << 40); },
         Read::Kind::tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case made, so each case starts from an empty name; for the link
        // case only the link goes, not the device.
        std::filesystem::remove_all(path);
        c.make();
        EXPECT_EQ(FileContents::readRegularFile(path, 1024), Read{c.kind});
    }
}

TEST(FileContents, AFileThatCannotBeOpenedIsAnError) {
    const TemporaryFolder folder;
    const auto path = folder.path() / "missing" / "file";
    // With a file where the parent folder should be, the open fails with ENOTDIR, which must be
    // thrown rather than reported as a missing file.
    PrivateFiles::writeAtomically(folder.path() / "missing", Bytes{1}); // a file where a folder belongs
    EXPECT_THROWS_ERROR(FileContents::readRegularFile(path, 1024),
                        FileError::failed(FileError::Kind::open, path.string(), ENOTDIR));
}

} // namespace
} // namespace q7
