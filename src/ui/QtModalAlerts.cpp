#include "ui/QtModalAlerts.hpp"

#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace q7 {

std::size_t QtModalAlerts::present(const ModalAlert& alert) {
    QMessageBox box(alert.style == ModalAlert::Style::warning ? QMessageBox::Warning : QMessageBox::Information,
                    "Q7Desk", QString::fromStdString(alert.message), QMessageBox::NoButton, parent_);
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    std::vector<QPushButton*> buttons;
    for (const std::string& label : alert.buttons) {
        buttons.push_back(box.addButton(QString::fromStdString(label), QMessageBox::ActionRole));
    }
    if (!buttons.empty()) {
        box.setDefaultButton(buttons.front());
    }
    // The caller waits for the answer, as a quit request must.
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) {
            return i;
        }
    }
    return buttons.size();
}

} // namespace q7
