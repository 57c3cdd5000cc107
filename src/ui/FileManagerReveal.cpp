#include "ui/FileManagerReveal.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QUrl>

namespace q7 {

namespace {

// The path's own bytes, percent-encoded: a name in no encoding and a name
// with spaces reach the file manager as the file they name. (Decoding the
// bytes to text first would turn bytes that are not UTF-8 into U+FFFD.)
std::string encodedFileURL(const std::filesystem::path& file) {
    return "file://" + QByteArray::fromStdString(file.native()).toPercentEncoding("/").toStdString();
}

void callShowItems(const std::string& fileURL, std::function<void(bool shown)> answered) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        answered(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QString::fromStdString(fileURL)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [answered = std::move(answered)](QDBusPendingCallWatcher* finished) {
                         answered(!QDBusPendingReply<>(*finished).isError());
                         finished->deleteLater();
                     });
}

// The opener is handed the URL as encoded; Qt passes that form on.
bool openURLOnDesktop(const std::string& folderURL) {
    return QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(folderURL), QUrl::StrictMode));
}

} // namespace

FileManagerServices FileManagerServices::desktop() { return desktop({callShowItems, openURLOnDesktop}); }

FileManagerServices FileManagerServices::desktop(DesktopCalls calls) {
    return {
        [showItems = calls.showItems](const std::filesystem::path& file, std::function<void(bool shown)> answered) {
            showItems(encodedFileURL(file), std::move(answered));
        },
        [openURL = calls.openURL](const std::filesystem::path& folder) { return openURL(encodedFileURL(folder)); },
    };
}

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
