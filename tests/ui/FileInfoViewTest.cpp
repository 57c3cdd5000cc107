/*
 * Tests the panel that describes the selected transfer items. It covers when the audio settings
 * grid appears, how the loop and channel pickers read and write every selected item, and when the
 * SDS and DigiPRO creation buttons are enabled. It also checks that configuration controls are
 * disabled while the model is busy, that the sample position is clamped and shown in locale
 * format, and that the info text is cut to four lines with the full text in the tooltip. The
 * fixture starts the model with a mock MIDI transport whose endpoints match the saved preferences,
 * then builds and shows the panel at a fixed size. Helpers find child widgets by object name,
 * select rows by index and type into the position field.
 */
#include "midi/transport/MockMIDITransport.hpp"
#include "model/support/ItemFixtures.hpp"
#include "model/support/ModelHarness.hpp"
#include "ui/FileInfoView.hpp"
#include "ui/LineLimitedLabel.hpp"
#include "ui/MainWindow.hpp"
#include "ui/QtTestApplication.hpp"
#include "ui/ToolTipText.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

class FileInfoViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtTestApplication();
        // US English is set so numbers use comma grouping, for example "1,200" and "16,383".
        // TearDown restores the C locale so later tests do not inherit it.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The preferences are saved before the model starts, so endpoints 5 and 6 are chosen from
        // the start. The mock transport lists both, which gives the turbo button an output to work
        // with.
        AppPreferences{.inputEndpointID = 5, .outputEndpointID = 6}.save(*harness.store);
        model = harness.start({.transport = std::make_shared<MockMIDITransport>(
                                   MIDIEndpointSnapshot{{{.id = 5, .name = "In"}}, {{.id = 6, .name = "Out"}}}),
                               .automaticallyDetectTurbo = false});
        panel = std::make_unique<FileInfoView>(model);
        panel->resize(700, 140);
        panel->show();
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    template <typename T>
    T& control(const char* name) {
        // Finds a child by object name. A missing one is reported as a failure that carries the
        // name it was looked up by.
        T* found = panel->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }
    // isVisibleTo asks whether the grid would be visible whenever the panel itself is, so the
    // answer does not depend on the window's state on screen.
    bool gridShown() { return control<QWidget>("audioSettings").isVisibleTo(panel.get()); }
    void select(const std::vector<std::size_t>& rows) {
        // Row indexes are turned into item IDs, and the whole selection is replaced in one set.
        // Row order does not matter, and an empty list clears the selection.
        std::set<UUID> ids;
        for (const std::size_t row : rows) {
            ids.insert(model->items().at(row).id);
        }
        model->selection.set(std::move(ids));
    }
    // Types into the Sample Position field and commits with Return.
    void enterPosition(const QString& text) {
        auto& field = control<QLineEdit>("samplePosition");
        // Selecting all first makes the typed text replace the current value instead of being
        // inserted into it.
        field.selectAll();
        QTest::keyClicks(&field, text);
        QTest::keyClick(&field, Qt::Key_Return);
    }

    ModelHarness harness;
    std::shared_ptr<AppModel> model;
    std::unique_ptr<FileInfoView> panel;
};

TEST_F(FileInfoViewTest, TheAudioGridOnlyForSelectionsOfAudioItems) {
    TransferItem aiff = audioItem("b.aif", TransferItem::Kind::aiff);
    aiff.loopMode = TransferItem::LoopMode::forceOff;
    TransferItem wav = audioItem("a.wav");
    wav.loopMode = TransferItem::LoopMode::forceOn;
    wav.stereoMode = TransferItem::StereoMode::right;
    model->items.set({wav, aiff, sysExItem("c.syx", {sps1UWName()}), audioItem("d.wav")});
    struct Case {
        std::vector<std::size_t> selected;
        bool grid;
    };
    // Items are a.wav, b.aif, c.syx and d.wav. The grid shows only when the selection is not empty
    // and holds audio items alone: {0, 2} mixes the WAV with the SysEx item and hides it. The last
    // case leaves items 0 and 1 selected for the picker checks below.
    const std::vector<Case> cases{{{}, false}, {{0, 2}, false}, {{2}, false}, {{0}, true}, {{1, 0}, true}};
    for (const Case& c : cases) {
        select(c.selected);
        EXPECT_EQ(gridShown(), c.grid) << c.selected.size();
        EXPECT_EQ(control<QLabel>("fileInfoText").text().toStdString(), model->fileInfoText());
    }
    // The pickers show the first selected item in list order, and set every selected one.
    EXPECT_EQ(control<QComboBox>("loopMode").currentText(), "Loop On");
    EXPECT_EQ(control<QComboBox>("audioChannel").currentText(), "Right");
    auto& loop = control<QComboBox>("loopMode");
    QStringList loopModes;
    for (int i = 0; i < loop.count(); ++i) {
        loopModes << loop.itemText(i);
    }
    EXPECT_EQ(loopModes, (QStringList{"Loop:File", "Loop On", "Loop Off"}));
    // setCurrentIndex does not emit activated, so the signal is emitted by hand the way a user's
    // choice would emit it.
    loop.setCurrentIndex(2);
    emit loop.activated(2);
    // Both selected items, the WAV at 0 and the AIFF at 1, take Loop Off. d.wav at index 3 keeps
    // its default.
    EXPECT_EQ(model->items()[0].loopMode, TransferItem::LoopMode::forceOff);
    EXPECT_EQ(model->items()[1].loopMode, TransferItem::LoopMode::forceOff);
    EXPECT_EQ(model->items()[3].loopMode, TransferItem::LoopMode::file) << "not selected";
    auto& channel = control<QComboBox>("audioChannel");
    // Index 1 of the channel picker is expected to set left stereo mode on the selected AIFF.
    emit channel.activated(1);
    EXPECT_EQ(model->items()[1].stereoMode, TransferItem::StereoMode::left);
}

