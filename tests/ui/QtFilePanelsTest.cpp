/*
 * Tests of QtFilePanels, the file dialogs that the model reaches through its environment.
 * PanelBench places the panels in the harness environment before AppModel::create, runs the
 * harness until idle, builds the window and parents the panels to it, so an open QFileDialog can
 * be found under it as "filePanel". Each test triggers a window action by object name, answers the
 * dialog as its buttons would, and runs the harness until idle before checking the model.
 */
#include "model/support/LibraryFixtures.hpp"
#include "model/support/ModelHarness.hpp"
#include "support/FileInspection.hpp"
#include "ui/MainWindow.hpp"
#include "ui/QtFilePanels.hpp"
#include "ui/QtTestApplication.hpp"

#include <QAction>
#include <QFileDialog>

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

struct PanelBench {
    ModelHarness harness;
    // Created before the model so the constructor can put it in the environment passed to
    // AppModel::create.
    std::shared_ptr<QtFilePanels> panels = std::make_shared<QtFilePanels>();
    std::shared_ptr<AppModel> model;
    std::unique_ptr<MainWindow> window;
    FixtureFolder folder;

    PanelBench() {
        qtTestApplication();
        auto environment = harness.environment();
        environment.filePanels = panels;
        model = AppModel::create(std::move(environment), {.offlineHealthCheck = true});
        // Lets the model's startup work finish before the window is built over it.
        harness.runUntilIdle();
        window = std::make_unique<MainWindow>(model);
        panels->setParent(window.get());
        window->show();
    }
    // Null while no panel is open.
    QFileDialog* openPanel() const { return window->findChild<QFileDialog*>("filePanel"); }
};

TEST(QtFilePanels, LoadOpensThePanelWithoutWaitingAndImportsTheChoice) {
    PanelBench bench;
    const auto file = bench.folder.write("Kick.syx", sysExFile());
    bench.window->findChild<QAction*>("loadAction")->trigger();
    QFileDialog* panel = bench.openPanel();
    // A panel found right after the trigger returns shows that the trigger did not wait for an
    // answer.
    ASSERT_NE(panel, nullptr) << "the trigger returned with the panel still open";
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowTitle(), "Load SysEx, Audio, or Q7 File List");
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(panel->nameFilters().front().toStdString(),
              "SysEx, Audio and File Lists (*.aif *.aifc *.aiff *.q7 *.sysx *.syx *.wav *.wave)");
    panel->setDirectory(QString::fromStdString(bench.folder.path().string()));
    panel->selectFile(QString::fromStdString(file.string()));
    // The cast reaches accept through QDialog; virtual dispatch still runs the file dialog's own
    // accept.
    static_cast<QDialog*>(panel)->accept(); // as the Open button does
    bench.harness.runUntilIdle();
    ASSERT_EQ(bench.model->items().size(), 1u);
    // The imported item records the chosen file's path.
    EXPECT_EQ(bench.model->items()[0].sourceURL, file);
}

TEST(QtFilePanels, ACancelledSavePanelSavesNothing) {
    PanelBench bench;
    bench.window->findChild<QAction*>("saveFileListAction")->trigger();
    QFileDialog* panel = bench.openPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowTitle(), "Save Q7 File List");
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    panel->reject();
    bench.harness.runUntilIdle();
    // A cancelled panel starts no export and leaves the startup status text unchanged.
    EXPECT_FALSE(bench.model->isExporting());
    EXPECT_EQ(bench.model->statusText(), "Offline health check; MIDI access disabled");
}

// The panel does not hold the window: a file handed over by a second start
// is imported, and selected, while it is open. The save is still about the
// item selected when the panel opened.
TEST(QtFilePanels, ASaveAnsweredAfterAnImportSavesTheItemItWasOpenedFor) {
    PanelBench bench;
    const Bytes kickBytes = sysExFile();
    // An import from the user selects what it imported, which the next check relies on.
    bench.model->importFromUser({bench.folder.write("kick.syx", kickBytes)});
    bench.harness.runUntilIdle();
    ASSERT_EQ(bench.model->selectedItems().size(), 1u);
    // The id is kept so the saved item can be told apart after the second import moves the
    // selection.
    const UUID kick = bench.model->selectedItems().front().id;

    bench.window->findChild<QAction*>("saveSelectedAction")->trigger();
    QFileDialog* panel = bench.openPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);

    // A complete four-byte SysEx message that starts with F0 and ends with F7.
    const Bytes otherBytes{0xF0, 0x7D, 0x02, 0xF7};
    bench.model->importFromUser({bench.folder.write("other.syx", otherBytes)});
    bench.harness.runUntilIdle();
    ASSERT_EQ(bench.model->items().size(), 2u);
    // The second import has taken the selection away from kick, so a save of the current selection
    // would not be a save of kick.
    ASSERT_FALSE(bench.model->selection().contains(kick));

    FixtureFolder target;
    const auto destination = target.path() / "kick.syx";
    panel->setDirectory(QString::fromStdString(target.path().string()));
    panel->selectFile(QString::fromStdString(destination.string()));
    static_cast<QDialog*>(panel)->accept(); // as the Save button does
    bench.harness.runUntilIdle();

    // The status names the destination's file name.
    EXPECT_EQ(bench.model->statusText(), "Saved kick.syx");
    EXPECT_EQ(testing_support::readBytes(destination), kickBytes);
    for (const TransferItem& item : bench.model->items()) {
        if (item.id == kick) {
            // After the save, the saved item's sourceURL moves to the destination, while the other
            // item keeps the path it was imported from.
            EXPECT_EQ(item.sourceURL, destination);
        } else {
            EXPECT_EQ(item.displayName, "other.syx");
            EXPECT_EQ(item.sourceURL, bench.folder.path() / "other.syx");
        }
    }
}

} // namespace
} // namespace q7::testing
