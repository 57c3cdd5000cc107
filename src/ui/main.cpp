#include "core/base/Q7Core.hpp"
#include "model/state/AppModel.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"
#include "platform/defaults/JSONFileUserDefaults.hpp"
#include "platform/defaults/UserDefaultsLocation.hpp"
#include "platform/dispatch/MainQueue.hpp"
#include "platform/files/FileSizeLimitSignal.hpp"
#include "platform/ApplicationIdentifier.hpp"
#include "ui/CommandLine.hpp"
#include "ui/InstanceHandoff.hpp"
#include "ui/InstanceSocketLocation.hpp"
#include "ui/MainWindow.hpp"
#include "ui/QtDiagnosticCapturePrompts.hpp"
#include "ui/QtFilePanels.hpp"
#include "ui/QtMainQueueDriver.hpp"
#include "ui/QtModalAlerts.hpp"

#include <QApplication>
#include <QFile>

#include <cstdio>
#include <memory>

namespace {

// The user's settings file; without a home folder the settings last only
// as long as this run.
std::shared_ptr<q7::UserDefaults> preferencesStore() {
    if (const auto file = q7::UserDefaultsLocation::standardFile()) {
        return std::make_shared<q7::JSONFileUserDefaults>(*file);
    }
    return std::make_shared<q7::InMemoryUserDefaults>();
}

} // namespace

int main(int argc, char** argv) {
    using namespace q7;
    ignoreFileSizeLimitSignal(); // a save past ulimit -f fails and is reported; the program goes on
    // Qt is given only the arguments before "--": a file named after it is
    // never taken for one of Qt's own options.
    ToolkitArguments toolkitArguments(argc, argv);
    QApplication application(toolkitArguments.argc(), toolkitArguments.argv());
    QApplication::setApplicationName("Q7Desk");
    QApplication::setApplicationVersion(QString::fromUtf8(Q7Core::version.data()));
    QApplication::setDesktopFileName(QString::fromStdString(std::string(applicationIdentifier)));
    QApplication::setWindowIcon(QIcon::fromTheme("q7desk", QIcon::fromTheme("audio-x-generic")));
    // Qt has taken its own options out of its part; the rest are read as the
    // bytes the system gave, so that any file name opens.
    const CommandLine commandLine = CommandLine::parse(toolkitArguments.remaining());
    if (commandLine.unknownOption) {
        std::fputs(commandLine.refusal().c_str(), stderr);
        return CommandLine::usageExitStatus;
    }

    // Without a private place for the socket this start runs alone: it neither
    // hands files to a socket someone else may own nor listens for later starts.
    std::unique_ptr<InstanceHandoff> handoff;
    if (const auto socket = InstanceSocketLocation::socketPath(); socket.path) {
        // The path's bytes survive Qt's text: the location takes no other.
        const QString name = QFile::decodeName(QByteArray::fromStdString(socket.path->native()));
        handoff = std::make_unique<InstanceHandoff>(name);
        if (handoff->handToRunningInstance(commandLine.files)) {
            return 0; // the running window took the files
        }
        // Another start may have begun to listen since: it takes the files.
        if (!handoff->listen()) {
            if (handoff->handToRunningInstance(commandLine.files)) {
                return 0;
            }
            std::fputs(("q7desk: cannot listen for later starts at " + socket.path->string() +
                        "; they open windows of their own\n")
                           .c_str(),
                       stderr);
        }
    } else {
        std::fputs(("q7desk: " + socket.problem + "; later starts open windows of their own\n").c_str(), stderr);
    }

    auto mainQueue = std::make_shared<MainQueue>(applicationScoped(".main"));
    QtMainQueueDriver driver(mainQueue);
    auto alerts = std::make_shared<QtModalAlerts>();
    auto filePanels = std::make_shared<QtFilePanels>();
    auto capturePrompts = std::make_shared<QtDiagnosticCapturePrompts>();

    AppModelEnvironment environment;
    environment.mainQueue = mainQueue;
    environment.preferencesStore = preferencesStore();
    environment.modalAlerts = alerts;
    environment.filePanels = filePanels;
    environment.diagnosticCapturePrompts = capturePrompts;
    auto model = AppModel::create(environment, {.offlineHealthCheck = commandLine.offlineHealthCheck});

    MainWindow window(model);
    alerts->setParent(&window);
    filePanels->setParent(&window);
    capturePrompts->setParent(&window);
    if (handoff) {
        QObject::connect(handoff.get(), &InstanceHandoff::filesReceived, &window, &MainWindow::openFromAnotherStart);
        // A later start then opens its own window rather than hand its files
        // to one that is going.
        QObject::connect(&window, &MainWindow::quitGranted, handoff.get(), &InstanceHandoff::stopListening);
    }
    window.show();
    if (!commandLine.files.empty()) {
        model->importFromUser(commandLine.files);
    }
    return QApplication::exec();
}
