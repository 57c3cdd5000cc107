#include "model/support/ModelHarness.hpp"
#include "ui/MainWindowBench.hpp"
#include "ui/MainWindow.hpp"
#include "ui/QtTestApplication.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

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
