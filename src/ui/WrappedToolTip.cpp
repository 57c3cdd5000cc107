#include "ui/WrappedToolTip.hpp"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>

namespace q7 {

namespace {

// About as wide as Qt's own wrapped tooltips, and never wider than the screen.
int wrapWidth(const QFontMetrics& metrics) {
    int width = 80 * metrics.averageCharWidth();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        width = std::min(width, screen->availableGeometry().width() * 3 / 4);
    }
    return std::max(width, 1);
}

// One line of the text in pieces no wider than width; the pieces together
// are the line, spaces included.
QStringList wrapped(const QString& line, const QFont& font, int width) {
    QTextLayout layout(line, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList pieces;
    layout.beginLayout();
    for (QTextLine piece = layout.createLine(); piece.isValid(); piece = layout.createLine()) {
        piece.setLineWidth(width);
        pieces << line.mid(piece.textStart(), piece.textLength());
    }
    layout.endLayout();
    return pieces;
}

} // namespace

QString wrappedToolTip(const QString& text, const QString& help) {
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QChar('\r'), QChar('\n'))
        .replace(QChar::LineSeparator, QChar('\n'))
        .replace(QChar::ParagraphSeparator, QChar('\n'));
    const QFont font = QToolTip::font();
    const int width = wrapWidth(QFontMetrics(font));
    // Laid out here and shown as laid out: "pre" keeps every space and
    // wraps nowhere else.
    QString tip;
    for (const QString& line : lines.split(QChar('\n'))) {
        QStringList pieces = wrapped(line, font, width);
        for (QString& piece : pieces) {
            piece = piece.toHtmlEscaped();
        }
        tip += "<p style=\"white-space:pre; margin:0\">" + pieces.join("<br>") + "</p>";
    }
    if (!help.isEmpty()) {
        tip += "<p style=\"margin-top:6px; margin-bottom:0\">" + help.toHtmlEscaped() + "</p>";
    }
    return tip;
}

} // namespace q7
