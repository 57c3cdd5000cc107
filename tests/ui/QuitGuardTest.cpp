#include "model/support/ItemFixtures.hpp"
#include "model/support/LibraryFixtures.hpp"
#include "model/support/ModelHarness.hpp"
#include "platform/defaults/JSONFileUserDefaults.hpp"
#include "support/HeldFileLock.hpp"
#include "support/TemporaryFolder.hpp"
#include "ui/InstanceHandoff.hpp"
#include "ui/MainWindow.hpp"
#include "ui/QtModalAlerts.hpp"
#include "ui/QtTestApplication.hpp"
#include "ui/SettingsWindow.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace q7::testing {
namespace {

// The window over a model whose questions are Qt message boxes.
struct QuitBench {
    ModelHarness harness;
    std::shared_ptr<QtModalAlerts> alerts = std::make_shared<QtModalAlerts>();
    std::shared_ptr<AppModel> model;
    std::unique_ptr<MainWindow> window;

    explicit QuitBench(std::shared_ptr<UserDefaults> store = nullptr) {
        qtTestApplication();
        auto environment = harness.environment();
        environment.modalAlerts = alerts;
        if (store) {
            environment.preferencesStore = std::move(store);
        }
        model = AppModel::create(std::move(environment), {.offlineHealthCheck = true});
        harness.runUntilIdle();
        window = std::make_unique<MainWindow>(model);
        alerts->setParent(window.get());
        window->show();
    }

    // Closes the window, which opens the question without waiting for it,
    // and answers with the button labelled answer; returns whether the window
    // closed and the question asked.
    std::pair<bool, QString> closeAnswering(const QString& answer) {
        EXPECT_FALSE(window->close()) << "the window stays while the question is open";
        auto* box = window->findChild<QMessageBox*>("modalQuestion");
        if (!box) {
            ADD_FAILURE() << "no question";
            return {false, {}};
        }
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(window->close()) << "a second close asks no second question";
        const QString asked = box->text() + "|" + box->informativeText();
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == answer) {
                button->click();
            }
        }
        return {!window->isVisible(), asked};
    }
};

TEST(QuitGuard, ARunningReceiveRefusesWithoutAQuestion) {
    QuitBench bench;
    bench.model->isReceiving.set(true);
    EXPECT_FALSE(bench.window->close());
    EXPECT_TRUE(bench.window->isVisible());
    EXPECT_EQ(bench.model->alertMessage(), "Stop the active transfer, Turbo negotiation, or import before quitting "
                                           "so Q7Desk can finish cleanup safely.");
    EXPECT_EQ(bench.model->statusText(), "Quit cancelled; stop the active operation first");
}

TEST(QuitGuard, UnsavedItemsAskAndTheAnswerDecides) {
    const QString question = "Quit with 1 unsaved item?|Received or generated items that have not been saved will "
                             "be lost. Save them first if you need a copy.";
    {
        QuitBench bench;
        bench.model->items.set({sysExItem("Received.syx", {sps1UWName()})});
        const auto [closed, asked] = bench.closeAnswering("Cancel");
        EXPECT_FALSE(closed);
        EXPECT_EQ(asked, question);
        EXPECT_EQ(bench.model->items().size(), 1u);
    }
    {
        QuitBench bench;
        bench.model->items.set({sysExItem("Received.syx", {sps1UWName()})});
        const auto [closed, asked] = bench.closeAnswering("Quit Without Saving");
        EXPECT_TRUE(closed);
        EXPECT_EQ(asked, question);
    }
    {
        QuitBench bench; // only a file creation runs and nothing is unsaved
        bench.model->isConverting.set(true);
        EXPECT_TRUE(bench.window->close());
    }
}

