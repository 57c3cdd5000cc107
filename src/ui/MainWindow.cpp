#include "ui/MainWindow.hpp"

#include "ui/ActionRow.hpp"
#include "ui/AlertBox.hpp"
#include "ui/FileInfoView.hpp"
#include "ui/FileListView.hpp"
#include "ui/LocalFileURL.hpp"
#include "ui/MainMenus.hpp"
#include "ui/StatusRow.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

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
    actionRow_ = new ActionRow(model_, content);
    layout->addWidget(actionRow_);
    fileTable_ = new FileListView(model_, content);
    layout->addWidget(fileTable_, 1);
    infoPanel_ = new FileInfoView(model_, content);
    layout->addWidget(infoPanel_, 0);
    statusRow_ = new StatusRow(model_, content);
    layout->addWidget(statusRow_);
    setCentralWidget(content);

    menus_ = new MainMenus(model_, *this);
    observerToken_ = model_->observation.addObserver([this](AppModelProperty property) {
        if (property == AppModelProperty::alertMessage) {
            presentAlert();
        }
    });
    presentAlert();
}

MainWindow::~MainWindow() { model_->observation.removeObserver(observerToken_); }

// The alert is opened without an event loop of its own; "OK" or any other
// dismissal clears it in the model.
void MainWindow::presentAlert() {
    const auto& message = model_->alertMessage();
    if (alertBox_) {
        alertBox_->setMessage(message ? QString::fromStdString(*message) : QString());
        return;
    }
    // A box opened over a window that is not on screen yet is never drawn
    // on some displays; showEvent presents an alert raised before that.
    if (!message || !isVisible()) {
        return;
    }
    alertBox_ = new AlertBox(this);
    alertBox_->setMessage(QString::fromStdString(*message));
    alertBox_->setAttribute(Qt::WA_DeleteOnClose);
    connect(alertBox_, &QMessageBox::finished, this, [this] {
        alertBox_ = nullptr;
        model_->dismissAlert();
    });
    alertBox_->open();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    presentAlert();
}

// A later start's files, or only its wish to see the window: the window
// comes up whatever state it was left in.
void MainWindow::openFromAnotherStart(const std::vector<std::filesystem::path>& files) {
    if (!files.empty()) {
        model_->importFromUser(files);
    }
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

// Closing the window is quitting: the model decides, at once or once its
// question is answered; an answer that comes later closes the window again,
// and that close is let through. A granted quit ends the application, so
// that no other window (the settings) keeps the process alive unseen.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (!quitGranted_) {
        askToQuit();
    }
    if (!quitGranted_) {
        event->ignore();
        return;
    }
    event->accept();
    // Said at once: work that is still to end (a file creation) delays the
    // end of the process, and nothing may be taken on meanwhile.
    Q_EMIT quitGranted();
    // Queued, so that this close finishes first; without a running loop
    // (before start-up ends) there is nothing to end.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void MainWindow::askToQuit() {
    if (quitQuestionOpen_) {
        return;
    }
    quitQuestionOpen_ = true;
    // Shared with the decision, which may come after this call has returned.
    const auto deciding = std::make_shared<bool>(true);
    model_->shouldTerminateAfterUserConfirmation([window = QPointer<MainWindow>(this), deciding](bool terminate) {
        if (!window) {
            return;
        }
        window->quitQuestionOpen_ = false;
        window->quitGranted_ = terminate;
        if (!*deciding && terminate) {
            window->close();
        }
    });
    *deciding = false;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

// Each file is named by the bytes of its URL's path, so that a name that is
// not UTF-8 reaches the import as the system knows it. A URL that names no
// file on this computer is not imported, and the alert says which, until
// dismissed: the import's own alert, which follows, is shown after it.
void MainWindow::dropEvent(QDropEvent* event) {
    LocalFilePaths dropped = localFilePaths(event->mimeData()->urls());
    event->acceptProposedAction();
    if (!dropped.refused.isEmpty()) {
        QStringList names;
        for (const QUrl& url : dropped.refused) {
            names << QString::fromUtf8("\u201c") + url.toDisplayString() + QString::fromUtf8("\u201d");
        }
        model_->raiseStandingAlert("Only files on this computer can be imported: " +
                                   names.join(", ").toStdString() + (names.size() == 1 ? " was" : " were") +
                                   " not imported.");
    }
    model_->importFromUser(std::move(dropped.paths));
}

} // namespace q7
