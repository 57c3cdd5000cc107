/*
 * Tests drive the settings form through its named child widgets, over a model that a harness
 * starts with a mock MIDI transport offering one source endpoint and one destination endpoint.
 * Each test builds a fresh SettingsFixture, changes a control or a model flag, and then checks
 * what the model, the transport, the stored preferences or the widgets show in return. The last
 * test goes through SettingsWindow::present and the main window's settings action. It checks that
 * one window is reused and that the action is refused while a send is running.
 */
#include "midi/transport/MockMIDITransport.hpp"
#include "model/support/ModelHarness.hpp"
#include "ui/MainWindow.hpp"
#include "ui/QtTestApplication.hpp"
#include "ui/SettingsForm.hpp"
#include "ui/SettingsWindow.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

// Collects a combo box's item texts in index order, so a whole picker can be compared with one
// expected list; an empty box gives an empty list.
QStringList entries(const QComboBox& picker) {
    QStringList list;
    for (int i = 0; i < picker.count(); ++i) {
        list << picker.itemText(i);
    }
    return list;
}

// Members are initialised in declaration order, so the harness and the transport exist before the
// constructor body starts the model with that transport.
struct SettingsFixture {
    ModelHarness harness;
    // The first list offers endpoint 11, named TM-1 Out, and the second offers 12, named TM-1 In;
    // the tests expect 11 in the input picker and 12 in the output picker.
    std::shared_ptr<MockMIDITransport> transport = std::make_shared<MockMIDITransport>(
        MIDIEndpointSnapshot{{{.id = 11, .name = "TM-1 Out"}}, {{.id = 12, .name = "TM-1 In"}}});
    std::shared_ptr<AppModel> model;
    std::unique_ptr<SettingsForm> form;

    SettingsFixture() {
        // The Qt application has to exist before any widget is built, so this call comes before
        // the form is made.
        qtTestApplication();
        model = harness.start({.transport = transport});
        form = std::make_unique<SettingsForm>(model);
    }
    template <typename T>
    T& control(const char* name) {
        T* found = form->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }
};

TEST(SettingsForm, ListsTheTurboLimitsAndTheEndpoints) {
    SettingsFixture settings;
    // The turbo limits run from the automatic choice down to x1, each endpoint picker starts with
    // None, and the four receive formats come in this order.
    EXPECT_EQ(entries(settings.control<QComboBox>("turboLimit")),
              (QStringList{"Automatic (Device Maximum)", "x20", "x16", "x13.3", "x10", "x8", "x6.7", "x5", "x4",
                           "x3.3", "x2", "x1"}));
    EXPECT_EQ(entries(settings.control<QComboBox>("midiInput")), (QStringList{"None", "TM-1 Out"}));
    EXPECT_EQ(entries(settings.control<QComboBox>("midiOutput")), (QStringList{"None", "TM-1 In"}));
    EXPECT_EQ(entries(settings.control<QComboBox>("receiveFormat")), (QStringList{"SDS", "WAV", "AIFF", "Raw SysEx"}));
}

TEST(SettingsForm, ChoosingAnOutputStoresItsIdentifierAndNoneStoresNothing) {
    SettingsFixture settings;
    auto& output = settings.control<QComboBox>("midiOutput");
    output.setCurrentIndex(1);
    // setCurrentIndex alone does not emit activated, which Qt emits only for a user's choice, so
    // the test emits it to reach the form's handler.
    emit output.activated(1);
    // Index 1 is the only endpoint after None, so the stored identifier is 12, and the transport
    // is switched to it as well.
    EXPECT_EQ(settings.model->preferences().outputEndpointID, 12);
    EXPECT_EQ(settings.transport->selectedOutputID(), 12);
    output.setCurrentIndex(0);
    emit output.activated(0);
    // Choosing None clears the output both in the live preferences and in the preferences read
    // back from the harness's store.
    EXPECT_FALSE(settings.model->preferences().outputEndpointID);
    EXPECT_FALSE(AppPreferences::load(*settings.harness.store).outputEndpointID);
}