// The question does not hold the window: an import handed over by a later
// start while it is open refuses "Quit Without Saving" as the guard would
// have refused the quit, and the import goes on to the end.
TEST(QuitGuard, AnImportBegunWhileAskingRefusesTheQuit) {
    FixtureFolder folder;
    const auto file = folder.write("Handed.syx", sps1UWName());
    QuitBench bench;
    bench.model->items.set({sysExItem("Received.syx", {sps1UWName()})});
    EXPECT_FALSE(bench.window->close());
    auto* box = bench.window->findChild<QMessageBox*>("modalQuestion");
    ASSERT_TRUE(box);
    bench.window->openFromAnotherStart({file});
    ASSERT_TRUE(bench.model->isImporting());
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == "Quit Without Saving") {
            button->click();
        }
    }
    EXPECT_TRUE(bench.window->isVisible());
    EXPECT_EQ(bench.model->alertMessage(), "Stop the active transfer, Turbo negotiation, or import before quitting "
                                           "so Q7Desk can finish cleanup safely.");
    EXPECT_EQ(bench.model->statusText(), "Quit cancelled; stop the active operation first");
    bench.harness.runUntilIdle();
    ASSERT_EQ(bench.model->items().size(), 2u);
    EXPECT_EQ(bench.model->items()[1].sourceURL, file);
}

// "Quit Without Saving" quits with the items the question named: a file
// creation (which does not hold the quit) that finishes while it is open
// adds an unsaved item, and the answer asks again with the new count.
TEST(QuitGuard, AnItemCreatedWhileAskingIsAskedAboutBeforeTheQuit) {
    QuitBench bench;
    TransferItem source = audioItem("Bass.wav");
    source.sourceURL = "/samples/Bass.wav";
    bench.model->items.set({sysExItem("Received.syx", {sps1UWName()}), source});
    bench.model->selection.set({source.id});
    bench.model->convertSelectedToSDS();
    ASSERT_TRUE(bench.model->isConverting());
    EXPECT_FALSE(bench.window->close());
    QPointer<QMessageBox> first = bench.window->findChild<QMessageBox*>("modalQuestion");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text(), "Quit with 1 unsaved item?");
    bench.harness.runUntilIdle();
    ASSERT_EQ(bench.model->items().size(), 3u) << "the created item is unsaved";

    const auto answer = [](QMessageBox& box, const QString& label) {
        for (QAbstractButton* button : box.buttons()) {
            if (button->text() == label) {
                button->click();
            }
        }
    };
    answer(*first, "Quit Without Saving");
    EXPECT_TRUE(bench.window->isVisible()) << "two items would be lost, the question named one";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "the first question is gone";
    auto* second = bench.window->findChild<QMessageBox*>("modalQuestion");
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->text(), "Quit with 2 unsaved items?");
    EXPECT_FALSE(bench.window->close()) << "a close while it is open asks nothing more";
    answer(*second, "Quit Without Saving");
    EXPECT_FALSE(bench.window->isVisible());
}

// Escape and the title bar's close button answer "Cancel": the question
// goes, the window and the items stay, and the next close asks again.
TEST(QuitGuard, EscapeAndClosingTheQuestionAnswerCancel) {
    const std::pair<const char*, std::function<void(QMessageBox&)>> dismissals[] = {
        {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }},
        {"close button", [](QMessageBox& box) { box.close(); }},
    };
    for (const auto& [what, dismiss] : dismissals) {
        SCOPED_TRACE(what);
        QuitBench bench;
        bench.model->items.set({sysExItem("Received.syx", {sps1UWName()})});
        EXPECT_FALSE(bench.window->close());
        QPointer<QMessageBox> box = bench.window->findChild<QMessageBox*>("modalQuestion");
        ASSERT_TRUE(box);
        dismiss(*box);
        EXPECT_FALSE(box && box->isVisible()) << "the question is gone";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(bench.window->isVisible());
        EXPECT_EQ(bench.model->items().size(), 1u);
        const auto [closed, asked] = bench.closeAnswering("Cancel");
        EXPECT_FALSE(closed);
        EXPECT_TRUE(asked.startsWith("Quit with 1 unsaved item?")) << "asked again";
    }
}

