#pragma once

// Tooltips as the user meets them: shown by hovering, and read as the text
// they show.

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QString>
#include <QTextDocument>
#include <QToolTip>

namespace q7::testing {

// The text a tooltip shows, as the characters it is made of: rich text is
// read as the tooltip's document lays it out, the lines a long line was
// wrapped into joined again, and paragraphs (the text's own lines) one a line.
inline QString shownToolTipText(const QString& tip) {
    if (!Qt::mightBeRichText(tip)) {
        return tip;
    }
    QTextDocument shown;
    shown.setHtml(tip);
    QString text = shown.toRawText();
    text.remove(QChar::LineSeparator);
    text.replace(QChar::ParagraphSeparator, QChar('\n'));
    return text;
}

// Shows the tooltip at a point of a widget, as resting the pointer there
// does; the tip's window, none when no tip shows.
inline QLabel* showToolTip(QWidget& widget, QPoint at) {
    // A hidden tip keeps its text a while; the last one goes at once.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == "qtooltip_label") {
            delete window;
        }
    }
    QHelpEvent event(QEvent::ToolTip, at, widget.mapToGlobal(at));
    QApplication::sendEvent(&widget, &event);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == "qtooltip_label" && window->isVisible()) {
            return qobject_cast<QLabel*>(window);
        }
    }
    return nullptr;
}

} // namespace q7::testing
