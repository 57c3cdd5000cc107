#include "ui/CommandLine.hpp"
#include "ui/InstanceHandoff.hpp"
#include "ui/QtTestApplication.hpp"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

TEST(CommandLine, OnlyTheExactOfflineArgumentCountsAndEveryOtherIsAFile) {
    struct Case {
        QStringList arguments;
        bool offline;
        std::vector<std::filesystem::path> files;
    };
    const std::filesystem::path here = QDir::currentPath().toStdString();
    const Case cases[] = {
        {{}, false, {}},
        {{"--offline-health-check"}, true, {}},
        {{"--offline-health-check=1"}, false, {here / "--offline-health-check=1"}},
        {{"-offline-health-check"}, false, {here / "-offline-health-check"}},
        {{"--OFFLINE-HEALTH-CHECK"}, false, {here / "--OFFLINE-HEALTH-CHECK"}},
        {{"/samples/Kick.syx", "--offline-health-check", "Songs/List.q7"},
         true,
         {"/samples/Kick.syx", here / "Songs/List.q7"}},
    };
    for (const Case& c : cases) {
        const CommandLine line = CommandLine::parse(c.arguments);
        EXPECT_EQ(line.offlineHealthCheck, c.offline) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(line.files, c.files) << c.arguments.join(' ').toStdString();
    }
}

TEST(InstanceHandoff, ASecondStartHandsItsFilesToTheRunningOne) {
    qtTestApplication();
    const QString name = "q7desk-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    InstanceHandoff second(name);
    EXPECT_FALSE(second.handToRunningInstance({"/samples/Kick.syx"}, 500)) << "nobody runs yet";

    InstanceHandoff running(name);
    ASSERT_TRUE(running.listen());
    QSignalSpy received(&running, &InstanceHandoff::filesReceived);
    const std::vector<std::filesystem::path> files{"/samples/Kick.syx", "/samples/Snare \u00e9\n.wav"};
    ASSERT_TRUE(second.handToRunningInstance(files, 2000));
    ASSERT_TRUE(received.count() == 1 || received.wait(2000));
    EXPECT_EQ(received.at(0).at(0).value<std::vector<std::filesystem::path>>(), files);

    // A start without files only asks for the window.
    ASSERT_TRUE(second.handToRunningInstance({}, 2000));
    ASSERT_TRUE(received.count() == 2 || received.wait(2000));
    EXPECT_TRUE(received.at(1).at(0).value<std::vector<std::filesystem::path>>().empty());
}

} // namespace
} // namespace q7::testing
