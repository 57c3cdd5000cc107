#pragma once

#include <QLabel>
#include <QStringList>

namespace q7 {

// A label that wraps its text onto at most a given number of lines and ends
// the last one with an ellipsis when more is hidden; the whole text stays its
// text() (as read aloud) and becomes its tooltip when it does not all show.
class LineLimitedLabel final : public QLabel {
    Q_OBJECT

public:
    LineLimitedLabel(int maximumLines, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    // The lines drawn, joined by line breaks.
    QString shownText() const { return shownLines_.join(QChar('\n')); }
    bool isTruncated() const noexcept { return truncated_; }

    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layOutLines();

    int maximumLines_;
    QStringList shownLines_;
    bool truncated_ = false;
};

} // namespace q7
