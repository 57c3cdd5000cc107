#include "model/support/ModelHarness.hpp"
#include "ui/MainWindowBench.hpp"
#include "ui/AlertBox.hpp"
#include "ui/MainWindow.hpp"
#include "ui/QtTestApplication.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <functional>

namespace q7::testing {
namespace {

QString labelText(const QWidget& window, const char* name) {
    const auto* label = window.findChild<QLabel*>(name);
    return label ? label->text() : QString();
}

TEST(MainWindow, OpensWithTheOfflineStatus) {
    qtTestApplication();
    ModelHarness harness;
    const auto model = harness.start({.offlineHealthCheck = true});
    MainWindow window(model);
    window.show();
    EXPECT_EQ(window.windowTitle(), "Q7Desk");
    EXPECT_EQ(window.minimumSize(), QSize(MainWindow::minimumWidth, MainWindow::minimumHeight));
    EXPECT_EQ(window.size(), QSize(MainWindow::defaultWidth, MainWindow::defaultHeight));
    EXPECT_EQ(labelText(window, "statusText"), "Offline health check; MIDI access disabled");
    EXPECT_EQ(labelText(window, "statusCounter"), "Total: 0 messages, 0 bytes");
    EXPECT_TRUE(std::filesystem::exists(saveScreenshot(window, "main-window-offline")));
}

TEST(MainWindow, RedrawsOnEveryChangeOfTheModel) {
    qtTestApplication();
    ModelHarness harness;
    const auto model = harness.start({.offlineHealthCheck = true});
    MainWindow window(model);
    model->statusText.set("Sent 3 items");
    EXPECT_EQ(labelText(window, "statusText"), "Sent 3 items");
}

TEST(MainWindow, AnAlertRaisedBeforeTheWindowShowsOpensWithIt) {
    qtTestApplication();
    ModelHarness harness;
    const auto model = harness.start({.offlineHealthCheck = true});
    model->raiseAlert("MIDI is unavailable.");
    MainWindow window(model);
    EXPECT_EQ(window.findChild<QMessageBox*>("alert"), nullptr);
    window.show();
    auto* alert = window.findChild<QMessageBox*>("alert");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "MIDI is unavailable.");
    alert->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(model->alertMessage());
}

TEST(MainWindow, ShowsTheAlertAndClearsItOnOK) {
    qtTestApplication();
    ModelHarness harness;
    const auto model = harness.start({.offlineHealthCheck = true});
    MainWindow window(model);
    window.show();
    model->raiseAlert("Something needs attention.");
    auto* alert = window.findChild<QMessageBox*>("alert");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "Something needs attention.");
    saveScreenshot(*alert, "main-window-alert");
    alert->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(model->alertMessage());

    // Escape dismisses it as "OK" does; a second alert raised meanwhile shows its own text.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed box goes
    model->raiseAlert("First.");
    auto* second = window.findChild<QMessageBox*>("alert");
    ASSERT_NE(second, nullptr);
    model->raiseAlert("Second.");
    EXPECT_EQ(second->text().toStdString(), "Second.");
    second->reject();
    EXPECT_FALSE(model->alertMessage());
}

