/*
 * Checks how FileError turns an action kind, a path and an errno value into two texts: a sentence
 * for people through what() and a textual form that names the kind and the number. Errors built
 * from the same inputs compare equal, and a different path makes them unequal. Errors without a
 * system number, such as notRegularFile, show errorNumber 0. naming() rebuilds an error around
 * another path, so a failure met on a staging file can be reported against the file the user
 * chose.
 */
#include "platform/files/FileError.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace q7 {
namespace {

TEST(FileError, NamesTheActionThePathAndTheSystemsReason) {
    using Kind = FileError::Kind;
    // Each sentence holds the system's message for the errno value and that value itself, so the
    // expected texts and numbers hold only where the platform's messages and errno values match
    // these.
    const struct {
        Kind kind;
        int errorNumber;
        const char* sentence;
        const char* textualForm;
    } cases[] = {
        {Kind::createFolder, ENOTDIR, "Q7Desk could not create the folder \"/a/b\": Not a directory (error 20).",
         "createFolder(path: \"/a/b\", errorNumber: 20)"},
        {Kind::open, EACCES, "Q7Desk could not open \"/a/b\": Permission denied (error 13).",
         "open(path: \"/a/b\", errorNumber: 13)"},
        {Kind::read, EIO, "Q7Desk could not read \"/a/b\": Input/output error (error 5).",
         "read(path: \"/a/b\", errorNumber: 5)"},
        {Kind::lock, ENOLCK, "Q7Desk could not lock \"/a/b\": No locks available (error 37).",
         "lock(path: \"/a/b\", errorNumber: 37)"},
        {Kind::rename, EXDEV, "Q7Desk could not move into place \"/a/b\": Invalid cross-device link (error 18).",
         "rename(path: \"/a/b\", errorNumber: 18)"},
        {Kind::moveAside, EEXIST, "Q7Desk could not move aside \"/a/b\": File exists (error 17).",
         "moveAside(path: \"/a/b\", errorNumber: 17)"},
        // The folder refuses the new file that would replace "/a/b".
        {Kind::createReplacement, EACCES,
         "Q7Desk could not save \"/a/b\": the new file that replaces it could not be created in its folder: "
         "Permission denied (error 13).",
         "createReplacement(path: \"/a/b\", errorNumber: 13)"},
        {Kind::createStagingFolder, EROFS,
         "Q7Desk could not save into \"/a/b\": the hidden folder in which the files are prepared could not be "
         "made in it: Read-only file system (error 30).",
         "createStagingFolder(path: \"/a/b\", errorNumber: 30)"},
        {Kind::synchronizeFolder, EIO,
         "Q7Desk could not save to disk the folder that holds \"/a/b\", so a power cut could still undo the "
         "change: Input/output error (error 5).",
         "synchronizeFolder(path: \"/a/b\", errorNumber: 5)"},
    };
    for (const auto& c : cases) {
        const FileError error = FileError::failed(c.kind, "/a/b", c.errorNumber);
        EXPECT_STREQ(error.what(), c.sentence);
        EXPECT_EQ(error.textualForm(), c.textualForm);
        // Building the same error twice gives equal values, while changing only the path from /a/b
        // to /a/c must not.
        EXPECT_EQ(error, FileError::failed(c.kind, "/a/b", c.errorNumber));
        EXPECT_FALSE(error == FileError::failed(c.kind, "/a/c", c.errorNumber));
    }
}

TEST(FileError, SomethingThatIsNoRegularFileIsNamedWithoutAnErrorNumber) {
    const FileError error = FileError::notRegularFile("/a/b.lock");
    // This error names the path and why it cannot be used, with no system message or number in the
    // sentence.
    EXPECT_STREQ(error.what(), "Q7Desk could not use \"/a/b.lock\": it is not a regular file.");
    EXPECT_EQ(error.textualForm(), "notRegularFile(path: \"/a/b.lock\", errorNumber: 0)");
    EXPECT_EQ(error.kind(), FileError::Kind::notRegularFile);
}

TEST(FileError, ALockSomeoneElseHoldsIsNamedWithWhoMayHoldIt) {
    const FileError error = FileError::lockHeld("/a/b.lock");
    EXPECT_STREQ(error.what(), "Q7Desk could not lock \"/a/b.lock\": another program holds it (perhaps a Q7Desk that "
                               "is stopped, or a network folder that does not answer).");
    // The textual form carries an error number even though the sentence gives likely holders
    // instead of a system message.
    EXPECT_EQ(error.textualForm(), "lockHeld(path: \"/a/b.lock\", errorNumber: 11)");
    EXPECT_EQ(error.kind(), FileError::Kind::lockHeld);
}

TEST(FileError, TheSameFailureCanBeToldOfTheFileTheUserChose) {
    // naming changes only the path: the kind and the number of the error met on the staging file
    // are kept.
    EXPECT_EQ(FileError::failed(FileError::Kind::write, "/a/.staging/b", EFBIG).naming("/a/b"),
              FileError::failed(FileError::Kind::write, "/a/b", EFBIG));
    EXPECT_EQ(FileError::notRegularFile("/a/.staging/b").naming("/a/b"), FileError::notRegularFile("/a/b"));
    EXPECT_STREQ(FileError::lockHeld("/a/.staging/b").naming("/a/b").what(), FileError::lockHeld("/a/b").what());
}

} // namespace
} // namespace q7