TEST_F(FileInfoViewTest, FileCreationButtons) {
    TransferItem missing = audioItem("missing.wav");
    // Clearing the sample leaves an audio item with no sample data. It still shows the grid, but
    // both creation buttons are disabled for it.
    missing.audioSample.reset();
    model->items.set({audioItem("a.wav"), audioItem("b.wav"), missing});
    auto& sds = control<QPushButton>("createSDS");
    auto& digiPRO = control<QPushButton>("createDigiPRO");

    select({0});
    EXPECT_TRUE(sds.isEnabled());
    EXPECT_EQ(sds.toolTip(),
              "Create a reusable SDS SysEx item using the current sample, loop, channel, and SDS settings.");
    EXPECT_TRUE(digiPRO.isEnabled());
    EXPECT_EQ(digiPRO.toolTip().toStdString(), model->digiPROConversionHelp());

    // SDS creation needs exactly one selected item, while DigiPRO conversion accepts several.
    select({0, 1});
    EXPECT_FALSE(sds.isEnabled());
    EXPECT_EQ(sds.toolTip(), "Select one audio file at a time to create an SDS SysEx file.");
    EXPECT_TRUE(digiPRO.isEnabled());

    select({2});
    EXPECT_TRUE(gridShown());
    EXPECT_FALSE(sds.isEnabled()) << "no sample data";
    EXPECT_FALSE(digiPRO.isEnabled());

    select({0});
    sds.click();
    // Creation finishes asynchronously. Running until idle lets the new SysEx item be appended,
    // which brings the count from 3 to 4.
    harness.runUntilIdle();
    EXPECT_EQ(model->items().size(), 4u);
    EXPECT_EQ(model->items().back().kind, TransferItem::Kind::sysEx);
}

TEST_F(FileInfoViewTest, EverythingThatChangesConfigurationWaitsWhileLocked) {
    model->items.set({audioItem("a.wav")});
    select({0});
    auto& turbo = control<QPushButton>("turboButton");
    EXPECT_TRUE(control<QWidget>("audioSettings").isEnabled());
    EXPECT_TRUE(control<QLineEdit>("samplePosition").isEnabled());
    EXPECT_TRUE(turbo.isEnabled());
    EXPECT_EQ(turbo.toolTip(), "Negotiate Turbo MIDI speed");
    EXPECT_EQ(control<QLabel>("turboStatus").text(), "1x");
    // Each busy flag is raised on its own and cleared again before the next, so every flag is
    // shown to lock the controls by itself.
    for (Published<bool>* flag : {&model->isSending, &model->isReceiving, &model->isImporting, &model->isExporting,
                                  &model->isConverting}) {
        flag->set(true);
        EXPECT_FALSE(control<QWidget>("audioSettings").isEnabled());
        EXPECT_FALSE(control<QPushButton>("createDigiPRO").isEnabled());
        EXPECT_FALSE(control<QLineEdit>("samplePosition").isEnabled());
        EXPECT_FALSE(turbo.isEnabled());
        flag->set(false);
    }
    AppPreferences noOutput = model->preferences();
    // With the output endpoint removed from the preferences, turbo stays disabled even though
    // nothing is busy.
    noOutput.outputEndpointID.reset();
    model->preferences.set(noOutput);
    EXPECT_FALSE(turbo.isEnabled()) << "no output";
}

