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
        buttons.push_back(box->addButton(QString::fromStdString(label), QMessageBox::ActionRole));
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
