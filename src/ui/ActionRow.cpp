/*
 * Builds the row of command buttons and keeps it in step with the model. The constructor creates
 * each button with addButton, wires every click to one model operation, registers an observer that
 * reruns refresh on any property change, and calls refresh once. refresh recomputes every label,
 * accessible name and enabled state from the model; the destructor removes the observer.
 */
#include "ui/ActionRow.hpp"

#include "ui/CommandRules.hpp"
#include "ui/SettingsWindow.hpp"

#include <QHBoxLayout>
#include <QPushButton>

namespace q7 {

ActionRow::ActionRow(std::shared_ptr<AppModel> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(sideMargin, 0, sideMargin, 0);
    layout->setSpacing(buttonSpacing);

    send_ = addButton("sendButton", "Send");
    receive_ = addButton("receiveButton", "Receive");
    receive_->setToolTip(receiveToolTip);
    addFiles_ = addButton("addFilesButton", "Add Files");
    saveSelected_ = addButton("saveSelectedButton", "Save Selected");
    remove_ = addButton("removeButton", "Remove");
    settings_ = addButton("settingsButton", "Settings");
    // addButton sets only accessible names. The fixed visible texts are set here, with an ellipsis
    // on those that open a window, while Send, Receive and Add Files get their text from refresh.
    saveSelected_->setText("Save Selected\u2026");
    remove_->setText("Remove");
    settings_->setText("Settings\u2026");

    // One button both starts and cancels. refresh relabels it "Cancel" while the model is sending,
    // so a press then stops the send.
    connect(send_, &QPushButton::clicked, this, [this] {
        if (model_->isSending()) {
            model_->stopSending(true);
        } else {
            model_->sendSelected();
        }
    });
    connect(receive_, &QPushButton::clicked, this, [this] { model_->toggleReceiving(); });
    connect(addFiles_, &QPushButton::clicked, this, [this] {
        if (model_->isImporting()) {
            model_->cancelImport();
        } else {
            model_->presentLoadPanel();
        }
    });
    connect(saveSelected_, &QPushButton::clicked, this, [this] { model_->presentSavePanel(); });
    connect(remove_, &QPushButton::clicked, this, [this] { model_->removeSelected(); });
    connect(settings_, &QPushButton::clicked, this, [this] { presentSettings(model_); });

    // Any property change refreshes every button. The token lets the destructor remove the
    // observer, so the model never calls refresh on a destroyed row.
    observerToken_ = model_->observation.addObserver([this](AppModelProperty) { refresh(); });
    // Sets the Send, Receive and Add Files labels, which nothing else has set yet.
    refresh();
}

ActionRow::~ActionRow() { model_->observation.removeObserver(observerToken_); }

QPushButton* ActionRow::addButton(const char* name, const QString& accessibleName) {
    auto* button = new QPushButton(this);
    button->setObjectName(name);
    button->setAccessibleName(accessibleName);
    button->setMinimumHeight(minimumButtonHeight);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setAutoDefault(false);
    // The static_cast relies on the constructor installing the QHBoxLayout before the first call.
    // A stretch of 1 on each button gives them equal widths.
    static_cast<QHBoxLayout*>(layout())->addWidget(button, 1);
    return button;
}

void ActionRow::presentSettings(const std::shared_ptr<AppModel>& model) {
    if (model->configurationLocked()) {
        model->raiseAlert(std::string(AppModel::configurationUnavailableMessage));
        return;
    }
    SettingsWindow::present(model);
}

void ActionRow::refresh() {
    const AppModel& model = *model_;
    // Ctrl+Return is the Send menu item's, which sends or cancels as this
    // button does, and also reaches the model while the button is disabled.
    send_->setText(model.isSending() ? "Cancel" : "Send");
    send_->setAccessibleName(send_->text());
    send_->setEnabled(!CommandRules::sendDisabled(model));

    // The finishing state wins over receiving. Accessible names drop the ellipsis, as in
    // "Finishing" and "Add Files".
    receive_->setText(model.isFinishingReceive() ? "Finishing\u2026" : model.isReceiving() ? "Stop" : "Receive");
    receive_->setAccessibleName(model.isFinishingReceive() ? "Finishing" : receive_->text());
    receive_->setEnabled(!CommandRules::receiveActionDisabled(model));

    addFiles_->setText(model.isImporting() ? "Cancel Import" : "Add Files\u2026");
    addFiles_->setAccessibleName(model.isImporting() ? "Cancel Import" : "Add Files");
    addFiles_->setEnabled(!CommandRules::addFilesDisabled(model));

    saveSelected_->setEnabled(!CommandRules::saveSelectedDisabled(model));
    remove_->setEnabled(!CommandRules::removeDisabled(model));
    settings_->setEnabled(!CommandRules::settingsDisabled(model));
}

} // namespace q7
