#pragma once

#include "model/state/AppModel.hpp"

#include <QWidget>

#include <cstdint>
#include <memory>

class QPushButton;

namespace q7 {

// The six command buttons above the file table, in equal widths. Labels and
// enabled states are drawn from the model; each press calls one operation.
class ActionRow final : public QWidget {
    Q_OBJECT

public:
    explicit ActionRow(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~ActionRow() override;

    static constexpr int buttonSpacing = 12;
    static constexpr int sideMargin = 34;
    static constexpr int minimumButtonHeight = 38;
    static constexpr const char* receiveToolTip =
        "Complete Monomachine and Machinedrum backups are recognized, verified, and repaired automatically.";

    // What the settings button and menu item do: the lock alert, or the window.
    static void presentSettings(const std::shared_ptr<AppModel>& model);

private:
    QPushButton* addButton(const char* name, const QString& accessibleName);
    void refresh();

    std::shared_ptr<AppModel> model_;
    std::uint64_t observerToken_ = 0;
    QPushButton* send_ = nullptr;
    QPushButton* receive_ = nullptr;
    QPushButton* addFiles_ = nullptr;
    QPushButton* saveSelected_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* settings_ = nullptr;
};

} // namespace q7
