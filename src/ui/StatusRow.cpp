/*
 * Shows the transfer plan line, the status text with its counter, and a progress bar, all read
 * from one shared AppModel. The constructor builds the widgets, registers an observer that redraws
 * everything on any model property change, and draws once; the destructor removes that observer
 * with the stored token. refresh walks the plan line, status, counter and bar in that order, and
 * the static helpers that turn model values into counter text need no widget.
 */
#include "ui/StatusRow.hpp"

#include "model/state/Q7Formatters.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/WrappedToolTip.hpp"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace q7 {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// The palette's placeholder colour serves as the dimmed colour for secondary text.
QColor secondaryColour(const QWidget& widget) { return widget.palette().color(QPalette::PlaceholderText); }

void setTextColour(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    widget.setPalette(palette);
}

QIcon themeIcon(const char* name, QStyle::StandardPixmap fallback, const QWidget& widget) {
    return QIcon::fromTheme(name, widget.style()->standardIcon(fallback));
}

// The shown fraction: import progress while importing, else the transfer's.
double shownFraction(const AppModel& model) {
    return model.isImporting() ? model.importProgress() : model.overallProgress();
}

} // namespace

StatusRow::StatusRow(std::shared_ptr<AppModel> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
    QFont caption = font();
    // Set on the row itself, so every child label inherits the 85% caption size.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    setFont(caption);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(makePlanLine());

    auto* statusLine = new QHBoxLayout;
    statusLine->setSpacing(10);
    // A status too long for the line is shortened with an ellipsis and
    // shown whole in its tooltip; it takes the width the counter leaves.
    statusLabel_ = new ElidedLabel(this);
    statusLabel_->setObjectName("statusText");
    statusLabel_->setAccessibleName("Status");
    statusLabel_->setToolTipWhenCut(true);
    counterLabel_ = new QLabel(this);
    counterLabel_->setObjectName("statusCounter");
    counterLabel_->setAccessibleName("Counter");
    statusLine->addWidget(statusLabel_, 1);
    statusLine->addSpacing(8);
    statusLine->addWidget(counterLabel_);
    layout->addLayout(statusLine);

    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName("progressBar");
    progressBar_->setTextVisible(false);
    layout->addWidget(progressBar_);

    // The property argument is ignored: any change redraws all lines. The lambda holds this, so
    // the destructor must remove it before the widget goes.
    observerToken_ = model_->observation.addObserver([this](AppModelProperty) { refresh(); });
    // Draws once now so the row shows the model's current state before any change arrives.
    refresh();
}

StatusRow::~StatusRow() { model_->observation.removeObserver(observerToken_); }

