/*
 * Keeps one process-wide settings dialog: present builds it on its first call around a
 * SettingsForm for the given model, then shows, raises and activates it on every call; shared
 * returns it or null, and the destructor clears the pointer only when it is the one being
 * destroyed.
 */
#include "ui/SettingsWindow.hpp"

#include "ui/SettingsForm.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace q7 {

namespace {
SettingsWindow* sharedWindow = nullptr;
} // namespace

SettingsWindow::SettingsWindow(std::shared_ptr<AppModel> model) {
    setWindowTitle("Q7Desk Settings");
    setObjectName("settings");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new SettingsForm(std::move(model), this), 0, Qt::AlignCenter);
    setFixedSize(contentWidth, contentHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

SettingsWindow& SettingsWindow::present(const std::shared_ptr<AppModel>& model) {
    // A model passed once the window exists is not used.
    if (!sharedWindow) {
        // Lives until the process ends; closing only hides it.
        sharedWindow = new SettingsWindow(model);
    }
    sharedWindow->show();
    sharedWindow->raise();
    sharedWindow->activateWindow();
    return *sharedWindow;
}

SettingsWindow* SettingsWindow::shared() { return sharedWindow; }

SettingsWindow::~SettingsWindow() {
    if (sharedWindow == this) {
        sharedWindow = nullptr;
    }
}

} // namespace q7
