#include "model/support/ModelHarness.hpp"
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
}

} // namespace
} // namespace q7::testing
