#pragma once

#include "model/state/ModalAlert.hpp"

#include <QPointer>
#include <QWidget>

namespace q7 {

// The model's questions as Qt message boxes, window-modal to the main window.
// A question with a "Cancel" button is answered "Cancel" by Escape or by
// closing the box.
class QtModalAlerts final : public ModalAlertPresenting {
public:
    explicit QtModalAlerts(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }
    void present(const ModalAlert& alert, Completion completion) override;

    // The button that Escape and closing the box choose.
    static constexpr const char* cancelButton = "Cancel";

private:
    QPointer<QWidget> parent_;
};

} // namespace q7
