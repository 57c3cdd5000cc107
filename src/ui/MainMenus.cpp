#include "ui/MainMenus.hpp"

#include "core/base/Q7Core.hpp"
#include "ui/ActionRow.hpp"
#include "ui/MenuRules.hpp"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>

namespace q7 {

namespace {
// A key shown beside an item that another control owns.
QString keyHint(const QKeySequence& key) { return key.toString(QKeySequence::NativeText); }
} // namespace

MainMenus::MainMenus(std::shared_ptr<AppModel> model, QMainWindow& window)
    : QObject(&window), model_(std::move(model)) {
    QMenu* file = window.menuBar()->addMenu("&File");
    load_ = addAction(file, "loadAction", "Load\u2026", QKeySequence("Ctrl+O"));
    file->addSeparator();
    saveSelected_ = addAction(file, "saveSelectedAction", "Save Selected\u2026", QKeySequence("Ctrl+S"));
    saveFileList_ = addAction(file, "saveFileListAction", "Save File List\u2026", QKeySequence("Shift+Ctrl+S"));
    // Delete belongs to the file table, and only while it has the focus
    // (never to a text field); the item only shows it.
    closeSelected_ = addAction(file, "closeSelectedAction", "Close Selected\t" + keyHint(Qt::Key_Delete), {});
    file->addSeparator();
    settings_ = addAction(file, "settingsAction", "Settings\u2026", QKeySequence("Ctrl+,"));
    settings_->setMenuRole(QAction::PreferencesRole);
    file->addSeparator();
    // Ctrl+Q on every platform theme (some bind no key to the standard Quit).
    QAction* quit = addAction(file, "quitAction", "Quit Q7Desk", QKeySequence("Ctrl+Q"));
    quit->setMenuRole(QAction::QuitRole);
    // Quits from any of the application's windows, the settings too.
    quit->setShortcutContext(Qt::ApplicationShortcut);

    QMenu* transfer = window.menuBar()->addMenu("&Transfer");
    // Ctrl+Return is the item's, so that the key does what choosing the item
    // does, also while the Send button is disabled (with nothing selected the
    // model then says why it cannot send). The button has no key of its own:
    // a key bound twice fires neither.
    send_ = addAction(transfer, "sendAction", "Send", QKeySequence("Ctrl+Return"));
    receive_ = addAction(transfer, "receiveAction", "Receive", QKeySequence("Shift+Ctrl+R"));

    QMenu* help = window.menuBar()->addMenu("&Help");
    QAction* about = addAction(help, "aboutAction", "About Q7Desk", {});
    about->setMenuRole(QAction::AboutRole);

    connect(load_, &QAction::triggered, this, [this] { model_->presentLoadPanel(); });
    connect(saveSelected_, &QAction::triggered, this, [this] { model_->presentSavePanel(); });
    connect(saveFileList_, &QAction::triggered, this, [this] { model_->presentSaveProjectPanel(); });
    connect(closeSelected_, &QAction::triggered, this, [this] { model_->removeSelected(); });
    connect(settings_, &QAction::triggered, this, [this] { ActionRow::presentSettings(model_); });
    connect(quit, &QAction::triggered, &window, &QMainWindow::close);
    connect(send_, &QAction::triggered, this, [this] {
        if (model_->isSending()) {
            model_->stopSending(true);
        } else {
            model_->sendSelected();
        }
    });
    connect(receive_, &QAction::triggered, this, [this] { model_->toggleReceiving(); });
    connect(about, &QAction::triggered, &window, [&window] { showAboutPanel(&window); });

    observerToken_ = model_->observation.addObserver([this](AppModelProperty) { refresh(); });
    refresh();
}

MainMenus::~MainMenus() { model_->observation.removeObserver(observerToken_); }

QAction* MainMenus::addAction(QMenu* menu, const char* name, const QString& label, const QKeySequence& key) {
    QAction* action = menu->addAction(label);
    action->setObjectName(name);
    action->setShortcut(key);
    return action;
}

void MainMenus::refresh() {
    const AppModel& model = *model_;
    load_->setEnabled(!MenuRules::loadDisabled(model));
    saveSelected_->setEnabled(!MenuRules::saveSelectedDisabled(model));
    saveFileList_->setEnabled(!MenuRules::saveFileListDisabled(model));
    closeSelected_->setEnabled(!MenuRules::closeSelectedDisabled(model));
    settings_->setEnabled(!MenuRules::settingsDisabled(model));
    send_->setText(model.isSending() ? "Stop Sending" : "Send");
    send_->setEnabled(!MenuRules::sendDisabled(model));
    receive_->setText(model.isReceiving() ? "Stop Receiving" : "Receive");
    receive_->setEnabled(!MenuRules::receiveDisabled(model));
}

void MainMenus::showAboutPanel(QWidget* parent) {
    const QString version = QString::fromUtf8(Q7Core::version.data(), static_cast<qsizetype>(Q7Core::version.size()));
    auto* box = new QMessageBox(QMessageBox::NoIcon, "About Q7Desk",
                                QString("<b>Q7Desk</b><br>v%1<br><br>Moves SysEx and samples between this computer "
                                        "and Elektron instruments.")
                                    .arg(version),
                                QMessageBox::Ok, parent);
    box->setObjectName("aboutPanel");
    box->setIconPixmap(QIcon::fromTheme("q7desk", QApplication::windowIcon()).pixmap(64));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace q7
