/*
 * Checks that the settings form's diagnostic-capture button starts and stops recording on the
 * model's tracing transport even while a send is running, and that the button label and the status
 * label follow each state. The harness is given a fresh folder to capture into before the model
 * starts, and the status line is expected to name that folder's last component.
 */
#include "model/support/LibraryFixtures.hpp"
#include "model/support/ModelHarness.hpp"
#include "ui/QtTestApplication.hpp"
#include "ui/SettingsForm.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

TEST(SettingsForm, TheDiagnosticsButtonStartsAndStopsACaptureWhateverRuns) {
    qtTestApplication();
    ModelHarness harness;
    FixtureFolder folder;
    harness.diagnosticPrompts->folder = folder.path() / "capture";
    // The capture folder is created before the model starts, so a capture started from the form
    // has an existing place to write into.
    std::filesystem::create_directories(*harness.diagnosticPrompts->folder);
    const auto model = harness.start({.offlineHealthCheck = true});
    SettingsForm form(model);
    auto* button = form.findChild<QPushButton*>("diagnosticCapture");
    auto* status = form.findChild<QLabel*>("diagnosticCaptureStatus");
    ASSERT_TRUE(button && status);
    EXPECT_EQ(button->text(), "Start Diagnostic Capture\u2026");
    EXPECT_TRUE(status->isHidden());

    model->isSending.set(true); // the lock leaves the capture alone
    EXPECT_TRUE(button->isEnabled());
    button->click();
    EXPECT_TRUE(model->tracingTransport()->isRecording());
    EXPECT_EQ(button->text(), "Stop Diagnostic Capture");
    EXPECT_FALSE(status->isHidden());
    EXPECT_EQ(status->text(), "Recording: capture");
    // The screenshot is taken with tab index 1 shown and recording active, which is the state its
    // name describes.
    form.findChild<QTabWidget*>("settingsTabs")->setCurrentIndex(1);
    saveScreenshot(form, "settings-general-recording");

    button->click();
    EXPECT_FALSE(model->tracingTransport()->isRecording());
    EXPECT_EQ(button->text(), "Start Diagnostic Capture\u2026");
    EXPECT_TRUE(status->isHidden());
}

} // namespace
} // namespace q7::testing
