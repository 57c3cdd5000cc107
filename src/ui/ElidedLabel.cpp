#include "ui/ElidedLabel.hpp"

#include "ui/WrappedToolTip.hpp"

#include <QFontMetrics>

namespace q7 {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    fullText_ = text;
    elide();
}

// Any width will do: the text shortens to fit.
QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::setToolTipWhenCut(bool enabled) {
    toolTipWhenCut_ = enabled;
    elide();
}

void ElidedLabel::elide() {
    const QString shown = fontMetrics().elidedText(fullText_, Qt::ElideMiddle, contentsRect().width());
    setText(shown);
    // Screen readers get the whole text, whatever the width shows.
    setAccessibleDescription(fullText_);
    if (toolTipWhenCut_) {
        setToolTip(shown == fullText_ ? QString() : wrappedToolTip(fullText_));
    }
}

} // namespace q7
