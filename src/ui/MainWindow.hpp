#pragma once

#include "model/state/AppModel.hpp"

#include <QMainWindow>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

class QVBoxLayout;

namespace q7 {

class ActionRow;
class AlertBox;
class FileInfoView;
class FileListView;
class MainMenus;
class StatusRow;

// The application's one window: the action row, the file table, the info
// panel and the status row, the menus, the alert and the drop target, all
// drawn from the model's published state.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~MainWindow() override;

    static constexpr int minimumWidth = 675;
    static constexpr int minimumHeight = 374;
    static constexpr int defaultWidth = 820;
    static constexpr int defaultHeight = 500;

    // Imports the files a later start handed over (none: it only asked for
    // the window) and brings the window up: shown, raised and activated.
    void openFromAnotherStart(const std::vector<std::filesystem::path>& files);

Q_SIGNALS:
    // The model granted the quit; the application ends once the window's
    // close has finished (and its work queues have stopped).
    void quitGranted();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void presentAlert();
    // Asks the model once at a time; quitGranted_ holds its answer.
    void askToQuit();

    std::shared_ptr<AppModel> model_;
    std::uint64_t observerToken_ = 0;
    ActionRow* actionRow_ = nullptr;
    FileListView* fileTable_ = nullptr;
    FileInfoView* infoPanel_ = nullptr;
    StatusRow* statusRow_ = nullptr;
    MainMenus* menus_ = nullptr;
    AlertBox* alertBox_ = nullptr;
    // A quit question is open; the model granted the quit.
    bool quitQuestionOpen_ = false;
    bool quitGranted_ = false;
};

} // namespace q7
