#include "ui/CommandLine.hpp"
#include "ui/InstanceHandoff.hpp"
#include "ui/InstanceSocketLocation.hpp"
#include "ui/QtTestApplication.hpp"
#include "support/HeldFileLock.hpp"
#include "support/TemporaryFolder.hpp"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

namespace q7::testing {
namespace {

using testing_support::HeldFileLock;
using testing_support::ScriptedLockPatience;
using testing_support::TemporaryFolder;

TEST(CommandLine, OnlyTheExactOfflineOptionCountsOtherOptionsAreRefusedTheRestAreFiles) {
    struct Case {
        std::vector<std::string> arguments;
        bool offline;
        std::vector<std::filesystem::path> files;
        std::optional<std::string> unknownOption;
    };
    const std::filesystem::path here = std::filesystem::current_path();
    const Case cases[] = {
        {{}, false, {}, {}},
        {{"--offline-health-check"}, true, {}, {}},
        {{"--offline-health-check=1"}, false, {}, "--offline-health-check=1"},
        {{"-offline-health-check"}, false, {}, "-offline-health-check"},
        {{"--OFFLINE-HEALTH-CHECK"}, false, {}, "--OFFLINE-HEALTH-CHECK"},
        {{"-"}, false, {}, "-"},
        {{"Kick.syx", "-x", "--help"}, false, {here / "Kick.syx"}, "-x"},
        {{"/samples/Kick.syx", "--offline-health-check", "Songs/List.q7"},
         true,
         {"/samples/Kick.syx", here / "Songs/List.q7"},
         {}},
        // Only the current folder is put in front: "." and ".." are the system's to resolve.
        {{"./Songs/../Kick.syx", ""}, false, {here / "./Songs/../Kick.syx"}, {}},
        {{"/samples/./Songs/../Kick.syx"}, false, {"/samples/./Songs/../Kick.syx"}, {}},
        // "--" ends the options: what follows is a file, whatever it starts with.
        {{"--offline-health-check", "--", "-x.syx", "--offline-health-check", "--"},
         true,
         {here / "-x.syx", here / "--offline-health-check", here / "--"},
         {}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments) {
            shown += argument + " ";
        }
        const CommandLine line = CommandLine::parse(c.arguments);
        EXPECT_EQ(line.offlineHealthCheck, c.offline) << shown;
        EXPECT_EQ(line.files, c.files) << shown;
        EXPECT_EQ(line.unknownOption, c.unknownOption) << shown;
    }
}

TEST(CommandLine, AFileNameThatIsNotUTF8KeepsItsBytes) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
        ("q7desk-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    std::filesystem::create_directories(folder);
    const std::string name = "name-\xe9\xff.syx"; // Latin-1 "é", then a byte no encoding uses
    std::ofstream(folder / name) << "\xf0\xf7";
    const CommandLine line = CommandLine::parse({(folder / name).string()});
    ASSERT_EQ(line.files.size(), 1u);
    EXPECT_EQ(line.files[0].filename().string(), name);
    EXPECT_TRUE(std::filesystem::is_regular_file(line.files[0]));
    std::filesystem::remove_all(folder);
}

// files/sub/link leads to files/other/deep: "link/.." is files/other for the
// system, so the file opened is the kt.syx there, not the one beside the link.
TEST(CommandLine, ADotDotAfterALinkLeadsWhereTheSystemGoes) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
        ("q7desk-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    std::filesystem::create_directories(folder / "sub");
    std::filesystem::create_directories(folder / "other" / "deep");
    std::filesystem::create_directory_symlink(folder / "other" / "deep", folder / "sub" / "link");
    std::ofstream(folder / "sub" / "kt.syx") << "beside the link";
    std::ofstream(folder / "other" / "kt.syx") << "beside the target";
    const CommandLine line = CommandLine::parse({(folder / "sub" / "link" / ".." / "kt.syx").string()});
    ASSERT_EQ(line.files.size(), 1u);
    std::string contents;
    std::getline(std::ifstream(line.files[0]), contents);
    EXPECT_EQ(contents, "beside the target");
    std::filesystem::remove_all(folder);
}

TEST(CommandLine, TheProgramRefusesAnUnknownOptionWithTheUsageAndStatus2) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.start(Q7_DESK_PROGRAM, {"-offline-health-check"});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 2);
    // Qt may say something of its own first.
    EXPECT_THAT(program.readAllStandardError().toStdString(),
                ::testing::EndsWith("q7desk: unknown option -offline-health-check\n"
                                    "Usage: q7desk [--offline-health-check] [--] [FILE...]\n"));
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
}

