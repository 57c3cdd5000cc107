#include "ui/FileManagerReveal.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QUrl>

namespace q7 {

namespace {

QUrl fileURL(const std::filesystem::path& file) { return QUrl::fromLocalFile(QString::fromStdString(file.string())); }

void askFileManager(const std::filesystem::path& file, std::function<void(bool shown)> answered) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        answered(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{fileURL(file).toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [answered = std::move(answered)](QDBusPendingCallWatcher* finished) {
                         answered(!QDBusPendingReply<>(*finished).isError());
                         finished->deleteLater();
                     });
}

bool openFolderOnDesktop(const std::filesystem::path& folder) { return QDesktopServices::openUrl(fileURL(folder)); }

} // namespace

FileManagerServices FileManagerServices::desktop() { return {askFileManager, openFolderOnDesktop}; }

void showInFileManager(const std::filesystem::path& file, RevealFailure failed, const FileManagerServices& services) {
    services.showItem(file, [file, failed = std::move(failed), openFolder = services.openFolder](bool shown) {
        if (shown || openFolder(file.parent_path())) {
            return;
        }
        failed("Could not show \u201c" + file.filename().string() +
               "\u201d: no file manager or folder opener is available.");
    });
}

} // namespace q7
