#pragma once

#include "model/state/AppModel.hpp"

#include <QLabel>
#include <QMainWindow>

#include <cstdint>
#include <memory>

class QMessageBox;

namespace q7 {

// The application's one window: the status row, the alert, the menus and the
// drop target, all drawn from the model's published state.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);
    ~MainWindow() override;

    static constexpr int minimumWidth = 675;
    static constexpr int minimumHeight = 374;
    static constexpr int defaultWidth = 820;
    static constexpr int defaultHeight = 500;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildMenus();
    void refresh();
    void presentAlert();
    void showAboutPanel();
    void presentSettings();

    std::shared_ptr<AppModel> model_;
    std::uint64_t observerToken_ = 0;
    QLabel* statusLabel_ = nullptr;
    QLabel* counterLabel_ = nullptr;
    QMessageBox* alertBox_ = nullptr;
    QAction* settingsAction_ = nullptr;
};

} // namespace q7