// Qt is given only what comes before "--": a file named like one of Qt's
// options after it reaches the running window as a file, while a Qt option
// before it is still Qt's. The program is a later start here, handing its
// files to a listener of the test's own.
TEST(CommandLine, QtSeesOnlyTheArgumentsBeforeTheEndOfOptions) {
    qtTestApplication();
    struct Case {
        QStringList arguments;
        std::vector<std::string> files; // in the program's current folder
    };
    const Case cases[] = {
        {{"--", "-reverse"}, {"-reverse"}},
        {{"--", "-style", "fusion", "-platform"}, {"-style", "fusion", "-platform"}},
        {{"-reverse", "--", "-reverse"}, {"-reverse"}},
        {{"-reverse", "Kick.syx"}, {"Kick.syx"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        std::string pattern = (std::filesystem::temp_directory_path() / "q7desk-test-XXXXXX").native();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        const std::filesystem::path folder = std::filesystem::canonical(pattern);
        const auto socket = InstanceSocketLocation::socketPath(
            [&](const std::string& name) {
                return name == "XDG_RUNTIME_DIR" ? std::optional(folder.string()) : std::nullopt;
            },
            "/nonexistent").path;
        ASSERT_EQ(socket, folder / "org.q7desk.Q7Desk.instance");
        InstanceHandoff running(QString::fromStdString(socket->string()));
        ASSERT_TRUE(running.listen());
        QSignalSpy received(&running, &InstanceHandoff::filesReceived);

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(folder.string()));
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(QString::fromStdString(folder.string()));
        program.start(Q7_DESK_PROGRAM, c.arguments);
        ASSERT_TRUE(received.wait(30000)) << "the program handed nothing over";
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitCode(), 0);
        std::vector<std::filesystem::path> expected;
        for (const std::string& file : c.files) {
            expected.push_back(folder / file);
        }
        EXPECT_EQ(received.at(0).at(0).value<std::vector<std::filesystem::path>>(), expected);
        std::filesystem::remove_all(folder);
    }
}

TEST(InstanceHandoff, ASecondStartHandsItsFilesToTheRunningOne) {
    qtTestApplication();
    const TemporaryFolder folder;
    const QString name = QString::fromStdString((folder.path() / "instance").string());
    InstanceHandoff second(name);
    EXPECT_FALSE(second.handToRunningInstance({"/samples/Kick.syx"}, 500)) << "nobody runs yet";

    InstanceHandoff running(name);
    ASSERT_TRUE(running.listen());
    QSignalSpy received(&running, &InstanceHandoff::filesReceived);
    const std::vector<std::filesystem::path> files{"/samples/Kick.syx", "/samples/Snare \u00e9\n.wav",
                                                   "/samples/name-\xe9\xff.syx"};
    ASSERT_TRUE(second.handToRunningInstance(files, 2000));
    ASSERT_TRUE(received.count() == 1 || received.wait(2000));
    EXPECT_EQ(received.at(0).at(0).value<std::vector<std::filesystem::path>>(), files);

    // A start without files only asks for the window.
    ASSERT_TRUE(second.handToRunningInstance({}, 2000));
    ASSERT_TRUE(received.count() == 2 || received.wait(2000));
    EXPECT_TRUE(received.at(1).at(0).value<std::vector<std::filesystem::path>>().empty());
}

// Two starts at the same moment: each found nobody listening, then one began
// to listen. The other finds the name taken by a listener, leaves it to it,
// and hands its files there; a later start finds the same one.
TEST(InstanceHandoff, AStartThatFindsAnotherListeningLeavesItTheName) {
    qtTestApplication();
    const TemporaryFolder folder;
    const QString name = QString::fromStdString((folder.path() / "instance").string());
    InstanceHandoff first(name);
    InstanceHandoff second(name);
    ASSERT_TRUE(first.listen());
    QSignalSpy toFirst(&first, &InstanceHandoff::filesReceived);
    QSignalSpy toSecond(&second, &InstanceHandoff::filesReceived);
    EXPECT_FALSE(second.listen());
    ASSERT_TRUE(second.handToRunningInstance({"/samples/Kick.syx"}, 2000));
    ASSERT_TRUE(InstanceHandoff(name).handToRunningInstance({"/samples/Snare.syx"}, 2000));
    ASSERT_TRUE(toFirst.count() == 2 || QTest::qWaitFor([&] { return toFirst.count() == 2; }, 2000));
    EXPECT_EQ(toFirst.at(0).at(0).value<std::vector<std::filesystem::path>>(),
              std::vector<std::filesystem::path>{"/samples/Kick.syx"});
    EXPECT_EQ(toFirst.at(1).at(0).value<std::vector<std::filesystem::path>>(),
              std::vector<std::filesystem::path>{"/samples/Snare.syx"});
    EXPECT_EQ(toSecond.count(), 0);
}

