#pragma once

#include <QLabel>

namespace q7 {

// One line of text that shortens itself in the middle ("abc…xyz") to the
// width it is given; the whole text stays in fullText().
class ElidedLabel final : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const noexcept { return fullText_; }
    // The whole text as tooltip while it is cut short, no tooltip while it
    // fits; for a label with no tooltip of its own (off by default).
    void setToolTipWhenCut(bool enabled);

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString fullText_;
    bool toolTipWhenCut_ = false;
};

} // namespace q7
