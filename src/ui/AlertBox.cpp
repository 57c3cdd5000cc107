#include "ui/AlertBox.hpp"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace q7 {

namespace {

// Narrower than any width the box wraps its text at, so that the height
// measured is never less than the height drawn.
constexpr int measureWidth = 240;

int wrappedHeight(const QFontMetrics& metrics, int width, QStringView text) {
    return metrics.boundingRect(QRect(0, 0, width, 1 << 24), Qt::TextWordWrap, text.toString()).height();
}

// The longest start of one line too tall on its own that fits the height.
qsizetype fittingPrefix(const QFontMetrics& metrics, int width, QStringView line, int height) {
    const qsizetype rows = height / std::max(metrics.lineSpacing(), 1) + 1;
    const qsizetype charactersPerRow = width / std::max(metrics.horizontalAdvance(QChar('i')), 1) + 1;
    qsizetype low = 0;
    qsizetype high = std::min(line.size(), rows * charactersPerRow);
    while (low < high) {
        const qsizetype middle = (low + high + 1) / 2;
        if (wrappedHeight(metrics, width, line.first(middle)) <= height) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return std::max<qsizetype>(low, 1);
}

} // namespace

AlertBox::AlertBox(QWidget* parent) : QMessageBox(QMessageBox::Warning, "Q7Desk", QString(), QMessageBox::Ok, parent) {
    setObjectName("alert");
    setTextFormat(Qt::PlainText);
    if (auto* buttons = findChild<QDialogButtonBox*>()) {
        connect(buttons, &QDialogButtonBox::clicked, this, &AlertBox::relabelDetailsButton);
    }
}

// Only the lines shown are measured, so a text of any length costs the same.
AlertBox::Parts AlertBox::split(const QString& message, const QFontMetrics& metrics, int width, int height) {
    int used = 0;
    qsizetype start = 0;
    while (start < message.size()) {
        qsizetype end = message.indexOf('\n', start);
        if (end < 0) {
            end = message.size();
        }
        const QStringView line = QStringView(message).sliced(start, end - start);
        const int lineHeight = line.isEmpty() ? metrics.lineSpacing() : wrappedHeight(metrics, width, line);
        if (used + lineHeight > height) {
            if (start == 0) {
                const qsizetype cut = fittingPrefix(metrics, width, line, height);
                return {message.first(cut), message.sliced(cut)};
            }
            return {message.first(start - 1), message.sliced(start)};
        }
        used += lineHeight;
        start = end + 1;
    }
    return {message, QString()};
}

void AlertBox::setMessage(const QString& message) {
    if (message == message_) {
        return;
    }
    message_ = message;
    const QScreen* shownOn = screen() ? screen() : QGuiApplication::primaryScreen();
    const int height = shownOn ? shownOn->availableGeometry().height() / 2 : 400;
    auto* label = findChild<QLabel*>("qt_msgbox_label");
    const Parts parts = split(message, label ? label->fontMetrics() : fontMetrics(), measureWidth, height);
    setText(parts.shown);
    setDetailedText(parts.rest);
    relabelDetailsButton();
}

// The button that shows and hides the rest reads "Show Details…" and
// "Hide Details…", with the ellipsis character. The box names it again on
// every click, before its button box reports the click to us.
void AlertBox::relabelDetailsButton() {
    for (QPushButton* button : findChildren<QPushButton*>()) {
        if (button->text().contains("Details")) {
            button->setText(button->text().replace("...", QChar(0x2026)));
        }
    }
}

} // namespace q7
