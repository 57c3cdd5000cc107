#pragma once

#include "model/state/AppModel.hpp"

#include <QWidget>

#include <cstdint>
#include <memory>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace q7 {

class LineLimitedLabel;

// The panel below the file table: "File Info" describes the selection and,
// for audio items only, offers their loop and channel choices and the SDS and
// DigiPRO file creation; "Transfer" holds the starting sample position and
// the Turbo button with the current speed. Redrawn on every model change.
class FileInfoView final : public QWidget {
    Q_OBJECT

public:
    explicit FileInfoView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~FileInfoView() override;

private:
    QWidget* makeFileInfoBox();
    QWidget* makeTransferBox();
    QPushButton* makeTurboButton(QWidget* parent);
    void refresh();
    void refreshAudioControls(bool locked);
    void refreshTransferControls(bool locked);
    void commitSamplePosition();

    std::shared_ptr<AppModel> model_;
    std::uint64_t observerToken_ = 0;
    LineLimitedLabel* infoText_ = nullptr;
    QFrame* audioDivider_ = nullptr;
    QWidget* audioSettings_ = nullptr;
    QComboBox* loopPicker_ = nullptr;
    QComboBox* channelPicker_ = nullptr;
    QPushButton* sdsButton_ = nullptr;
    QPushButton* digiPROButton_ = nullptr;
    QLineEdit* samplePositionField_ = nullptr;
    QPushButton* turboButton_ = nullptr;
    QLabel* turboIcon_ = nullptr;
    QProgressBar* turboBusy_ = nullptr;
    QLabel* turboStatus_ = nullptr;
};

} // namespace q7
