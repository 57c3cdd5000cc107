#pragma once

#include "model/state/AppModel.hpp"

#include <QDialog>

#include <memory>

namespace q7 {

// The one settings window: built on first use with the model it is given,
// hidden (never destroyed) when closed, shown again with its state.
class SettingsWindow final : public QDialog {
    Q_OBJECT

public:
    static constexpr int contentWidth = 552;
    static constexpr int contentHeight = 422;

    // Shows the window, building it for model on the first call.
    static SettingsWindow& present(const std::shared_ptr<AppModel>& model);
    // The window once built; none before the first present (or after it
    // was destroyed, which only a test does).
    static SettingsWindow* shared();

    ~SettingsWindow() override;

private:
    explicit SettingsWindow(std::shared_ptr<AppModel> model);
};

} // namespace q7
