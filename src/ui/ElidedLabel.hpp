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

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString fullText_;
};

} // namespace q7
