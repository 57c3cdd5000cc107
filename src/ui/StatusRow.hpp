#pragma once

#include "model/state/AppModel.hpp"

#include <QWidget>

#include <cstdint>
#include <memory>

class QLabel;
class QProgressBar;

namespace q7 {

class ElidedLabel;

// The lines below the info panel: the transfer plan of the send (or of the
// selection), the status text with its counter, and the progress bar.
class StatusRow final : public QWidget {
    Q_OBJECT

public:
    explicit StatusRow(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~StatusRow() override;

    // A fraction as a whole percentage, halves away from zero; a value that is
    // not finite counts as 0 and the fraction is kept within 0...1.
    static long percent(double fraction);
    // "99%", then the rate and the time remaining when known, joined by " • ".
    static QString sendProgressSummary(const AppModel& model);
    // The counter at the right of the status line.
    static QString counterText(const AppModel& model);

    static constexpr int progressSteps = 1000;

private:
    QWidget* makePlanLine();
    void refresh();
    void refreshPlanLine();
    void refreshProgressBar();

    std::shared_ptr<AppModel> model_;
    std::uint64_t observerToken_ = 0;
    QWidget* planLine_ = nullptr;
    QLabel* planIcon_ = nullptr;
    ElidedLabel* planSummary_ = nullptr;
    ElidedLabel* statusLabel_ = nullptr;
    QLabel* counterLabel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
};

} // namespace q7