// Quitting ends the application, not only the main window: with the settings
// window open and in front, Ctrl+Q there still ends the event loop once the
// guard says yes, and only then.
TEST(QuitGuard, AGrantedQuitEndsTheApplicationWithTheSettingsOpen) {
    struct Case {
        const char* what;
        bool unsaved;
        QString answer; // empty: no question
        bool ends;
    };
    const Case cases[] = {
        {"nothing unsaved", false, {}, true},
        {"Quit Without Saving", true, "Quit Without Saving", true},
        {"Cancel", true, "Cancel", false},
    };
    constexpr int stillRunning = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuitBench bench;
        if (c.unsaved) {
            bench.model->items.set({sysExItem("Received.syx", {sps1UWName()})});
        }
        bench.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(bench.window.get(), 2000));
        QTest::keyClick(bench.window->windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
        SettingsWindow* settings = SettingsWindow::shared();
        ASSERT_TRUE(settings && settings->isVisible());
        ASSERT_TRUE(QTest::qWaitForWindowActive(settings, 2000));

        // Whether the application was asked to quit; the loop is ended by
        // that quit, or else right after the keys and the answer.
        bool quitAsked = false;
        struct QuitWatch final : QObject {
            bool* asked;
            explicit QuitWatch(bool* flag) : asked(flag) {}
            bool eventFilter(QObject*, QEvent* event) override {
                *asked = *asked || event->type() == QEvent::Quit;
                return false;
            }
        } watch(&quitAsked);
        QCoreApplication::instance()->installEventFilter(&watch);
        QTimer::singleShot(0, settings, [&] {
            QTest::keyClick(settings->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
            if (!c.answer.isEmpty()) {
                auto* box = bench.window->findChild<QMessageBox*>("modalQuestion");
                ASSERT_TRUE(box);
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text() == c.answer) {
                        button->click();
                    }
                }
            }
            QTimer::singleShot(0, [&] {
                if (!quitAsked) {
                    QCoreApplication::exit(stillRunning);
                }
            });
        });
        QTimer safety; // only if the quit is asked and then refused
        safety.callOnTimeout([] { QCoreApplication::exit(-1); });
        safety.start(20000);
        const int status = QApplication::exec();
        QCoreApplication::instance()->removeEventFilter(&watch);
        EXPECT_EQ(status, c.ends ? 0 : stillRunning);
        EXPECT_EQ(quitAsked, c.ends);
        EXPECT_EQ(bench.window->isVisible(), !c.ends);
        // The next test builds its own, for its own model.
        delete settings;
        EXPECT_EQ(SettingsWindow::shared(), nullptr);
    }
}

