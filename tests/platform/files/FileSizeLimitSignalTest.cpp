#include "platform/files/FileSizeLimitSignal.hpp"

#include "platform/files/AtomicFileWrite.hpp"
#include "platform/files/FileError.hpp"
#include "support/FileInspection.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

namespace q7 {
namespace {

using testing_support::readBytes;
using testing_support::TemporaryFolder;

// What the child process of the test below found.
enum ChildOutcome : int { reportedEFBIG = 0, reportedOtherError = 3, reportedNothing = 4, setupFailed = 5 };

// The program as it starts: the signal's default disposition (which ends the
// process), the start-up call, then a save that crosses ulimit -f. The test
// suite's own FileSizeLimit ignores the signal, so this runs in a child whose
// disposition is set here, not inherited.
TEST(FileSizeLimitSignal, AWritePastTheLimitFailsWithEFBIGAndTheProgramGoesOn) {
    const TemporaryFolder folder;
    const auto path = folder.path() / "received.syx";
    writeFileAtomically(path, Bytes{0xF0, 0xF7}, FileAccess::usual);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{};
        if (std::signal(SIGXFSZ, SIG_DFL) == SIG_ERR || ::getrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(setupFailed);
        }
        ignoreFileSizeLimitSignal();
        limit.rlim_cur = 16;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(setupFailed);
        }
        try {
            writeFileAtomically(path, Bytes(100, 0x7F), FileAccess::usual);
        } catch (const FileError& error) {
            ::_exit(error == FileError::failed(FileError::Kind::write, path.string(), EFBIG) ? reportedEFBIG
                                                                                             : reportedOtherError);
        }
        ::_exit(reportedNothing);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), reportedEFBIG);
    EXPECT_EQ(readBytes(path), (Bytes{0xF0, 0xF7}));
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"received.syx"}) << "no temporary file stays";
}

} // namespace
} // namespace q7
