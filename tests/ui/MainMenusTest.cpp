/*
 * Checks the main window's menu bar against MainWindowBench states. It covers which items are
 * enabled and what Send and Receive read in each state, the menu titles, labels and shortcuts, and
 * that Ctrl+Return has the same effect as triggering the Send item. It also checks that Close
 * Selected and Stop Sending reach the model. Each row or state gets a freshly built bench, so
 * nothing set by one check leaks into the next.
 */
#include "ui/MainWindowBench.hpp"

#include <QMenuBar>
#include <QTest>

namespace q7::testing {
namespace {

using S = WindowState;

// section('\t', 0, 0) keeps the text before the first tab, or the whole text when there is none.
// This drops a shortcut that the item only displays after a tab.
QString label(const QAction& action) { return action.text().section('\t', 0, 0); }

// The menu items have their own table, looser than the buttons': a Send or
// Receive item is refused only by the other transfer, an import or a save;
// a Stop item never; the model itself refuses what it cannot start.
TEST(MainMenus, EachStateEnablesTheMenuItemsByTheMenuTable) {
    struct Row {
        S state;
        bool load, saveSelected, saveFileList, closeSelected;
        QString send;
        bool sendEnabled;
        QString receive;
        bool receiveEnabled, settings;
    };
    // The Send item stays enabled while sending because it then reads Stop Sending, and likewise
    // for Receive while receiving. Settings is enabled only in the two idle states and in passive
    // Turbo detection. Close Selected also needs a selection and no transfer running.
    const Row rows[] = {
        {S::idleNothingSelected, true, false, true, false, "Send", true, "Receive", true, true},
        {S::idleSelected, true, true, true, true, "Send", true, "Receive", true, true},
        {S::sending, true, true, true, false, "Stop Sending", true, "Receive", false, false},
        {S::sendingNothingSelected, true, false, true, false, "Stop Sending", true, "Receive", false, false},
        {S::receiving, true, true, true, false, "Send", false, "Stop Receiving", true, false},
        {S::receivingWhileSaving, false, false, false, false, "Send", false, "Stop Receiving", true, false},
        {S::finishingReceive, true, true, true, false, "Send", false, "Stop Receiving", true, false},
        {S::importing, false, false, false, false, "Send", false, "Receive", false, false},
        {S::saving, false, false, false, false, "Send", false, "Receive", false, false},
        {S::creatingFiles, true, true, true, true, "Send", true, "Receive", true, false},
        {S::turboNegotiating, true, true, true, true, "Send", true, "Receive", true, false},
        {S::turboDetecting, true, true, true, true, "Send", true, "Receive", true, true},
    };
    for (const Row& row : rows) {
        // Tags every failure in the loop with the state's readable name.
        SCOPED_TRACE(name(row.state));
        const auto bench = MainWindowBench::in(row.state);
        const auto enabled = [&](const char* action) { return bench->find<QAction>(action).isEnabled(); };
        EXPECT_EQ(enabled("loadAction"), row.load);
        EXPECT_EQ(enabled("saveSelectedAction"), row.saveSelected);
        EXPECT_EQ(enabled("saveFileListAction"), row.saveFileList);
        EXPECT_EQ(enabled("closeSelectedAction"), row.closeSelected);
        EXPECT_EQ(label(bench->find<QAction>("sendAction")), row.send);
        EXPECT_EQ(enabled("sendAction"), row.sendEnabled);
        EXPECT_EQ(label(bench->find<QAction>("receiveAction")), row.receive);
        EXPECT_EQ(enabled("receiveAction"), row.receiveEnabled);
        EXPECT_EQ(enabled("settingsAction"), row.settings);
        // About is expected to stay enabled in every state of the table.
        EXPECT_TRUE(enabled("aboutAction"));
    }
}

TEST(MainMenus, MenusLabelsAndShortcuts) {
    MainWindowBench bench;
    QStringList menus;
    for (QAction* menu : bench.window->menuBar()->actions()) {
        // Removing '&' strips mnemonic markers, so the titles compare as plain words.
        menus << menu->text().remove('&');
    }
    EXPECT_EQ(menus, (QStringList{"File", "Transfer", "Help"}));
    // Each entry is an object name, the expected label and the expected shortcut. An empty
    // QKeySequence means the item has no shortcut of its own.
    const std::tuple<const char*, QString, QKeySequence> items[] = {
        {"loadAction", "Load\u2026", QKeySequence("Ctrl+O")},
        {"saveSelectedAction", "Save Selected\u2026", QKeySequence("Ctrl+S")},
        {"saveFileListAction", "Save File List\u2026", QKeySequence("Shift+Ctrl+S")},
        {"closeSelectedAction", "Close Selected", QKeySequence()},
        {"settingsAction", "Settings\u2026", QKeySequence("Ctrl+,")},
        {"quitAction", "Quit Q7Desk", QKeySequence("Ctrl+Q")},
        {"sendAction", "Send", QKeySequence("Ctrl+Return")},
        {"receiveAction", "Receive", QKeySequence("Shift+Ctrl+R")},
        {"aboutAction", "About Q7Desk", QKeySequence()},
    };
    for (const auto& [objectName, text, key] : items) {
        const QAction& action = bench.find<QAction>(objectName);
        EXPECT_EQ(label(action), text) << objectName;
        EXPECT_EQ(action.shortcut(), key) << objectName;
    }
    // Delete belongs to the file table; the item only shows it.
    EXPECT_TRUE(bench.find<QAction>("closeSelectedAction").text().endsWith(
        "\t" + QKeySequence(Qt::Key_Delete).toString(QKeySequence::NativeText)));
}

// Ctrl+Return does what choosing Send (or Stop Sending) in the menu does, in
// every state, also where the Send button is disabled: with nothing
// selected the model says what to do; while a receive runs neither acts
// (while files are created or Turbo detects, the model's send itself
// quietly does nothing).
TEST(MainMenus, CtrlReturnDoesWhatTheSendItemDoes) {
    struct Outcome {
        std::string status;
        std::optional<std::string> alert;
        bool sending;
        bool operator==(const Outcome&) const = default;
    };
    // An outcome is status text, alert and sending flag, the three things a send or stop request
    // can change.
    const auto outcome = [](const MainWindowBench& bench) {
        return Outcome{bench.model->statusText(), bench.model->alertMessage(), bench.model->isSending()};
    };
    for (const S state : {S::idleNothingSelected, S::sending, S::receiving, S::creatingFiles, S::turboDetecting}) {
        SCOPED_TRACE(name(state));
        // The window must be shown and active for keyClick to reach its shortcuts. The 2000 ms
        // wait fails the state outright instead of sending the key to an inactive window.
        const auto byKey = MainWindowBench::in(state);
        const Outcome before = outcome(*byKey);
        byKey->window->show();
        byKey->window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(byKey->window.get(), 2000));
        QTest::keyClick(byKey->window->windowHandle(), Qt::Key_Return, Qt::ControlModifier);

        // A second bench in the same state lets the menu trigger start from the state before the
        // key press, not after it.
        const auto byMenu = MainWindowBench::in(state);
        byMenu->find<QAction>("sendAction").trigger();
        const Outcome chosen = outcome(*byMenu);
        // Compared field by field so a failure names which part differs.
        EXPECT_EQ(outcome(*byKey).status, chosen.status);
        EXPECT_EQ(outcome(*byKey).alert, chosen.alert);
        EXPECT_EQ(outcome(*byKey).sending, chosen.sending);
        // Only these two states must show a change, and only receiving must show none. Creating
        // files and Turbo detection are held only to matching the menu.
        if (state == S::idleNothingSelected || state == S::sending) {
            EXPECT_FALSE(outcome(*byKey) == before) << "the key reached the model";
        } else if (state == S::receiving) {
            EXPECT_TRUE(outcome(*byKey) == before) << "a disabled item does nothing";
        }
    }
}

TEST(MainMenus, TheItemsCallTheirOperations) {
    const auto bench = MainWindowBench::in(S::idleSelected);
    AppModel& model = *bench->model;
    bench->find<QAction>("closeSelectedAction").trigger();
    // The idle-selected bench holds two items with source paths, so closing both must empty the
    // list without asking first.
    EXPECT_TRUE(model.items().empty()) << "both items came from files and leave without a question";

    // Setting isSending directly turns the item into Stop Sending, whose trigger must report
    // cancelling.
    model.isSending.set(true);
    bench->find<QAction>("sendAction").trigger();
    EXPECT_EQ(model.statusText(), "Cancelling\u2026");
}

} // namespace
} // namespace q7::testing
