#pragma once

#include "model/diagnostics/DiagnosticCapturePrompts.hpp"

#include <QPointer>
#include <QWidget>

namespace q7 {

// The questions before a diagnostic capture as Qt dialogs: the warning, the
// folder panel and the route form, each window-modal and opened without an
// event loop of its own.
class QtDiagnosticCapturePrompts final : public DiagnosticCapturePrompts {
public:
    explicit QtDiagnosticCapturePrompts(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }

    void confirmStart(std::function<void(bool)> completion) override;
    void chooseFolder(std::function<void(std::optional<std::filesystem::path>)> completion) override;
    void describeRoute(std::function<void(std::optional<RouteAnswers>)> completion) override;

private:
    QPointer<QWidget> parent_;
};

} // namespace q7
