#pragma once

#include "model/state/AppModel.hpp"

#include <QObject>

#include <cstdint>
#include <memory>

class QAction;
class QKeySequence;
class QMenu;
class QMainWindow;
class QWidget;

namespace q7 {

// The window's menu bar: File, Transfer and Help with their shortcuts. Labels
// follow the action row's buttons; enabled states follow the menus' own rules.
class MainMenus final : public QObject {
    Q_OBJECT

public:
    // Builds the menus into window's menu bar.
    MainMenus(std::shared_ptr<AppModel> model, QMainWindow& window);
    ~MainMenus() override;

    static void showAboutPanel(QWidget* parent);

private:
    QAction* addAction(QMenu* menu, const char* name, const QString& label, const QKeySequence& key);
    void refresh();

    std::shared_ptr<AppModel> model_;
    std::uint64_t observerToken_ = 0;
    QAction* load_ = nullptr;
    QAction* saveSelected_ = nullptr;
    QAction* saveFileList_ = nullptr;
    QAction* closeSelected_ = nullptr;
    QAction* settings_ = nullptr;
    QAction* send_ = nullptr;
    QAction* receive_ = nullptr;
};

} // namespace q7
