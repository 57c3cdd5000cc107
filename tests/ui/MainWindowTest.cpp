/*
 * Tests of the main window over a live model that ModelHarness starts in offline health-check
 * mode. Each test builds a MainWindow over that model, then changes the model or sends Qt events,
 * and checks the widgets it finds by object name, such as "statusText", "statusCounter" and
 * "alert". An alert is followed from raiseAlert through its dismissal, which must clear the
 * model's alertMessage. AlertBox::split is checked on its own for how it divides long text between
 * the part shown and the details. Dropped text/uri-list data is checked against the items the
 * model imports and the alerts it raises.
 */
#include "model/support/LibraryFixtures.hpp"
#include "model/support/ModelHarness.hpp"
#include "ui/MainWindowBench.hpp"
#include "ui/AlertBox.hpp"
#include "ui/MainWindow.hpp"
#include "ui/QtTestApplication.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>

namespace q7::testing {
namespace {

// Gives an empty QString when no label has that name, so a missing widget fails the comparison
// instead of dereferencing null.
QString labelText(const QWidget& window, const char* name) {
    const auto* label = window.findChild<QLabel*>(name);
    return label ? label->text() : QString();
}

TEST(MainWindow, OpensWithTheOfflineStatus) {
    // Every test calls this before building any widget, so that the one QApplication exists first.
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
    // saveScreenshot returns the path it wrote, so the file's existence shows that the grab and
    // the save both worked.
    EXPECT_TRUE(std::filesystem::exists(saveScreenshot(window, "main-window-offline")));
}

TEST(MainWindow, RedrawsOnEveryChangeOfTheModel) {
    qtTestApplication();
    ModelHarness harness;
    const auto model = harness.start({.offlineHealthCheck = true});
    MainWindow window(model);
    // No event loop turn follows this set, so the label must change within the set itself for the
    // next check to pass.
    model->statusText.set("Sent 3 items");
    EXPECT_EQ(labelText(window, "statusText"), "Sent 3 items");
}

TEST(MainWindow, AnAlertRaisedBeforeTheWindowShowsOpensWithIt) {
    qtTestApplication();
    ModelHarness harness;
    const auto model = harness.start({.offlineHealthCheck = true});
    model->raiseAlert("MIDI is unavailable.");
    MainWindow window(model);
    // The model already holds the alert, yet no box exists until the window is shown.
    EXPECT_EQ(window.findChild<QMessageBox*>("alert"), nullptr);
    window.show();
    auto* alert = window.findChild<QMessageBox*>("alert");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "MIDI is unavailable.");
    alert->button(QMessageBox::Ok)->click();
    // Clicking "OK" has to clear the message in the model, not only close the box.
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
    // Raised after the deferred deletion, so the findChild below meets only the new box.
    model->raiseAlert("First.");
    auto* second = window.findChild<QMessageBox*>("alert");
    ASSERT_NE(second, nullptr);
    // A second alert raised while the box is open must replace that box's text rather than open
    // another.
    model->raiseAlert("Second.");
    EXPECT_EQ(second->text().toStdString(), "Second.");
    // reject is the path Escape takes in a QDialog, and it must clear the model's message just as
    // "OK" does.
    second->reject();
    EXPECT_FALSE(model->alertMessage());
}

// The Escape key and the title bar's close button dismiss the alert as
// "OK" does, also a long one with its "Show Details…" button beside "OK".
TEST(MainWindow, EscapeOrClosingDismissesTheAlert) {
    qtTestApplication();
    std::string longMessage;
    // 2,000 lines, so the long message is the one that gets detailed text, which is checked below.
    for (int i = 0; i < 2'000; ++i) {
        longMessage += "patch " + std::to_string(i) + ".syx: No such file or directory\n";
    }
    const std::pair<const char*, std::function<void(QMessageBox&)>> dismissals[] = {
        {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }},
        {"close button", [](QMessageBox& box) { box.close(); }},
    };
    // Four runs in all: the short and the long message, each dismissed both ways, each on a fresh
    // model and window.
    for (const std::string& message : {std::string("Something needs attention."), longMessage}) {
        for (const auto& [what, dismiss] : dismissals) {
            SCOPED_TRACE(std::string(what) + (message == longMessage ? ", with details" : ""));
            ModelHarness harness;
            const auto model = harness.start({.offlineHealthCheck = true});
            MainWindow window(model);
            window.show();
            model->raiseAlert(message);
            // A QPointer becomes null if the dismissal deletes the box, which is why the
            // visibility check below accepts a null pointer.
            QPointer<QMessageBox> alert = window.findChild<QMessageBox*>("alert");
            ASSERT_NE(alert, nullptr);
            // Only the long message may move text into the details.
            EXPECT_EQ(alert->detailedText().isEmpty(), message != longMessage);
            dismiss(*alert);
            EXPECT_FALSE(model->alertMessage());
            EXPECT_FALSE(alert && alert->isVisible());
            // Runs pending deletions, so the closed box does not linger into the next run.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

// Where a widget lies within its window.
QRect placeIn(const QWidget& widget, const QWidget& window) {
    // The widget's top-left corner is mapped into the window's coordinates; its size is unchanged.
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
    // 10,000 failure lines, each naming a file.
    const std::string message = AppModel::batchFailureMessage("load", failures, 0);
    model->raiseAlert(message);
    auto* alert = window.findChild<QMessageBox*>("alert");
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->text().startsWith("Could not load 10000 items.")) << alert->text().left(80).toStdString();
    // The shown text, one newline and the details must rebuild the message exactly, so the split
    // drops no character but the single newline at the cut.
    EXPECT_EQ((alert->text() + "\n" + alert->detailedText()).toStdString(), message) << "every line kept";

    QAbstractButton* details = nullptr;
    // The details toggle is found by its label, which ends in the single ellipsis character U+2026
    // and not in three dots.
    for (QAbstractButton* button : alert->findChildren<QAbstractButton*>()) {
        if (button->text() == QString::fromUtf8("Show Details\u2026")) {
            details = button;
        }
    }
    ASSERT_NE(details, nullptr);
    const auto fitsTheScreen = [&](const char* state) {
        // Delivers pending layout requests so that the geometry measured is the one for the
        // current details state.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_LE(alert->frameGeometry().height(), 900) << state;
        // The "OK" button's rectangle, mapped into the alert, must lie wholly within it, so the
        // button is not cut off.
        EXPECT_TRUE(alert->rect().contains(placeIn(*alert->button(QMessageBox::Ok), *alert))) << state;
    };
    fitsTheScreen("details hidden");
    saveScreenshot(*alert, "main-window-long-alert");
    details->click();
    EXPECT_EQ(details->text(), QString::fromUtf8("Hide Details\u2026"));
    fitsTheScreen("details shown");
    // The first QTextEdit found under the alert is taken as the details area.
    auto* rest = alert->findChild<QTextEdit*>();
    ASSERT_NE(rest, nullptr);
    EXPECT_TRUE(rest->isVisible());
    // A scroll range above zero means the details hold more than the view shows.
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
    // The height limit is 20 lines of the application font.
    const int height = 20 * metrics.lineSpacing();
    struct Case {
        const char* name;
        QString text;
        bool split;
    };
    // Only the short text fits unsplit; the other three are too tall for 20 lines at width 240,
    // whether built from many lines, one unbroken run or bare newlines.
    const std::vector<Case> cases{
        {"short", "MIDI is unavailable.", false},
        {"many lines", QString("\u2022 missing.syx\n").repeated(500) + "end", true},
        {"one endless line", QString("no-breaks-").repeated(20'000), true},
        {"empty lines", QString("\n").repeated(100), true},
    };
    for (const Case& c : cases) {
        const AlertBox::Parts parts = AlertBox::split(c.text, metrics, 240, height);
        EXPECT_EQ(!parts.rest.isEmpty(), c.split) << c.name;
        // When the cut falls on a newline, that newline belongs to neither part, so it is put
        // back. For example, "a\nb" split into "a" and "b" has '\n' at index 1 and rejoins as
        // "a\nb". The endless line has no newline at its cut, so nothing is added there.
        const QString rejoined = parts.shown + (c.text.size() > parts.shown.size() && c.text[parts.shown.size()] == '\n'
                                                    ? QString("\n")
                                                    : QString()) + parts.rest;
        // Comparing sizes first gives a readable failure before the full string comparison.
        EXPECT_EQ(rejoined.size(), c.text.size()) << c.name;
        EXPECT_TRUE(rejoined == c.text) << c.name;
        // A box 240 wide and 1 << 24 high with word wrap measures the height the shown part needs
        // without clipping it.
        EXPECT_LE(metrics.boundingRect(QRect(0, 0, 240, 1 << 24), Qt::TextWordWrap, parts.shown).height(), height)
            << c.name;
    }
}

// A file whose name is given as bytes, whatever they are as text.
std::filesystem::path writeRawNamed(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
    // The path is joined as raw bytes rather than converted through std::filesystem, so the name's
    // bytes reach open unchanged.
    const std::string path = folder.native() + "/" + name;
    // O_EXCL makes open fail when the file already exists; the descriptor is then negative, which
    // the next check reports.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    EXPECT_GE(descriptor, 0) << path;
    EXPECT_EQ(::write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(descriptor);
    // The returned path holds the same raw bytes, so it compares equal to what the model stores
    // after an import.
    return path;
}

// A text/uri-list dragged over the window and let go; both events accepted.
void dropURIList(MainWindow& window, const QByteArray& uriList) {
    // Both events point at this stack object, which outlives them.
    QMimeData data;
    data.setData("text/uri-list", uriList);
    // The drop point is the window's centre.
    const QPointF at(window.width() / 2.0, window.height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    // A drag enter left unaccepted would stop a real drag from delivering the drop.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    EXPECT_TRUE(drop.isAccepted());
}

// Files dragged from a file manager arrive as a list of encoded file URLs;
// each names its file by the bytes of its path, which need not be UTF-8. A
// URL that names no file on this computer is not imported, and is named.
TEST(MainWindow, DroppedFilesAreTheFilesTheirURLsNameByteForByte) {
    qtTestApplication();
    FixtureFolder folder;
    // \xE9 on its own is not valid UTF-8, and \xFF never is; the "%" and the space in the second
    // name must themselves be percent-encoded.
    const std::filesystem::path latin = writeRawNamed(folder.path(), "latin\xE9.syx", sps1UWName());
    const std::filesystem::path other = writeRawNamed(folder.path(), "kit \xFF%.syx", sps1UWName());
    // Slashes are left as they are so the result stays a path; every other byte that needs it
    // becomes %XX.
    const QByteArray encoded = QByteArray::fromStdString(latin.native()).toPercentEncoding("/");
    const QByteArray otherEncoded = QByteArray::fromStdString(other.native()).toPercentEncoding("/");
    const std::string notHere = "Only files on this computer can be imported: \u201c";
    struct Case {
        const char* what;
        QByteArray uriList;
        std::vector<std::filesystem::path> imported;
        std::optional<std::string> alert;
    };
    // The refused cases expect the alert to quote the URL as it was dropped, still encoded.
    const Case cases[] = {
        {"a name that is not UTF-8", "file://" + encoded + "\r\n", {latin}, std::nullopt},
        {"two files, in their order", "file://" + otherEncoded + "\r\nfile://" + encoded + "\r\n", {other, latin},
         std::nullopt},
        {"this computer by name", "file://localhost" + encoded + "\r\n", {latin}, std::nullopt},
        {"another computer", "file://elsewhere" + encoded + "\r\n", {},
         notHere + "file://elsewhere" + encoded.toStdString() + "\u201d was not imported."},
        {"a web address beside a file", "https://example.com/kit.syx\r\nfile://" + encoded + "\r\n", {latin},
         notHere + "https://example.com/kit.syx\u201d was not imported."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelHarness harness;
        const auto model = harness.start({.offlineHealthCheck = true});
        MainWindow window(model);
        window.show();
        dropURIList(window, c.uriList);
        // runUntil fails the test if the import never finishes.
        ASSERT_TRUE(harness.runUntil([&] { return !model->isImporting(); }));
        std::vector<std::filesystem::path> imported;
        for (const TransferItem& item : model->items()) {
            // An item with no sourceURL becomes an empty path, which matches no expected path.
            imported.push_back(item.sourceURL.value_or(""));
        }
        EXPECT_EQ(imported, c.imported);
        // No alert is expected when every URL named a local file.
        EXPECT_EQ(model->alertMessage(), c.alert);
    }
}

// A drop that names a file elsewhere and a file here that fails to import
// raises two alerts, the refusal at once and the import's once it is done:
// the box names both, whichever order they came in, until "OK".
TEST(MainWindow, ARefusedURLAndAFailedImportAreBothNamed) {
    qtTestApplication();
    FixtureFolder folder;
    const QByteArray broken =
        "file://" + QByteArray::fromStdString(folder.write("Broken.syx", Bytes{0xF0, 0x43, 0x00}).native());
    const QByteArray whole = "file://" + QByteArray::fromStdString(folder.write("Kick.syx", sps1UWName()).native());
    const QByteArray remote = "https://example.com/kit.syx";
    const std::string refusal =
        "Only files on this computer can be imported: \u201chttps://example.com/kit.syx\u201d was not imported.";
    const std::string failure = "Could not load 1 item. No invalid item was added. Check the named files and try "
                                "again.\n\u2022 Broken.syx: Input ended before the SysEx message was terminated.";
    struct Case {
        const char* what;
        std::vector<QByteArray> drops; // one uri-list each, in turn
        bool saving;
        std::string alert;
    };
    // In every order, the refusal comes first and the import's failure follows after a blank line.
    const Case cases[] = {
        {"the address first", {remote + "\r\n" + broken + "\r\n"}, false, refusal + "\n\n" + failure},
        {"the broken file first", {broken + "\r\n" + remote + "\r\n"}, false, refusal + "\n\n" + failure},
        {"the import's alert shown before the refusal", {broken + "\r\n", remote + "\r\n"}, false,
         refusal + "\n\n" + failure},
        {"the import refused during a save", {remote + "\r\n" + whole + "\r\n"}, true,
         refusal + "\n\nWait for the current save to finish before importing files."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelHarness harness;
        const auto model = harness.start({.offlineHealthCheck = true});
        MainWindow window(model);
        window.show();
        // With a save marked as running, the model refuses the import with the save message
        // instead of loading the file.
        model->isExporting.set(c.saving);
        for (const QByteArray& uriList : c.drops) {
            dropURIList(window, uriList);
            // Waiting after each drop makes the second drop arrive only once the first import has
            // finished.
            ASSERT_TRUE(harness.runUntil([&] { return !model->isImporting(); }));
        }
        // No case adds an item: the broken file fails to import and the whole file is refused
        // during the save.
        EXPECT_TRUE(model->items().empty());
        EXPECT_EQ(model->alertMessage(), c.alert);
        auto* alert = window.findChild<AlertBox*>("alert");
        ASSERT_NE(alert, nullptr);
        // The box's message holds the whole combined text, which is the same as the model's.
        EXPECT_EQ(alert->message().toStdString(), c.alert);
        if (&c == &cases[0]) {
            saveScreenshot(*alert, "main-window-refusal-and-import-failure");
        }
        // One "OK" must clear both alerts together.
        alert->button(QMessageBox::Ok)->click();
        EXPECT_FALSE(model->alertMessage()) << "\"OK\" dismisses both";
        // Runs the closed box's deferred deletion before the next case builds its window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(MainWindow, PicturesOfItemsAndAWarningPlan) {
    const auto bench = MainWindowBench::in(WindowState::idleSelected);
    // With both endpoints set, the first screenshot shows selected items without the warning.
    bench->model->preferences.set({.inputEndpointID = 11, .outputEndpointID = 12});
    bench->model->statusText.set("Imported 2 files");
    bench->window->show();
    saveScreenshot(*bench->window, "main-window-items-selected");
    // Without an output the plan is its warning.
    bench->model->preferences.set({});
    // The model's items are replaced with a SysEx item and an audio item, and only the SysEx item
    // is selected.
    std::vector<TransferItem> list{sysExItem("Machines.syx", mdsMachine()), audioItem("Snare.wav")};
    list[0].sourceURL = "/samples/Machines.syx";
    bench->model->selection.set({list[0].id});
    bench->model->items.set(std::move(list));
    // With no output endpoint, the live plan must exist and carry a warning.
    ASSERT_TRUE(bench->model->liveTransferPlan());
    ASSERT_TRUE(bench->model->liveTransferPlan()->warning);
    saveScreenshot(*bench->window, "main-window-plan-warning");
}

} // namespace
} // namespace q7::testing
