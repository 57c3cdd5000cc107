/*
 * Checks the main window's row of six action buttons against window states, each time from a
 * MainWindowBench put in that state and reading buttons by object name. One table test fixes every
 * state's labels and enabled flags. The others check accessible names and the receive tooltip,
 * Ctrl+Return cancelling a running send, a receive press ignored while finishing, and a settings
 * press while locked raising the lock alert.
 */
#include "ui/MainWindowBench.hpp"

#include <QSignalSpy>
#include <QTest>

namespace q7::testing {
namespace {

using S = WindowState;

// Pairs label and enabled flag so one EXPECT_EQ checks both; the defaulted == compares label, then
// enabled.
struct Button {
    QString label;
    bool enabled;
    friend bool operator==(const Button&, const Button&) = default;
};

// Lets gtest print a mismatched Button, e.g. "Send" disabled, rather than raw bytes.
std::ostream& operator<<(std::ostream& out, const Button& button) {
    return out << '"' << button.label.toStdString() << "\" " << (button.enabled ? "enabled" : "disabled");
}

TEST(ActionRow, EachStateLabelsAndEnablesTheSixButtons) {
    // The first three buttons change their label with the state, so they compare as Buttons; the
    // last three keep theirs and compare only the enabled flag.
    struct Row {
        S state;
        Button send, receive, addFiles;
        bool saveSelected, remove, settings;
    };
    const Button send{"Send", true}, noSend{"Send", false}, cancel{"Cancel", true};
    // Finishing… is the only disabled receive label besides the plain one, so presses then go
    // nowhere.
    const Button receive{"Receive", true}, noReceive{"Receive", false}, stop{"Stop", true},
        finishing{"Finishing\u2026", false};
    const Button add{"Add Files\u2026", true}, noAdd{"Add Files\u2026", false}, cancelImport{"Cancel Import", true};
    const Row rows[] = {
        {S::idleNothingSelected, noSend, receive, add, false, false, true},
        {S::idleSelected, send, receive, add, true, true, true},
        {S::sending, cancel, noReceive, add, true, false, false},
        {S::sendingNothingSelected, cancel, noReceive, add, false, false, false},
        {S::receiving, noSend, stop, add, true, false, false},
        {S::receivingWhileSaving, noSend, stop, noAdd, false, false, false},
        {S::finishingReceive, noSend, finishing, add, true, false, false},
        {S::importing, noSend, noReceive, cancelImport, false, false, false},
        {S::saving, noSend, noReceive, noAdd, false, false, false},
        {S::creatingFiles, noSend, noReceive, noAdd, false, false, false},
        {S::turboNegotiating, noSend, noReceive, add, true, true, false},
        {S::turboDetecting, noSend, noReceive, add, true, true, true},
    };
    const auto shown = [](const QPushButton& button) { return Button{button.text(), button.isEnabled()}; };
    for (const Row& row : rows) {
        // Names the state, so a failed expectation tells which row it came from.
        SCOPED_TRACE(name(row.state));
        // Each row builds its own bench, so no row's state leaks into the next.
        const auto bench = MainWindowBench::in(row.state);
        EXPECT_EQ(shown(bench->find("sendButton")), row.send);
        EXPECT_EQ(shown(bench->find("receiveButton")), row.receive);
        EXPECT_EQ(shown(bench->find("addFilesButton")), row.addFiles);
        EXPECT_EQ(bench->find("saveSelectedButton").isEnabled(), row.saveSelected);
        EXPECT_EQ(bench->find("removeButton").isEnabled(), row.remove);
        EXPECT_EQ(bench->find("settingsButton").isEnabled(), row.settings);
    }
}

TEST(ActionRow, LabelsNamesAndTheReceiveTip) {
    const auto bench = MainWindowBench::in(S::idleSelected);
    const std::pair<const char*, QString> buttons[] = {
        {"sendButton", "Send"},          {"receiveButton", "Receive"}, {"addFilesButton", "Add Files"},
        {"saveSelectedButton", "Save Selected"}, {"removeButton", "Remove"},   {"settingsButton", "Settings"}};
    for (const auto& [objectName, accessibleName] : buttons) {
        EXPECT_EQ(bench->find(objectName).accessibleName(), accessibleName) << objectName;
    }
    EXPECT_EQ(bench->find("receiveButton").toolTip(),
              "Complete Monomachine and Machinedrum backups are recognized, verified, and repaired automatically.");
    const QString tip = bench->find("receiveButton").toolTip();
    // Receiving turns the label to Stop: the accessible name follows it, while the tooltip stays
    // the one read before.
    bench->model->isReceiving.set(true);
    EXPECT_EQ(bench->find("receiveButton").toolTip(), tip);
    EXPECT_EQ(bench->find("receiveButton").accessibleName(), "Stop");
}

// Ctrl+Return is the Send menu item's (the button has no key, a key bound
// twice fires neither); it cancels a running send as the button does.
TEST(ActionRow, CtrlReturnCancelsARunningSend) {
    const auto bench = MainWindowBench::in(S::sending);
    bench->window->show();
    bench->window->activateWindow();
    // The key click reaches the menu shortcut only in an active window, so this waits up to 2000
    // ms for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(bench->window.get(), 2000));
    EXPECT_EQ(bench->find("sendButton").shortcut(), QKeySequence());
    QTest::keyClick(bench->window->windowHandle(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(bench->model->statusText(), "Cancelling\u2026");
}

TEST(ActionRow, AFinishingReceiveIgnoresPresses) {
    const auto bench = MainWindowBench::in(S::finishingReceive);
    // After the click both flags stay true: the press neither stops nor restarts the receive.
    bench->find("receiveButton").click();
    EXPECT_TRUE(bench->model->isReceiving());
    EXPECT_TRUE(bench->model->isFinishingReceive());
}

TEST(ActionRow, SettingsWhileLockedRaisesTheLockAlertInstead) {
    const auto bench = MainWindowBench::in(S::turboNegotiating);
    QPushButton& settings = bench->find("settingsButton");
    settings.setEnabled(true); // the press can still arrive
    settings.click();
    // The alert names every lock, not only Turbo negotiation, the state this bench is in.
    EXPECT_EQ(bench->model->alertMessage(),
              "Configuration is unavailable during an active transfer, import, save, or Turbo negotiation.");
}

} // namespace
} // namespace q7::testing
