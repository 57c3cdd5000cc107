#include "platform/files/AtomicFileWrite.hpp"

#include "platform/files/FileError.hpp"
#include "support/FileInspection.hpp"
#include "support/ProcessFileLimits.hpp"
#include "support/TemporaryFolder.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace q7 {
namespace {

using testing_support::FileSizeLimit;
using testing_support::permissions;
using testing_support::readBytes;
using testing_support::TemporaryFolder;
using testing_support::Umask;

constexpr FileAccess bothAccesses[] = {FileAccess::ownerOnly, FileAccess::usual};

TEST(AtomicFileWrite, EveryNameUpTo255BytesCanBeWritten) {
    for (const FileAccess access : bothAccesses) {
        for (const std::size_t length : {5u, 200u, 247u, 248u, 254u, 255u}) {
            SCOPED_TRACE(length);
            const TemporaryFolder folder;
            const std::string name = std::string(length - 4, 'n') + ".syx";
            writeFileAtomically(folder.path() / name, Bytes{1, 2}, access);
            writeFileAtomically(folder.path() / name, Bytes{3}, access);
            EXPECT_EQ(readBytes(folder.path() / name), Bytes{3});
            EXPECT_EQ(folder.entries(), std::vector<std::string>{name});
        }
    }
}

TEST(AtomicFileWrite, AFailedWriteLeavesTheFileAsItWasAndNoTemporaryFile) {
    for (const FileAccess access : bothAccesses) {
        const TemporaryFolder folder;
        const auto path = folder.path() / "message.syx";
        writeFileAtomically(path, Bytes{4, 5}, access);
        {
            const FileSizeLimit limit(16);
            EXPECT_THROW(writeFileAtomically(path, Bytes(100, 7), access), FileError);
        }
        EXPECT_EQ(readBytes(path), (Bytes{4, 5}));
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"message.syx"});
    }
}

struct ModeCase {
    FileAccess access;
    mode_t umask;
    std::optional<mode_t> existing; // the mode of the file replaced
    unsigned expected;
};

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
            ASSERT_EQ(::chmod(path.c_str(), *c.existing), 0);
        }
        {
            const Umask mask(c.umask);
            writeFileAtomically(path, Bytes{1}, c.access);
        }
        EXPECT_EQ(permissions(path), c.expected);
        EXPECT_EQ(readBytes(path), Bytes{1});
    }
}

} // namespace
} // namespace q7