// Once the quit is granted, later starts are no longer answered, though the
// process may still wait for work to end (a file creation, which does not
// hold the quit): a later start finds nobody, listens itself and opens its
// own window, rather than hand its file to a window that is gone. A quit
// that is not granted keeps answering.
TEST(QuitGuard, AGrantedQuitStopsAnsweringLaterStarts) {
    struct Case {
        const char* what;
        bool unsaved;
        QString answer; // empty: no question
        bool granted;
    };
    const Case cases[] = {
        {"nothing unsaved", false, {}, true},
        {"Quit Without Saving", true, "Quit Without Saving", true},
        {"Cancel", true, "Cancel", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureFolder folder;
        const auto file = folder.write("Handed.syx", sps1UWName());
        const QString name = QString::fromStdString((folder.path() / "instance").string());
        QuitBench bench;
        bench.model->isConverting.set(true);
        // Connected as the program connects them.
        InstanceHandoff running(name);
        ASSERT_TRUE(running.listen());
        QObject::connect(&running, &InstanceHandoff::filesReceived, bench.window.get(),
                         &MainWindow::openFromAnotherStart);
        QObject::connect(bench.window.get(), &MainWindow::quitGranted, &running, &InstanceHandoff::stopListening);
        if (c.unsaved) {
            bench.model->items.set({sysExItem("Received.syx", {sps1UWName()})});
            EXPECT_EQ(bench.closeAnswering(c.answer).first, c.granted);
        } else {
            EXPECT_EQ(bench.window->close(), c.granted);
        }

        InstanceHandoff later(name);
        EXPECT_EQ(later.handToRunningInstance({file}, 2000), !c.granted);
        if (!c.granted) {
            continue;
        }
        ASSERT_TRUE(later.listen()) << "the name is free for the later start";
        QSignalSpy received(&later, &InstanceHandoff::filesReceived);
        ASSERT_TRUE(InstanceHandoff(name).handToRunningInstance({file}, 2000));
        ASSERT_TRUE(received.count() == 1 || received.wait(2000));
        bench.harness.runUntilIdle();
        EXPECT_FALSE(bench.window->isVisible());
        EXPECT_EQ(bench.model->items().size(), c.unsaved ? 1u : 0u) << "the quitting window took nothing";
    }
}

// Settings changes that another program's lock kept from the file are
// written when the window closes once the lock is free; while it is still
// held the window says they are lost, and closes with the answer.
TEST(QuitGuard, SettingsChangesAreWrittenAtQuitOrSaidToBeLost) {
    for (const bool heldAtQuit : {false, true}) {
        SCOPED_TRACE(heldAtQuit ? "held at quit" : "let go before the quit");
        testing_support::TemporaryFolder folder;
        const auto file = folder.path() / "defaults.json";
        testing_support::ScriptedLockPatience patience;
        const auto makeStore = [&] {
            return std::make_shared<JSONFileUserDefaults>(file, std::chrono::system_clock::now, patience.patience());
        };
        std::optional<testing_support::HeldFileLock> other(std::in_place, file.string() + ".lock");
        QuitBench bench(makeStore());
        bench.model->dismissAlert();
        AppPreferences changed = bench.model->preferences();
        changed.deviceNumber = 7;
        bench.model->preferences.set(changed);
        if (!heldAtQuit) {
            other.reset();
            EXPECT_TRUE(bench.window->close());
            EXPECT_EQ(AppPreferences::load(*makeStore()).deviceNumber, 7);
            continue;
        }
        EXPECT_FALSE(bench.window->close()) << "the window stays while it tells";
        auto* box = bench.window->findChild<QMessageBox*>("modalQuestion");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), "Settings changes could not be saved");
        EXPECT_TRUE(box->informativeText().startsWith("Q7Desk could not save its settings to "));
        saveScreenshot(*box, "quit-settings-lost");
        ASSERT_EQ(box->buttons().size(), 1);
        box->buttons().front()->click();
        EXPECT_FALSE(bench.window->isVisible());
        EXPECT_EQ(AppPreferences::load(*makeStore()).deviceNumber, 0);
    }
}

// A later start brings the window up wherever it is, with its files (kept
// as the bytes they were named with) imported.
TEST(QuitGuard, ALaterStartBringsTheWindowUpWithItsFiles) {
    FixtureFolder folder;
    const auto file = folder.write("Kick-\xe9\xff.syx", sps1UWName());
    const QString name = QString::fromStdString((folder.path() / "instance").string());
    for (const bool minimized : {false, true}) {
        SCOPED_TRACE(minimized ? "minimized" : "hidden");
        QuitBench bench;
        if (minimized) {
            bench.window->showMinimized();
        } else {
            bench.window->hide();
        }
        InstanceHandoff running(name);
        ASSERT_TRUE(running.listen());
        QObject::connect(&running, &InstanceHandoff::filesReceived, bench.window.get(),
                         &MainWindow::openFromAnotherStart);
        QSignalSpy received(&running, &InstanceHandoff::filesReceived);
        ASSERT_TRUE(InstanceHandoff(name).handToRunningInstance({file}, 2000));
        ASSERT_TRUE(received.count() == 1 || received.wait(2000));
        bench.harness.runUntilIdle();
        EXPECT_TRUE(bench.window->isVisible());
        EXPECT_FALSE(bench.window->isMinimized());
        EXPECT_TRUE(QTest::qWaitForWindowActive(bench.window.get(), 2000));
        ASSERT_EQ(bench.model->items().size(), 1u);
        EXPECT_EQ(bench.model->items()[0].sourceURL, file);
    }
}

} // namespace
} // namespace q7::testing
