#pragma once

#include "model/state/AppModel.hpp"

#include <QWidget>

#include <cstdint>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace q7 {

// The settings window's content: three tabs that edit the model's
// preferences and show its speed and capture status. It keeps nothing of its
// own: every control is drawn from the model and hands each change back.
class SettingsForm final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsForm(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~SettingsForm() override;

    static constexpr int formWidth = 520;
    static constexpr int formHeight = 390;

    // " tick" for 1, " ticks" for every other count.
    static QString tickSuffix(std::int64_t ticks);

private:
    QWidget* makeMIDITab();
    QWidget* makeGeneralTab();
    QVBoxLayout* generalLayout_ = nullptr;
    QWidget* makeTransferTab();
    void refresh();
    // Copies the preferences, changes one field and assigns the whole record back.
    template <typename Change>
    void changePreferences(Change change);
    void chooseEndpoint(QComboBox* picker, bool input);

    std::shared_ptr<AppModel> model_;
    std::uint64_t observerToken_ = 0;
    bool refreshing_ = false;

    QComboBox* inputPicker_ = nullptr;
    QComboBox* outputPicker_ = nullptr;
    QComboBox* turboLimitPicker_ = nullptr;
    QLabel* activeSpeed_ = nullptr;
    QPushButton* refreshDevices_ = nullptr;
    QCheckBox* reopenFiles_ = nullptr;
    QPushButton* diagnosticCapture_ = nullptr;
    QLabel* captureStatus_ = nullptr;
    QWidget* transferTab_ = nullptr;
    QCheckBox* handshake_ = nullptr;
    QCheckBox* mdsHandshake_ = nullptr;
    QCheckBox* extendedSDS_ = nullptr;
    QCheckBox* sps1UWName_ = nullptr;
    QSpinBox* deviceNumber_ = nullptr;
    QSpinBox* delay_ = nullptr;
    QComboBox* receiveFormat_ = nullptr;
};

} // namespace q7
