#pragma once

#include "model/state/ModalAlert.hpp"

class QWidget;

namespace q7 {

// The model's questions as Qt message boxes, modal to the main window.
class QtModalAlerts final : public ModalAlertPresenting {
public:
    explicit QtModalAlerts(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }
    std::size_t present(const ModalAlert& alert) override;

private:
    QWidget* parent_;
};

} // namespace q7
