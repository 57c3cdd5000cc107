/*
 * Wraps the label's text into at most maximumLines_ lines and paints them itself: setFullText,
 * resizes and font changes all go through layOutLines, which fills shownLines_ and truncated_;
 * paintEvent only draws shownLines_. QLabel::text() keeps the full text, which becomes the tooltip
 * when truncated.
 */
#include "ui/LineLimitedLabel.hpp"

#include "ui/WrappedToolTip.hpp"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

namespace q7 {

namespace {

const QChar ellipsis(0x2026);

// The line ended with an ellipsis, shortened until both fit the width.
QString withEllipsis(QString line, const QFontMetrics& metrics, int width) {
    line = line.trimmed();
    while (!line.isEmpty() && metrics.horizontalAdvance(line + ellipsis) > width) {
        // A low surrogate at the end is chopped with its high one, so no half character is left.
        line.chop(line.size() > 1 && line.back().isLowSurrogate() ? 2 : 1);
        line = line.trimmed();
    }
    return line + ellipsis;
}

} // namespace

LineLimitedLabel::LineLimitedLabel(int maximumLines, QWidget* parent)
    : QLabel(parent), maximumLines_(std::max(maximumLines, 1)) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
}

void LineLimitedLabel::setFullText(const QString& text) {
    // The same text keeps the current layout.
    if (text == QLabel::text()) {
        return;
    }
    QLabel::setText(text);
    layOutLines();
}

// Any width will do, and the height of the lines it may show.
QSize LineLimitedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {0, maximumLines_ * fontMetrics().lineSpacing() + margins.top() + margins.bottom()};
}

void LineLimitedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        layOutLines();
    }
}

void LineLimitedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    layOutLines();
}

// Wraps at word boundaries (anywhere within a word longer than a line) and
// keeps the text's own line breaks.
void LineLimitedLabel::layOutLines() {
    const int width = std::max(contentsRect().width(), 1);
    QString text = QLabel::text();
    // QTextLayout breaks at LineSeparator, not at '\n'; the separator is removed again from each
    // shown line.
    text.replace(QChar('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);

    shownLines_.clear();
    truncated_ = false;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        QString shown = text.mid(line.textStart(), line.textLength());
        shown.remove(QChar::LineSeparator);
        // Trailing blanks alone do not count as hidden text.
        const bool moreFollows = !text.mid(line.textStart() + line.textLength()).trimmed().isEmpty();
        // Only the last allowed line takes the ellipsis. With maximumLines_ 2, the first line is
        // kept whole; the second is ended with an ellipsis if any non-blank text follows it, and
        // layout stops there.
        if (static_cast<int>(shownLines_.size()) == maximumLines_ - 1 && moreFollows) {
            shownLines_ << withEllipsis(shown, fontMetrics(), width);
            truncated_ = true;
            break;
        }
        shownLines_ << shown;
    }
    layout.endLayout();
    // An empty tooltip clears one left from an earlier, longer text.
    setToolTip(truncated_ ? wrappedToolTip(QLabel::text()) : QString());
    update();
}

void LineLimitedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QRect area = contentsRect();
    const int lineSpacing = fontMetrics().lineSpacing();
    int top = area.top();
    for (const QString& line : shownLines_) {
        // Each line gets its own strip one lineSpacing high, so a line never wraps again when
        // drawn.
        painter.drawText(QRect(area.left(), top, area.width(), lineSpacing),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, line);
        top += lineSpacing;
    }
}

} // namespace q7