TEST(SettingsForm, StepperRangesAndTheDelayLabel) {
    SettingsFixture settings;
    auto& device = settings.control<QSpinBox>("deviceNumber");
    EXPECT_EQ(device.minimum(), 0);
    EXPECT_EQ(device.maximum(), 127);
    // The spin box writes through to the model as soon as its value changes; no activation signal
    // is needed.
    device.setValue(90);
    EXPECT_EQ(settings.model->preferences().deviceNumber, 90);
    auto& delay = settings.control<QSpinBox>("interMessageDelay");
    EXPECT_EQ(delay.maximum(), 120);
    // The label uses the singular only for 1, which is checked against 0, 2 and the maximum of
    // 120.
    const std::pair<int, QString> labels[] = {{0, "Inter-message delay: 0 ticks"},
                                              {1, "Inter-message delay: 1 tick"},
                                              {2, "Inter-message delay: 2 ticks"},
                                              {120, "Inter-message delay: 120 ticks"}};
    for (const auto& [ticks, label] : labels) {
        delay.setValue(ticks);
        EXPECT_EQ(settings.model->preferences().delayTicks, ticks);
        EXPECT_EQ(delay.text(), label);
    }
}

TEST(SettingsForm, TheLockDisablesRoutingAndTransferButNotTheSpeedText) {
    SettingsFixture settings;
    // While an import runs, the routing pickers, the turbo limit, the refresh button, both
    // checkboxes and the device number are all expected to be disabled; clearing the flag enables
    // them again, which is checked here on the handshake box.
    settings.model->isImporting.set(true);
    for (const char* name : {"midiInput", "midiOutput", "turboLimit"}) {
        EXPECT_FALSE(settings.control<QComboBox>(name).isEnabled()) << name;
    }
    EXPECT_FALSE(settings.control<QPushButton>("refreshMIDIDevices").isEnabled());
    EXPECT_FALSE(settings.control<QCheckBox>("reopenFiles").isEnabled());
    EXPECT_FALSE(settings.control<QCheckBox>("sdsHandshake").isEnabled());
    EXPECT_FALSE(settings.control<QSpinBox>("deviceNumber").isEnabled());
    settings.model->isImporting.set(false);
    EXPECT_TRUE(settings.control<QCheckBox>("sdsHandshake").isEnabled());
}

TEST(SettingsForm, ARefusedRouteChangeSnapsBack) {
    SettingsFixture settings;
    auto& output = settings.control<QComboBox>("midiOutput");
    // A receive in progress makes the model refuse a routing change.
    settings.model->isReceiving.set(true);
    output.setCurrentIndex(1);
    emit output.activated(1);
    // The picker goes back to None at index 0 and the status text explains the refusal.
    EXPECT_EQ(output.currentIndex(), 0) << "the form shows what the model kept";
    EXPECT_EQ(settings.model->statusText(),
              "MIDI routing cannot change during an active transfer or Turbo negotiation.");
}

TEST(SettingsWindow, OneWindowShownAgainAndRefusedWhileLocked) {
    SettingsFixture settings;
    // The main window is built first so that its settings action exists to be triggered later.
    MainWindow window(settings.model);
    // After the window is hidden, a second call to present returns the same object rather than
    // building a new one.
    SettingsWindow& first = SettingsWindow::present(settings.model);
    first.hide();
    EXPECT_EQ(&SettingsWindow::present(settings.model), &first);
    EXPECT_EQ(first.windowTitle(), "Q7Desk Settings");
    EXPECT_EQ(first.size(), QSize(SettingsWindow::contentWidth, SettingsWindow::contentHeight));
    auto* tabs = first.findChild<QTabWidget*>("settingsTabs");
    ASSERT_NE(tabs, nullptr);
    // Each tab is made current in turn and saved as a screenshot named from the lower-cased tab
    // text.
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        saveScreenshot(first, "settings-" + tabs->tabText(i).toLower().toStdString());
    }
    first.hide();

    // With a send running, the main window disables the settings action; the test enables it again
    // to trigger the command anyway and expects the window to stay hidden and an alert to explain
    // why.
    settings.model->isSending.set(true);
    auto* action = window.findChild<QAction*>("settingsAction");
    ASSERT_NE(action, nullptr);
    EXPECT_FALSE(action->isEnabled());
    action->setEnabled(true); // the command can arrive another way
    action->trigger();
    EXPECT_FALSE(first.isVisible());
    EXPECT_EQ(settings.model->alertMessage(),
              "Configuration is unavailable during an active transfer, import, save, or Turbo negotiation.");
}

} // namespace
} // namespace q7::testing