TEST_F(FileInfoViewTest, TheSamplePositionIsClampedAndShownInTheLocaleFormat) {
    struct Case {
        const char* typed;
        std::int64_t position;
        const char* shown;
    };
    // "20000" clamps to the upper bound 16383. "-5" clamps to 0. Text that is not a number, and a
    // number too large to parse, both give 0 rather than the maximum. "1,200" is accepted because
    // the locale groups with commas.
    const std::vector<Case> cases{
        {"12", 12, "12"},       {"1,200", 1200, "1,200"}, {"20000", 16383, "16,383"},
        {"-5", 0, "0"},         {"abc", 0, "0"},          {"99999999999999999999", 0, "0"},
    };
    for (const Case& c : cases) {
        enterPosition(c.typed);
        EXPECT_EQ(model->samplePosition(), c.position) << c.typed;
        EXPECT_EQ(control<QLineEdit>("samplePosition").text(), c.shown) << c.typed;
    }
    // Setting the model value directly reformats the field in the locale, with no typing involved.
    model->samplePosition.set(4096);
    EXPECT_EQ(control<QLineEdit>("samplePosition").text(), "4,096");
}

// Laid out at its label's width, how many lines a text wraps to.
int wrappedLines(const QLabel& label, const QString& text) {
    const QFontMetrics metrics(label.font());
    // The bounds are 100 lines tall, so height never stops the wrapping. Dividing the bounding
    // height by the line spacing counts the lines, for example 48 / 16 = 3.
    const QRect bounds(0, 0, label.contentsRect().width(), 100 * metrics.lineSpacing());
    return metrics.boundingRect(bounds, Qt::TextWordWrap, text).height() / metrics.lineSpacing();
}

// At the narrowest window a long audio text shows four whole lines, the last
// ending in an ellipsis, and the whole text as the tooltip; a short one shows
// whole, with no tooltip.
TEST_F(FileInfoViewTest, TheInfoTextShowsAtMostFourLines) {
    // The long file name and detail are meant to wrap to more than four lines at the narrow width
    // set below.
    TransferItem wav = audioItem("Field recording of the harbour at dawn, seagulls and ropes, take 3.wav");
    wav.detail = "WAV, 48 kHz, 24-bit, stereo, 2,880,000 frames, 60.000 seconds, loop points from the file";
    model->items.set({wav});
    model->samplePosition.set(16000);
    select({0});
    panel->resize(MainWindow::minimumWidth - 28, 130);
    // Pending layout requests are flushed so the label has its final width before anything is
    // measured.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto& label = control<LineLimitedLabel>("fileInfoText");
    const QString full = QString::fromStdString(model->fileInfoText());
    // This precondition keeps the test meaningful: if the full text fit in four lines, the cut
    // would never happen.
    ASSERT_GT(wrappedLines(label, full), 4) << full.toStdString();

    const QFontMetrics metrics(label.font());
    // shownText is what the label paints, with its lines joined by '\n'. text() stays whole, as
    // the read-aloud check further down confirms.
    const QStringList lines = label.shownText().split('\n');
    ASSERT_EQ(lines.size(), 4) << label.shownText().toStdString();
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << lines.back().toStdString();
    for (const QString& line : lines) {
        EXPECT_EQ(wrappedLines(label, line), 1) << line.toStdString();
    }
    // The label must be tall enough to show all four lines it keeps.
    EXPECT_LE(4 * metrics.lineSpacing(), label.contentsRect().height());
    EXPECT_EQ(shownToolTipText(label.toolTip()), full);
    EXPECT_EQ(label.text(), full) << "read aloud whole";
    saveScreenshot(*panel, "info-panel-long-text");

    // With nothing selected the text is a short hint. It is shown whole, so no tooltip is set.
    select({});
    const QString hint = QString::fromStdString(model->fileInfoText());
    EXPECT_EQ(label.shownText().remove('\n'), hint);
    EXPECT_TRUE(label.toolTip().isEmpty());

    // Markup in a text from the data (a waveform's name) is shown as the
    // characters it is made of.
    TransferItem received = sysExItem("Received.syx", {sps1UWName()});
    // The 400-character run makes the text too long to show whole, so a tooltip appears. The tags
    // and the ampersand must come back from it as literal characters.
    received.detail = "Waveform <b>SAW</b> & " + std::string(400, 'w') + " received";
    model->items.set({received});
    select({0});
    EXPECT_EQ(shownToolTipText(label.toolTip()).toStdString(), model->fileInfoText());
}

TEST_F(FileInfoViewTest, ScreenshotForAudioItems) {
    TransferItem wav = audioItem("kick.wav");
    wav.detail = "44.1 kHz, 16-bit, mono, 16 frames";
    model->items.set({wav, audioItem("snare.aif", TransferItem::Kind::aiff)});
    select({0, 1});
    model->samplePosition.set(12);
    panel->resize(780, 130);
    // saveScreenshot returns the written path; the checks only confirm that the files exist.
    EXPECT_TRUE(std::filesystem::exists(saveScreenshot(*panel, "info-panel-audio")));
    select({0});
    EXPECT_TRUE(std::filesystem::exists(saveScreenshot(*panel, "info-panel-one-audio-item")));
}

} // namespace
} // namespace q7::testing