// The Escape key and the title bar's close button dismiss the alert as
// "OK" does, also a long one with its "Show Details…" button beside "OK".
TEST(MainWindow, EscapeOrClosingDismissesTheAlert) {
    qtTestApplication();
    std::string longMessage;
    for (int i = 0; i < 2'000; ++i) {
        longMessage += "patch " + std::to_string(i) + ".syx: No such file or directory\n";
    }
    const std::pair<const char*, std::function<void(QMessageBox&)>> dismissals[] = {
        {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }},
        {"close button", [](QMessageBox& box) { box.close(); }},
    };
    for (const std::string& message : {std::string("Something needs attention."), longMessage}) {
        for (const auto& [what, dismiss] : dismissals) {
            SCOPED_TRACE(std::string(what) + (message == longMessage ? ", with details" : ""));
            ModelHarness harness;
            const auto model = harness.start({.offlineHealthCheck = true});
            MainWindow window(model);
            window.show();
            model->raiseAlert(message);
            QPointer<QMessageBox> alert = window.findChild<QMessageBox*>("alert");
            ASSERT_NE(alert, nullptr);
            EXPECT_EQ(alert->detailedText().isEmpty(), message != longMessage);
            dismiss(*alert);
            EXPECT_FALSE(model->alertMessage());
            EXPECT_FALSE(alert && alert->isVisible());
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

// Where a widget lies within its window.
QRect placeIn(const QWidget& widget, const QWidget& window) {
    return {widget.mapTo(&window, QPoint(0, 0)), widget.size()};
}

// A load of ten thousand missing files: the box stays within a 900-pixel-high
// screen with "OK" inside it, shows the head of the text and keeps every
// line, the rest scrolling in its details, shown or hidden.
TEST(MainWindow, ALongAlertFitsTheScreen) {
    qtTestApplication();
    ModelHarness harness;
    const auto model = harness.start({.offlineHealthCheck = true});
    MainWindow window(model);
    window.show();
    std::vector<std::string> failures;
    for (int i = 0; i < 10'000; ++i) {
        failures.push_back("patch " + std::to_string(i) + ".syx: No such file or directory");
    }
    const std::string message = AppModel::batchFailureMessage("load", failures, 0);
    model->raiseAlert(message);
    auto* alert = window.findChild<QMessageBox*>("alert");
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->text().startsWith("Could not load 10000 items.")) << alert->text().left(80).toStdString();
    EXPECT_EQ((alert->text() + "\n" + alert->detailedText()).toStdString(), message) << "every line kept";

    QAbstractButton* details = nullptr;
    for (QAbstractButton* button : alert->findChildren<QAbstractButton*>()) {
        if (button->text() == QString::fromUtf8("Show Details\u2026")) {
            details = button;
        }
    }
    ASSERT_NE(details, nullptr);
    const auto fitsTheScreen = [&](const char* state) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_LE(alert->frameGeometry().height(), 900) << state;
        EXPECT_TRUE(alert->rect().contains(placeIn(*alert->button(QMessageBox::Ok), *alert))) << state;
    };
    fitsTheScreen("details hidden");
    saveScreenshot(*alert, "main-window-long-alert");
    details->click();
    EXPECT_EQ(details->text(), QString::fromUtf8("Hide Details\u2026"));
    fitsTheScreen("details shown");
    auto* rest = alert->findChild<QTextEdit*>();
    ASSERT_NE(rest, nullptr);
    EXPECT_TRUE(rest->isVisible());
    EXPECT_GT(rest->verticalScrollBar()->maximum(), 0) << "the rest scrolls";
    saveScreenshot(*alert, "main-window-long-alert-details");

    alert->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(model->alertMessage());
}

// However the text is shaped, the part shown fits the height and, with the
// rest, gives back every character.
TEST(MainWindow, AnAlertSplitKeepsEveryCharacter) {
    qtTestApplication();
    const QFontMetrics metrics(QApplication::font());
    const int height = 20 * metrics.lineSpacing();
    struct Case {
        const char* name;
        QString text;
        bool split;
    };
    const std::vector<Case> cases{
        {"short", "MIDI is unavailable.", false},
        {"many lines", QString("\u2022 missing.syx\n").repeated(500) + "end", true},
        {"one endless line", QString("no-breaks-").repeated(20'000), true},
        {"empty lines", QString("\n").repeated(100), true},
    };
    for (const Case& c : cases) {
        const AlertBox::Parts parts = AlertBox::split(c.text, metrics, 240, height);
        EXPECT_EQ(!parts.rest.isEmpty(), c.split) << c.name;
        const QString rejoined = parts.shown + (c.text.size() > parts.shown.size() && c.text[parts.shown.size()] == '\n'
                                                    ? QString("\n")
                                                    : QString()) + parts.rest;
        EXPECT_EQ(rejoined.size(), c.text.size()) << c.name;
        EXPECT_TRUE(rejoined == c.text) << c.name;
        EXPECT_LE(metrics.boundingRect(QRect(0, 0, 240, 1 << 24), Qt::TextWordWrap, parts.shown).height(), height)
            << c.name;
    }
}

TEST(MainWindow, PicturesOfItemsAndAWarningPlan) {
    const auto bench = MainWindowBench::in(WindowState::idleSelected);
    bench->model->preferences.set({.inputEndpointID = 11, .outputEndpointID = 12});
    bench->model->statusText.set("Imported 2 files");
    bench->window->show();
    saveScreenshot(*bench->window, "main-window-items-selected");
    // Without an output the plan is its warning.
    bench->model->preferences.set({});
    std::vector<TransferItem> list{sysExItem("Machines.syx", mdsMachine()), audioItem("Snare.wav")};
    list[0].sourceURL = "/samples/Machines.syx";
    bench->model->selection.set({list[0].id});
    bench->model->items.set(std::move(list));
    ASSERT_TRUE(bench->model->liveTransferPlan());
    ASSERT_TRUE(bench->model->liveTransferPlan()->warning);
    saveScreenshot(*bench->window, "main-window-plan-warning");
}

} // namespace
} // namespace q7::testing
