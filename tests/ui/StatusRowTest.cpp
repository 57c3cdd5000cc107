/*
 * Tests drive the main window's status row through a model: the counter label, the status text,
 * the transfer plan line and the progress bar, each found by its object name. MainWindowBench
 * supplies an idle window over a model whose flags and values the tests set directly.
 * SendingWindow runs a real send to a simulated instrument in virtual time with threaded work
 * queues, so the test can check that the plan shown during a send stays frozen. Tooltips are
 * checked with helpers that hover over a widget and read the tip back as plain characters.
 */
#include "ui/MainWindowBench.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/StatusRow.hpp"
#include "ui/ToolTipText.hpp"

#include "model/support/SimulatedTM1.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QScreen>

#include <cmath>
#include <limits>

namespace q7::testing {
namespace {

// Reads the counter label, whose text follows the model state that each test sets.
QString counter(const MainWindowBench& bench) { return bench.find<QLabel>("statusCounter").text(); }

TEST(StatusRow, TheCounterShowsBytesWhileReceivingTheSendSummaryWhileSendingElseTheTotals) {
    MainWindowBench bench;
    // When idle, the counter shows the totals, and both the plan line and the progress bar are
    // hidden.
    EXPECT_EQ(counter(bench), "Total: 0 messages, 0 bytes");
    EXPECT_FALSE(bench.find<QWidget>("planLine").isVisibleTo(bench.window.get()));
    EXPECT_FALSE(bench.find<QProgressBar>("progressBar").isVisibleTo(bench.window.get()));

    bench.model->isReceiving.set(true);
    bench.model->receivedByteCount.set(1024);
    // While receiving, the counter shows the raw byte count with no grouping or unit scaling, for
    // example 1234567 bytes.
    EXPECT_EQ(counter(bench), "1024 bytes");
    bench.model->receivedByteCount.set(1234567);
    EXPECT_EQ(counter(bench), "1234567 bytes");
    bench.model->isReceiving.set(false);

    bench.model->isSending.set(true);
    struct Case {
        double progress;
        std::optional<double> rate, remaining;
        QString summary;
    };
    // Progress is rounded to the nearest percent, so 0.994 gives 99%, 0.995 gives 100% and 0.125
    // gives 13%. The rate and the time remaining are appended only when present: 3000 bytes per
    // second shows as 3 KB/s, 62 s as 1:02 and 5 s as 5s. NaN or infinite progress shows 0%.
    const Case cases[] = {
        {0.994, {}, {}, "99%"},
        {0.995, {}, {}, "100%"},
        {0.125, 3'000.0, {}, "13% \u2022 3 KB/s"},
        {0.5, {}, 62.0, "50% \u2022 ETA 1:02"},
        {0.5, 3'000.0, 5.0, "50% \u2022 3 KB/s \u2022 ETA 5s"},
        {std::numeric_limits<double>::quiet_NaN(), {}, {}, "0%"},
        {std::numeric_limits<double>::infinity(), {}, {}, "0%"},
    };
    for (const Case& c : cases) {
        // All three values are set before the counter is read, so each case fully replaces what
        // the previous case left.
        bench.model->transferRateBytesPerSecond.set(c.rate);
        bench.model->estimatedSendTimeRemaining.set(c.remaining);
        bench.model->overallProgress.set(c.progress);
        EXPECT_EQ(counter(bench), c.summary) << c.progress;
    }
}

// A status too long for the line is shortened with an ellipsis, whole in
// its tooltip; one that fits has no tooltip. Neither widens the window.
TEST(StatusRow, ALongStatusIsElidedWithTheWholeTextAsTooltip) {
    MainWindowBench bench;
    // The window is shown so that the labels get real geometry for elision to measure against.
    bench.window->show();
    auto& status = bench.find<QLabel>("statusText");
    const QString longStatus =
        "Imported 12 files; 3 could not be read: Machinedrum kit for the whole autumn session, take 12.syx, "
        "Monomachine sound bank with a very long name indeed.syx and Another file whose name goes on and on.wav";
    const QString shortStatus = "Sent 3 items";
    // The order long, short, long checks that a text that fits clears the tooltip and that elision
    // comes back afterwards.
    for (const QString& text : {longStatus, shortStatus, longStatus}) {
        bench.model->statusText.set(text.toStdString());
        // Posted layout requests are flushed so the geometry reflects the new text before it is
        // measured.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The window keeps its default size whatever the length of the status.
        EXPECT_EQ(bench.window->size(), QSize(MainWindow::defaultWidth, MainWindow::defaultHeight));
        // The status label ends at or before the point where the counter begins, so the two never
        // overlap.
        EXPECT_LE(status.geometry().right(), bench.find<QLabel>("statusCounter").geometry().left());
        if (text == shortStatus) {
            EXPECT_EQ(status.text(), shortStatus);
            EXPECT_EQ(status.toolTip(), QString());
        } else {
            // An elided text contains the ellipsis character U+2026 and still fits the label's
            // content width.
            EXPECT_TRUE(status.text().contains(QChar(0x2026))) << status.text().toStdString();
            EXPECT_LE(status.fontMetrics().horizontalAdvance(status.text()), status.contentsRect().width());
            // The tooltip is read back through shownToolTipText, because it may be set as rich
            // text and still has to give the whole string.
            EXPECT_EQ(shownToolTipText(status.toolTip()), longStatus);
        }
        EXPECT_EQ(status.accessibleName(), "Status");
        EXPECT_EQ(status.accessibleDescription(), text) << "screen readers get the whole text";
    }
    saveScreenshot(*bench.window, "main-window-long-status");
}

TEST(StatusRow, TheBarFollowsTheBusiestOperationWithItsAccessibleTexts) {
    MainWindowBench bench;
    AppModel& model = *bench.model;
    auto& bar = bench.find<QProgressBar>("progressBar");
    struct Expected {
        bool determinate;
        int value;
        QString label, description;
    };
    const auto shown = [&] {
        EXPECT_TRUE(bar.isVisibleTo(bench.window.get()));
        // Qt's QProgressBar shows a busy indicator when its maximum is 0, so a bar counts as
        // determinate only when its maximum is above 0.
        return Expected{bar.maximum() > 0, bar.value(), bar.accessibleName(), bar.accessibleDescription()};
    };
    const auto expect = [&](const Expected& expected) {
        const Expected actual = shown();
        EXPECT_EQ(actual.determinate, expected.determinate);
        // The value is compared only for determinate bars, because a busy bar's value is not
        // checked.
        if (expected.determinate) {
            EXPECT_EQ(actual.value, expected.value);
        }
        EXPECT_EQ(actual.label, expected.label);
        EXPECT_EQ(actual.description, expected.description);
    };

    model.isReceiving.set(true);
    // Before the size is known, receiving shows a busy bar. Once the bar is determinate, progress
    // of 0.25 gives the value 250, so one unit is a thousandth of the whole, and the label changes
    // to Transfer progress.
    expect({false, 0, "Receive progress", "Waiting for an SDS header with the transfer size"});
    model.receiveProgressIsDeterminate.set(true);
    model.overallProgress.set(0.25);
    expect({true, 250, "Transfer progress", "25 percent"});
    model.isReceiving.set(false);

    model.isSending.set(true);
    model.overallProgress.set(std::numeric_limits<double>::quiet_NaN());
    // NaN progress during a send gives a value of 0 and 0 percent, the same guard the counter
    // uses.
    expect({true, 0, "Send progress", "0 percent"});
    model.overallProgress.set(0.5);
    // An import started during a send shows its own progress under the send's name.
    model.isImporting.set(true);
    // The bar follows the import, so 0.125 gives 125 and 13 percent, while the counter still shows
    // the send's 50%.
    model.importProgress.set(0.125);
    expect({true, 125, "Send progress", "13 percent"});
    EXPECT_EQ(counter(bench), "50%");
    model.isSending.set(false);
    model.isImporting.set(false);

    model.isConverting.set(true);
    // Converting and exporting each show a busy bar with an empty description; once no operation
    // is left, the bar hides.
    expect({false, 0, "File creation progress", ""});
    model.isConverting.set(false);
    model.isExporting.set(true);
    expect({false, 0, "Save progress", ""});
    model.isExporting.set(false);
    EXPECT_FALSE(bar.isVisibleTo(bench.window.get()));
}

// Endpoint identifiers for the simulated instrument's ports; they are saved as preferences so that
// the send goes to them.
constexpr std::int32_t inputID = 21;
constexpr std::int32_t outputID = 22;

// Builds a SysEx message of the given size: F0 first, 7D second, F7 last and 0x11 everywhere in
// between; for example, size 20 gives F0 7D, then seventeen 0x11 bytes, then F7.
Bytes genericMessage(std::size_t size) {
    Bytes message(size, 0x11);
    message.front() = 0xF0;
    message[1] = 0x7D;
    message.back() = 0xF7;
    return message;
}

// A send of raw messages to a simulated instrument, in virtual time.
struct SendingWindow {
    ModelHarness harness;
    // The endpoints are added before the simulated TM-1 on the next line is attached to their
    // ports, which is what declaration order guarantees.
    ModelHarness::Ports ports = harness.addEndpoints(inputID, outputID, "Instrument");
    SimulatedTM1 sink{harness.platform(), harness.wireClock, ports.destination, ports.source};
    std::shared_ptr<AppModel> model;
    std::unique_ptr<MainWindow> window;

    SendingWindow() {
        qtTestApplication();
        // Work queues run on threads for this bench, while virtual time is moved only by
        // advanceUntil.
        harness.threadedWorkQueues = true;
        // The preferences are saved to the store before start, so the model opens with both routes
        // and a 2-tick delay already chosen.
        AppPreferences{.inputEndpointID = inputID, .outputEndpointID = outputID, .delayTicks = 2}.save(*harness.store);
        model = harness.start({.automaticallyDetectTurbo = false});
        window = std::make_unique<MainWindow>(model);
        window->show();
    }
    // Replaces the items, selects every one of them by id and clicks Send, so the plan covers the
    // whole list.
    void sendAll(std::vector<TransferItem> list) {
        std::set<UUID> all;
        for (const TransferItem& item : list) {
            all.insert(item.id);
        }
        model->items.set(std::move(list));
        model->selection.set(std::move(all));
        window->findChild<QPushButton*>("sendButton")->click();
    }
    // Moves virtual time in 5 ms steps until condition holds (at most 20 s of it).
    bool advanceUntil(const std::function<bool()>& condition) {
        // 4000 steps of 5 ms make 20 s of virtual time; input is settled before each check, so the
        // condition sees what arrived during the last step.
        for (int step = 0; step < 4'000; ++step) {
            harness.settleInput();
            if (condition()) {
                return true;
            }
            harness.advance(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Reads the plan label's full text rather than its elided text, so comparisons do not depend
    // on the window's width.
    QString planText() const { return window->findChild<ElidedLabel*>("planSummary")->fullText(); }
};

// The status and plan lines give their whole text as tooltip: the
// characters it is made of (markup in a name included), wrapped to fit the
// screen however long it is.
TEST(StatusRow, TooltipsGiveTheWholeTextAsWrittenWrappedToFitTheScreen) {
    MainWindowBench bench;
    // The endpoint names and the status carry markup, an ampersand and hundreds of characters, to
    // check that the tooltip gives them as written and still wraps within the screen.
    bench.transport->replaceEndpoints(
        {{{.id = 11, .name = "<b>TM-1</b> Out"}},
         {{.id = 12, .name = "<i>TM-1</i> In & " + std::string(200, 'n') + " the long way round"}}});
    // The harness runs until idle so the model knows the replaced endpoints before the preferences
    // select them.
    bench.harness.runUntilIdle();
    bench.model->preferences.set({.inputEndpointID = 11, .outputEndpointID = 12});
    bench.selectTwoItems();
    const std::string status = "<b>Renamed</b> item to " + std::string(300, 'x') + ".syx & more";
    bench.model->statusText.set(status);
    bench.window->show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ASSERT_TRUE(bench.model->liveTransferPlan());
    const std::string summary = bench.model->liveTransferPlan()->fullSummary;
    // The full summary has to contain the output name verbatim, markup and ampersand included, for
    // the tooltip comparison below to test anything.
    ASSERT_NE(summary.find("<i>TM-1</i> In & "), std::string::npos) << summary;

    const std::pair<const char*, std::string> lines[] = {{"statusText", status}, {"planLine", summary}};
    const int screenWidth = bench.window->screen()->availableGeometry().width();
    for (const auto& [name, text] : lines) {
        SCOPED_TRACE(name);
        QWidget& line = bench.find<QWidget>(name);
        // Hovering over the line's centre shows its tooltip; the tip's text must equal the source
        // string, and its width must stay within the available screen width.
        QLabel* tip = showToolTip(line, line.rect().center());
        ASSERT_NE(tip, nullptr);
        EXPECT_EQ(shownToolTipText(QToolTip::text()).toStdString(), text);
        EXPECT_LE(tip->width(), screenWidth);
    }
    // The tip is hidden so that it does not carry over into another test.
    QToolTip::hideText();
}

TEST(StatusRow, ASendShowsItsFrozenPlanWhateverTheSelectionBecomes) {
    SendingWindow bench;
    // Ten 300-byte messages and one 20-byte message make two items of very different size, so the
    // plan for both differs from the plan for the second alone.
    bench.sendAll({sysExItem("Long.syx", std::vector<Bytes>(10, genericMessage(300))),
                   sysExItem("Short.syx", {genericMessage(20)})});
    ASSERT_TRUE(bench.model->isSending());
    ASSERT_TRUE(bench.model->frozenTransferPlan());
    // A copy of the frozen plan is taken before the selection changes, to compare against later.
    const TransferPlan frozen = *bench.model->frozenTransferPlan();
    EXPECT_EQ(bench.planText(), QString::fromStdString(frozen.compactSummary));
    auto* line = bench.window->findChild<QWidget*>("planLine");
    EXPECT_EQ(shownToolTipText(line->toolTip()), QString::fromStdString(frozen.fullSummary));
    EXPECT_EQ(line->accessibleName(), "Transfer plan");
    EXPECT_EQ(line->accessibleDescription(), QString::fromStdString(frozen.fullSummary));

    // Selecting only the second item changes the live plan, but the plan line keeps showing the
    // frozen one.
    bench.model->selection.set({bench.model->items()[1].id});
    ASSERT_TRUE(bench.model->liveTransferPlan());
    EXPECT_NE(bench.model->liveTransferPlan()->compactSummary, frozen.compactSummary);
    EXPECT_EQ(bench.planText(), QString::fromStdString(frozen.compactSummary));

    // Time moves until more than 0.3 of the send is done or the send has ended; the next assertion
    // reports an early end together with the status.
    ASSERT_TRUE(bench.advanceUntil([&] { return bench.model->overallProgress() > 0.3 || !bench.model->isSending(); }));
    ASSERT_TRUE(bench.model->isSending()) << bench.model->statusText();
    EXPECT_EQ(bench.window->findChild<QPushButton*>("sendButton")->text(), "Cancel");
    EXPECT_TRUE(bench.window->findChild<QLabel*>("statusCounter")->text().contains('%'));
    saveScreenshot(*bench.window, "main-window-sending");

    ASSERT_TRUE(bench.advanceUntil([&] { return !bench.model->isSending(); }));
    // Once the send ends, the line goes back to the live plan of the current selection.
    EXPECT_EQ(bench.planText(), QString::fromStdString(bench.model->liveTransferPlan()->compactSummary));
}

} // namespace
} // namespace q7::testing
