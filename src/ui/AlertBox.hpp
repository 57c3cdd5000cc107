#pragma once

#include <QMessageBox>
#include <QString>

namespace q7 {

// The model's alert, "Q7Desk" with one "OK", sized to stay on the screen: a
// long text (a failure line for each of thousands of files) shows as many of
// its lines as fill half the screen, and the rest scroll in "Show Details…".
class AlertBox final : public QMessageBox {
    Q_OBJECT

public:
    explicit AlertBox(QWidget* parent = nullptr);

    void setMessage(const QString& message);
    const QString& message() const noexcept { return message_; }

    // The text split where its lines stop fitting in the given height at the
    // given width: the lines that fit, and the rest (empty when all fit).
    struct Parts {
        QString shown;
        QString rest;
    };
    static Parts split(const QString& message, const QFontMetrics& metrics, int width, int height);

private:
    void relabelDetailsButton();

    QString message_;
};

} // namespace q7
