#include "ui/QtModalAlerts.hpp"

#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace q7 {

void QtModalAlerts::present(const ModalAlert& alert, Completion completion) {
    auto* box = new QMessageBox(alert.style == ModalAlert::Style::warning ? QMessageBox::Warning
                                                                            : QMessageBox::Information,
                                "Q7Desk", QString::fromStdString(alert.message), QMessageBox::NoButton, parent_);
    box->setObjectName("modalQuestion");
    box->setInformativeText(QString::fromStdString(alert.informativeText));
    std::vector<QPushButton*> buttons;
    for (const std::string& label : alert.buttons) {
        // Escape and the title bar's close button answer "Cancel"; without
        // that role the box would ignore both and stay open.
        const bool cancels = label == cancelButton;
        buttons.push_back(box->addButton(QString::fromStdString(label),
                                         cancels ? QMessageBox::RejectRole : QMessageBox::ActionRole));
        if (cancels) {
            box->setEscapeButton(buttons.back());
        }
    }
    if (!buttons.empty()) {
        box->setDefaultButton(buttons.front());
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Opened without an event loop of its own; the answer arrives when it closes.
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, completion = std::move(completion)] {
        std::size_t answer = 0;
        while (answer < buttons.size() && box->clickedButton() != buttons[answer]) {
            ++answer;
        }
        completion(answer);
    });
    box->open();
}

} // namespace q7