QWidget* StatusRow::makePlanLine() {
    planLine_ = new QWidget(this);
    planLine_->setObjectName("planLine");
    planLine_->setAccessibleName("Transfer plan");
    auto* row = new QHBoxLayout(planLine_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    planIcon_ = new QLabel(planLine_);
    planIcon_->setObjectName("planIcon");
    planSummary_ = new ElidedLabel(planLine_);
    planSummary_->setObjectName("planSummary");
    row->addWidget(planIcon_);
    row->addWidget(planSummary_, 1);
    row->addSpacing(8);
    return planLine_;
}

long StatusRow::percent(double fraction) {
    if (!std::isfinite(fraction)) {
        fraction = 0;
    }
    // Non-finite input becomes 0, then the fraction is clamped and rounded with halves away from
    // zero: 0.125 gives 12.5 and so 13, 1.7 gives 100, NaN gives 0.
    return std::lround(std::clamp(fraction, 0.0, 1.0) * 100);
}

QString StatusRow::sendProgressSummary(const AppModel& model) {
    QStringList parts{QString::number(percent(model.overallProgress())) + "%"};
    // Rate and time remaining are each added only when the model has them, so the text can be just
    // the percentage.
    if (const auto rate = model.transferRateBytesPerSecond()) {
        parts << text(Q7Formatters::transferRate(*rate));
    }
    if (const auto remaining = model.estimatedSendTimeRemaining()) {
        parts << text(Q7Formatters::estimatedTimeRemaining(*remaining));
    }
    return parts.join(" \u2022 ");
}

QString StatusRow::counterText(const AppModel& model) {
    // Receiving is tested before sending, so a model reporting both shows the received byte count.
    if (model.isReceiving()) {
        return QString::number(model.receivedByteCount()) + " bytes";
    }
    if (model.isSending()) {
        return sendProgressSummary(model);
    }
    // Neither receiving nor sending: the totals of the loaded items.
    return text(Q7Formatters::itemTotals(model.totalMessageCount(), model.totalByteCount()));
}

void StatusRow::refresh() {
    refreshPlanLine();
    statusLabel_->setFullText(text(model_->statusText()));
    setTextColour(*statusLabel_, secondaryColour(*this));
    counterLabel_->setText(counterText(*model_));
    setTextColour(*counterLabel_, secondaryColour(*this));
    refreshProgressBar();
}

// The running send's frozen plan, else the live plan of the selection.
void StatusRow::refreshPlanLine() {
    const std::optional<TransferPlan>& frozen = model_->frozenTransferPlan();
    // A frozen plan wins over the live one; with neither, the line is hidden.
    const std::optional<TransferPlan>& plan = frozen ? frozen : model_->liveTransferPlan();
    planLine_->setVisible(plan.has_value());
    if (!plan) {
        return;
    }
    const bool warns = plan->warning.has_value();
    const int iconSize = planSummary_->fontMetrics().height();
    planIcon_->setPixmap(warns ? themeIcon("dialog-warning", QStyle::SP_MessageBoxWarning, *this).pixmap(iconSize)
                               : themeIcon("go-next", QStyle::SP_ArrowRight, *this).pixmap(iconSize));
    planSummary_->setFullText(text(plan->compactSummary));
    // A plan with a warning is drawn in the normal text colour, others in the dimmed one.
    setTextColour(*planSummary_, warns ? palette().color(QPalette::WindowText) : secondaryColour(*this));
    planLine_->setToolTip(wrappedToolTip(text(plan->fullSummary)));
    planLine_->setAccessibleDescription(text(plan->fullSummary));
}

void StatusRow::refreshProgressBar() {
    const AppModel& model = *model_;
    const auto indeterminate = [this](const QString& label, const QString& value) {
        // A range of 0 to 0 turns the bar into Qt's busy indicator.
        progressBar_->setRange(0, 0);
        progressBar_->setAccessibleName(label);
        progressBar_->setAccessibleDescription(value);
        progressBar_->show();
    };
    // Exporting or converting is tested first, so it shows as busy even while sending, receiving
    // or importing.
    if (model.isExporting() || model.isConverting()) {
        indeterminate(model.isConverting() ? "File creation progress" : "Save progress", {});
    } else if (model.isReceiving() && !model.receiveProgressIsDeterminate()) {
        indeterminate("Receive progress", "Waiting for an SDS header with the transfer size");
    } else if (model.isSending() || model.isReceiving() || model.isImporting()) {
        const double fraction = shownFraction(model);
        const double shown = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
        progressBar_->setRange(0, progressSteps);
        // The fraction is cleaned as in percent and scaled to the steps: 0.4567 gives 456.7, drawn
        // as 457 of 1000, while the accessible text says 46 percent.
        progressBar_->setValue(static_cast<int>(std::lround(shown * progressSteps)));
        progressBar_->setAccessibleName(model.isSending() ? "Send progress" : "Transfer progress");
        progressBar_->setAccessibleDescription(QString::number(percent(fraction)) + " percent");
        progressBar_->show();
    } else {
        // No activity: the bar is hidden.
        progressBar_->hide();
    }
}

} // namespace q7