// An instance that stops listening (it is quitting) leaves the name to the
// next start at once; one that never listened leaves another's socket alone.
TEST(InstanceHandoff, AnInstanceThatStopsListeningLeavesTheNameToTheNextStart) {
    qtTestApplication();
    const TemporaryFolder folder;
    const QString name = QString::fromStdString((folder.path() / "instance").string());
    InstanceHandoff first(name);
    InstanceHandoff second(name);
    ASSERT_TRUE(first.listen());
    ASSERT_FALSE(second.listen());
    second.stopListening();
    QSignalSpy toFirst(&first, &InstanceHandoff::filesReceived);
    ASSERT_TRUE(InstanceHandoff(name).handToRunningInstance({"/samples/Kick.syx"}, 2000));
    ASSERT_TRUE(toFirst.count() == 1 || toFirst.wait(2000));

    first.stopListening();
    EXPECT_FALSE(InstanceHandoff(name).handToRunningInstance({"/samples/Snare.syx"}, 2000)) << "nobody answers";
    InstanceHandoff next(name);
    ASSERT_TRUE(next.listen());
    QSignalSpy toNext(&next, &InstanceHandoff::filesReceived);
    ASSERT_TRUE(InstanceHandoff(name).handToRunningInstance({"/samples/Snare.syx"}, 2000));
    ASSERT_TRUE(toNext.count() == 1 || toNext.wait(2000));
    EXPECT_EQ(toFirst.count(), 1);
}

// A socket file as an instance that ended without closing it leaves.
void leaveSocketNobodyAnswersOn(const std::filesystem::path& socketFile) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketFile.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(descriptor); // the socket file stays, and nobody listens there
}

// A socket left by an instance that ended without closing it answers nobody:
// the next start takes the name over.
TEST(InstanceHandoff, ASocketNobodyAnswersOnIsTakenOver) {
    qtTestApplication();
    const TemporaryFolder folder;
    const std::filesystem::path socketFile = folder.path() / "instance";
    leaveSocketNobodyAnswersOn(socketFile);
    const QString name = QString::fromStdString(socketFile.string());
    EXPECT_FALSE(InstanceHandoff(name).handToRunningInstance({}, 2000));
    InstanceHandoff next(name);
    ASSERT_TRUE(next.listen());
    QSignalSpy received(&next, &InstanceHandoff::filesReceived);
    ASSERT_TRUE(InstanceHandoff(name).handToRunningInstance({"/samples/Kick.syx"}, 2000));
    ASSERT_TRUE(received.count() == 1 || received.wait(2000));
}

