#include "platform/files/FileContents.hpp"

#include "platform/files/FileError.hpp"
#include "platform/files/PrivateFiles.hpp"
#include "support/ExpectError.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace q7 {
namespace {

using testing_support::TemporaryFolder;

TEST(FileContents, ReadsEveryByteOfFilesOfAnySize) {
    const TemporaryFolder folder;
    const auto path = folder.path() / "file";
    Bytes large(200'000);
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    }
    for (const Bytes& contents : {Bytes{}, Bytes{0x00, 0xFF}, large}) {
        PrivateFiles::writeAtomically(path, contents);
        EXPECT_EQ(FileContents::readIfPresent(path), contents) << contents.size();
    }
}

TEST(FileContents, NothingThereIsNoneAndAFolderThereIsAnError) {
    const TemporaryFolder folder;
    EXPECT_EQ(FileContents::readIfPresent(folder.path() / "missing"), std::nullopt);
    EXPECT_THROWS_ERROR(FileContents::readIfPresent(folder.path()),
                        FileError::failed(FileError::Kind::read, folder.path().string(), EISDIR));
}

} // namespace
} // namespace q7
