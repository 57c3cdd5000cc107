/*
 * Tests of the Qt dialog that asks for the four route texts of a diagnostic capture. PromptBench
 * parents the prompts object to a shown 820×500 window, so the dialog opened by describeRoute can
 * be found under it as "diagnosticCaptureRoute". describeRoute reports the answers through the
 * callback it is given. One test checks the size and spacing of the four fields and that each
 * placeholder fits whole. The other types into the fields and presses "Start Capture".
 */
#include "model/support/LibraryFixtures.hpp"
#include "ui/QtDiagnosticCapturePrompts.hpp"
#include "ui/QtTestApplication.hpp"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionFrame>
#include <QTest>

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

struct PromptBench {
    // Declared first, so the QApplication exists before the QWidget member below is constructed.
    QApplication& application = qtTestApplication();
    QWidget window;
    std::shared_ptr<QtDiagnosticCapturePrompts> prompts = std::make_shared<QtDiagnosticCapturePrompts>();

    PromptBench() {
        window.resize(820, 500);
        // The parent makes the dialog a descendant of window, which is where the tests look for
        // it.
        prompts->setParent(&window);
        window.show();
    }
};

// The width a line edit gives its text (and its placeholder), worked out as
// QLineEdit::paintEvent does: the style's contents rectangle less the text
// margins and the field's own margin of 2 on either side.
int textWidth(const QLineEdit& field) {
    QStyleOptionFrame option;
    option.initFrom(&field);
    option.rect = field.contentsRect();
    // A field without a frame adds no frame width.
    option.lineWidth = field.hasFrame() ? field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QRect contents = field.style()->subElementRect(QStyle::SE_LineEditContents, &option, &field);
    return contents.marginsRemoved(field.textMargins()).width() - 2 * 2;
}

// The four fields are the prompt's only labels: each shows its whole
// placeholder, in fields 520 wide together 112 high, 6 apart.
TEST(QtDiagnosticCapturePrompts, TheRoutePromptShowsEveryPlaceholderWhole) {
    PromptBench bench;
    // The outer optional records whether the callback ran; the inner one is empty when the dialog
    // is cancelled.
    std::optional<std::optional<DiagnosticCapturePrompts::RouteAnswers>> answered;
    bench.prompts->describeRoute([&](auto answers) { answered = answers; });
    auto* dialog = bench.window.findChild<QDialog*>("diagnosticCaptureRoute");
    ASSERT_NE(dialog, nullptr);
    // Waits up to 2000 ms for the dialog to be exposed, so that the field geometry is final before
    // it is measured.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog, 2000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    saveScreenshot(*dialog, "diagnostic-capture-route");

    const auto field = [dialog](std::size_t i) -> const QLineEdit& {
        return findWidget<QLineEdit>(*dialog, QString("routeField%1").arg(i).toUtf8().constData());
    };
    // bottom() is inclusive, so adding 1 gives the height from the first field's top to the last
    // field's bottom.
    EXPECT_GE(field(3).geometry().bottom() - field(0).geometry().top() + 1, 112);
    for (std::size_t i = 0; i < DiagnosticCaptureTexts::routePlaceholders.size(); ++i) {
        const QString placeholder = field(i).placeholderText();
        EXPECT_EQ(placeholder.toStdString(), DiagnosticCaptureTexts::routePlaceholders[i]);
        EXPECT_EQ(field(i).width(), 520);
        // The placeholder's horizontal advance has to fit the text width, or part of it would not
        // be shown.
        EXPECT_GE(textWidth(field(i)), field(i).fontMetrics().horizontalAdvance(placeholder))
            << placeholder.toStdString();
        if (i > 0) {
            // Measures the gap from the bottom of one field to the top of the next.
            EXPECT_EQ(field(i).y() - (field(i - 1).y() + field(i - 1).height()), 6);
        }
    }
    dialog->reject();
    ASSERT_TRUE(answered);
    EXPECT_FALSE(*answered) << "Cancel answers nothing";
}

// "Start Capture" answers the four texts as typed, in field order.
TEST(QtDiagnosticCapturePrompts, StartCaptureAnswersTheTextsAsTyped) {
    PromptBench bench;
    std::optional<DiagnosticCapturePrompts::RouteAnswers> answered;
    bench.prompts->describeRoute([&](auto answers) { answered = answers; });
    auto* dialog = bench.window.findChild<QDialog*>("diagnosticCaptureRoute");
    ASSERT_NE(dialog, nullptr);
    // The leading and trailing spaces check that the answers are not trimmed, and the middle dot
    // checks that non-ASCII text comes through.
    const QStringList typed{"USB MIDI 2 \u00b7 fw 1.2", " Monomachine OS 1.32 ", "DIN", "capture@48k"};
    for (int i = 0; i < typed.size(); ++i) {
        QTest::keyClicks(&findWidget<QLineEdit>(*dialog, QString("routeField%1").arg(i).toUtf8().constData()), typed[i]);
    }
    // The button is found by its label among the button box's buttons.
    for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>()->buttons()) {
        if (button->text() == "Start Capture") {
            button->click();
        }
    }
    ASSERT_TRUE(answered);
    for (int i = 0; i < typed.size(); ++i) {
        // Each answer must match the field with the same index.
        EXPECT_EQ((*answered)[static_cast<std::size_t>(i)], typed[i].toStdString());
    }
}

} // namespace
} // namespace q7::testing