// Another start holds the turn to look and listen, descheduled on a busy
// computer: this one waits for it, a few seconds at most, and then leaves
// the name alone rather than replace a socket that start may be about to
// listen on.
TEST(InstanceHandoff, AStartWaitsItsBoundedTurnAndReplacesNoSocketWhenItEnds) {
    qtTestApplication();
    struct Case {
        const char* what;
        std::optional<std::chrono::milliseconds> letGoAfter;
        bool listens;
    };
    const Case cases[] = {
        {"the other start lets go after a second", std::chrono::seconds(1), true},
        {"the other start keeps the turn", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TemporaryFolder folder;
        const std::filesystem::path socketFile = folder.path() / "instance";
        leaveSocketNobodyAnswersOn(socketFile);
        struct stat before {};
        ASSERT_EQ(::stat(socketFile.c_str(), &before), 0);
        HeldFileLock turn(socketFile.string() + ".lock");
        ScriptedLockPatience patience;
        patience.duringPause = [&](std::size_t) {
            if (c.letGoAfter && patience.waited() >= *c.letGoAfter) {
                turn.letGo();
            }
        };
        InstanceHandoff start(QString::fromStdString(socketFile.string()),
                              patience.patience(InstanceHandoff::turnWaitLimit));
        EXPECT_EQ(start.listen(), c.listens);
        EXPECT_LE(patience.waited(), InstanceHandoff::turnWaitLimit);
        if (!c.listens) {
            EXPECT_EQ(patience.waited(), InstanceHandoff::turnWaitLimit);
            struct stat after {};
            ASSERT_EQ(::stat(socketFile.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "the socket was replaced";
        }
    }
}

// The program itself, started eight times at once, twice: once afresh, once
// over the socket the first round's window left when it was killed. Each
// round leaves one window; the other starts hand over to it and end.
TEST(InstanceHandoff, StartsAtTheSameMomentLeaveOneWindow) {
    qtTestApplication();
    const TemporaryFolder temporary;
    const QString folder = QString::fromStdString(temporary.path().string());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_RUNTIME_DIR", folder);
    environment.insert("XDG_CONFIG_HOME", folder + "/config");
    environment.insert("HOME", folder);
    constexpr int starts = 8;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<QProcess>> programs;
        int ended = 0;
        for (int index = 0; index < starts; ++index) {
            auto& program = programs.emplace_back(std::make_unique<QProcess>());
            program->setProcessEnvironment(environment);
            QObject::connect(program.get(), &QProcess::finished, [&ended] { ++ended; });
            program->start(Q7_DESK_PROGRAM, {});
        }
        // A second window never ends on its own, so this wait then fails.
        EXPECT_TRUE(QTest::qWaitFor([&] { return ended == starts - 1; }, 60000)) << ended << " starts ended";
        int windows = 0;
        for (const auto& program : programs) {
            if (program->state() != QProcess::NotRunning) {
                ++windows;
                program->kill(); // leaves its socket behind for the next round
                program->waitForFinished(30000);
            } else {
                EXPECT_EQ(program->exitCode(), 0);
            }
        }
        EXPECT_EQ(windows, 1);
    }
}

// The socket's place: the runtime folder when it is private, else a folder
// of our own in the temporary folder, which must be private or is not used.
// Either place is used only when the socket's name fits what a local socket
// can be named: at most 106 bytes, of text.
TEST(InstanceSocketLocation, OnlyAFolderNobodyElseCanWriteHoldsTheSocket) {
    enum class Prepared { nothing, privateFolder, openFolder, linkToPrivateFolder, file };
    // A runtime folder made for the case: none, or one in the test's
    // temporary folder with this mode, or a link to such a folder.
    enum class Runtime { none, private0700, open0777, group0770, link };
    enum class Where { runtimeFolder, ownFolder, nowhere };
    struct Case {
        const char* what;
        std::optional<std::string> runtimeVariable; // as given, when no runtime folder is made
        Runtime runtime;
        Prepared prepared;
        Where where;
        // The made runtime folder's name, and what follows it in the variable.
        std::string runtimeName = "runtime";
        std::string runtimeSuffix = "";
        // The name of the temporary folder inside the test's own.
        std::string temporaryName = "tmp";
    };
    const std::string longName(60, 'n');
    const Case cases[] = {
        {"a missing folder is made private", std::nullopt, Runtime::none, Prepared::nothing, Where::ownFolder},
        {"a relative runtime folder is not used", "run/user", Runtime::none, Prepared::nothing, Where::ownFolder},
        {"an empty runtime folder is not used", "", Runtime::none, Prepared::nothing, Where::ownFolder},
        {"our private folder is used again", std::nullopt, Runtime::none, Prepared::privateFolder, Where::ownFolder},
        {"a folder others can enter is refused", std::nullopt, Runtime::none, Prepared::openFolder, Where::nowhere},
        {"a link is refused, even to a private folder", std::nullopt, Runtime::none, Prepared::linkToPrivateFolder,
         Where::nowhere},
        {"a file of that name is refused", std::nullopt, Runtime::none, Prepared::file, Where::nowhere},
        {"a private runtime folder is used", std::nullopt, Runtime::private0700, Prepared::nothing,
         Where::runtimeFolder},
        {"a private runtime folder given with slashes after it is used", std::nullopt, Runtime::private0700,
         Prepared::nothing, Where::runtimeFolder, "runtime", "//"},
        {"a runtime folder anyone can write is passed over", std::nullopt, Runtime::open0777, Prepared::nothing,
         Where::ownFolder},
        {"a runtime folder the group can write is passed over", std::nullopt, Runtime::group0770, Prepared::nothing,
         Where::ownFolder},
        {"a runtime folder that is a link is passed over", std::nullopt, Runtime::link, Prepared::nothing,
         Where::ownFolder},
        {"a link given with a slash after it is passed over", std::nullopt, Runtime::link, Prepared::nothing,
         Where::ownFolder, "runtime", "/"},
        {"a link given with \"/.\" after it is passed over", std::nullopt, Runtime::link, Prepared::nothing,
         Where::ownFolder, "runtime", "/."},
        {"a link given with \"/..\" after it is passed over", std::nullopt, Runtime::link, Prepared::nothing,
         Where::ownFolder, "runtime", "/.."},
        {"a missing runtime folder is passed over", "/nonexistent/run/user", Runtime::none, Prepared::nothing,
         Where::ownFolder},
        {"an unfit runtime folder and an unfit own folder give none", std::nullopt, Runtime::open0777,
         Prepared::openFolder, Where::nowhere},
        {"a runtime folder too long for a socket's name is passed over", std::nullopt, Runtime::private0700,
         Prepared::nothing, Where::ownFolder, longName},
        {"a runtime folder whose name is no text is passed over", std::nullopt, Runtime::private0700,
         Prepared::nothing, Where::ownFolder, "runtime-\xe9\xff"},
        {"an own folder too long for a socket's name gives none", std::nullopt, Runtime::private0700,
         Prepared::nothing, Where::nowhere, longName, "", "tmp-" + longName},
    };
    const std::string ownName = "org.q7desk.Q7Desk." + std::to_string(::geteuid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path top = std::filesystem::temp_directory_path() /
            ("q7desk-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
        const std::filesystem::path temporary = top / c.temporaryName;
        std::filesystem::create_directories(temporary);
        ASSERT_EQ(::chmod(top.c_str(), 0700), 0); // what ".." after a link leads to
        const std::filesystem::path own = temporary / ownName;
        switch (c.prepared) {
        case Prepared::nothing:
            break;
        case Prepared::privateFolder:
            ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
            break;
        case Prepared::openFolder:
            ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
            break;
        case Prepared::linkToPrivateFolder:
            ASSERT_EQ(::mkdir((temporary / "elsewhere").c_str(), 0700), 0);
            std::filesystem::create_directory_symlink(temporary / "elsewhere", own);
            break;
        case Prepared::file:
            std::ofstream(own) << "";
            break;
        }
        std::optional<std::string> runtimeVariable = c.runtimeVariable;
        const std::filesystem::path runtime = top / c.runtimeName;
        const auto makeRuntime = [](const std::filesystem::path& folder, mode_t mode) {
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        };
        switch (c.runtime) {
        case Runtime::none:
            break;
        case Runtime::private0700:
            makeRuntime(runtime, 0700);
            break;
        case Runtime::open0777:
            makeRuntime(runtime, 0777);
            break;
        case Runtime::group0770:
            makeRuntime(runtime, 0770);
            break;
        case Runtime::link:
            makeRuntime(top / "real-runtime", 0700);
            std::filesystem::create_directory_symlink(top / "real-runtime", runtime);
            break;
        }
        if (c.runtime != Runtime::none) {
            runtimeVariable = runtime.string() + c.runtimeSuffix;
        }
        const auto variable = [&](const std::string& name) -> std::optional<std::string> {
            return name == "XDG_RUNTIME_DIR" ? runtimeVariable : std::nullopt;
        };
        const auto place = InstanceSocketLocation::socketPath(variable, temporary);
        const auto& socket = place.path;
        switch (c.where) {
        case Where::runtimeFolder:
            EXPECT_EQ(socket, runtime / "org.q7desk.Q7Desk.instance");
            break;
        case Where::ownFolder: {
            EXPECT_EQ(socket, own / "instance");
            struct stat status {};
            EXPECT_EQ(::lstat(own.c_str(), &status), 0);
            EXPECT_TRUE(S_ISDIR(status.st_mode));
            EXPECT_EQ(status.st_mode & 07777, 0700u);
            break;
        }
        case Where::nowhere:
            EXPECT_EQ(socket, std::nullopt);
            EXPECT_THAT(place.problem, ::testing::HasSubstr(temporary.string()));
            break;
        }
        std::filesystem::remove_all(top);
    }
}

} // namespace
} // namespace q7::testing
