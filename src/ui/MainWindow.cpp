#include "ui/MainWindow.hpp"

#include "core/base/Q7Core.hpp"
#include "model/state/Q7Formatters.hpp"
#include "ui/FileInfoView.hpp"
#include "ui/FileListView.hpp"
#include "ui/SettingsWindow.hpp"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

#include <numeric>

namespace q7 {

MainWindow::MainWindow(std::shared_ptr<AppModel> model, QWidget* parent)
    : QMainWindow(parent), model_(std::move(model)) {
    setWindowTitle("Q7Desk");
    setObjectName("main");
    setMinimumSize(minimumWidth, minimumHeight);
    resize(defaultWidth, defaultHeight);
    setAcceptDrops(true);

    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(12);
    layout->addWidget(new FileListView(model_, content), 1);
    layout->addWidget(new FileInfoView(model_, content));
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(10);
    statusLabel_ = new QLabel(content);
    statusLabel_->setObjectName("statusText");
    counterLabel_ = new QLabel(content);
    counterLabel_->setObjectName("statusCounter");
    statusRow->addWidget(statusLabel_, 1);
    statusRow->addWidget(counterLabel_);
    layout->addLayout(statusRow);
    setCentralWidget(content);

    buildMenus();
    observerToken_ = model_->observation.addObserver([this](AppModelProperty) { refresh(); });
    refresh();
}

MainWindow::~MainWindow() { model_->observation.removeObserver(observerToken_); }

void MainWindow::buildMenus() {
    QMenu* application = menuBar()->addMenu("Q7Desk");
    QAction* about = application->addAction("About Q7Desk");
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, &MainWindow::showAboutPanel);
    QAction* settings = application->addAction("Settings\u2026");
    settings->setObjectName("settingsAction");
    settings->setShortcut(QKeySequence("Ctrl+,"));
    settings->setMenuRole(QAction::PreferencesRole);
    connect(settings, &QAction::triggered, this, &MainWindow::presentSettings);
    settingsAction_ = settings;
    application->addSeparator();
    QAction* quit = application->addAction("Quit Q7Desk");
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, &QMainWindow::close);
}

void MainWindow::presentSettings() {
    if (model_->configurationLocked()) {
        model_->raiseAlert(std::string(AppModel::configurationUnavailableMessage));
        return;
    }
    SettingsWindow::present(model_);
}

void MainWindow::refresh() {
    settingsAction_->setEnabled(!model_->configurationLocked());
    statusLabel_->setText(QString::fromStdString(model_->statusText()));
    const auto& items = model_->items();
    const std::int64_t messages = std::accumulate(items.begin(), items.end(), std::int64_t{0},
                                                  [](std::int64_t sum, const TransferItem& item) {
                                                      return sum + item.messageCount;
                                                  });
    const std::int64_t bytes = std::accumulate(items.begin(), items.end(), std::int64_t{0},
                                               [](std::int64_t sum, const TransferItem& item) {
                                                   return sum + item.byteCount;
                                               });
    counterLabel_->setText(QString::fromStdString(Q7Formatters::itemTotals(messages, bytes)));
    presentAlert();
}

// The alert is opened without an event loop of its own; "OK" clears it in the model.
void MainWindow::presentAlert() {
    const auto& message = model_->alertMessage();
    if (!message || alertBox_) {
        return;
    }
    alertBox_ = new QMessageBox(QMessageBox::Warning, "Q7Desk", QString::fromStdString(*message), QMessageBox::Ok,
                                this);
    alertBox_->setObjectName("alert");
    alertBox_->setAttribute(Qt::WA_DeleteOnClose);
    connect(alertBox_, &QMessageBox::finished, this, [this] {
        alertBox_ = nullptr;
        model_->dismissAlert();
    });
    alertBox_->open();
}

void MainWindow::showAboutPanel() {
    QMessageBox::about(this, "About Q7Desk",
                       QString("<b>Q7Desk</b><br>v%1<br><br>Moves SysEx and samples between this computer and "
                               "Elektron instruments.")
                           .arg(QString::fromUtf8(Q7Core::version.data(), static_cast<qsizetype>(Q7Core::version.size()))));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (model_->shouldTerminateAfterUserConfirmation()) {
        event->accept();
    } else {
        event->ignore();
    }
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void MainWindow::dropEvent(QDropEvent* event) {
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        paths.emplace_back(url.toLocalFile().toStdString());
    }
    event->acceptProposedAction();
    model_->importFromUser(std::move(paths));
}

} // namespace q7
