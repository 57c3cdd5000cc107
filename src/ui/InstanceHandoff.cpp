#include "ui/InstanceHandoff.hpp"

#include "platform/files/FileError.hpp"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLocalSocket>

namespace q7 {

namespace {

// A handed-over list is a handful of paths; more than this is not a start's.
constexpr qint64 maximumMessageBytes = 16 * 1024 * 1024;
// A listener answers a local connection at once; a socket that neither
// answers nor refuses within this time is not taken for a stale one.
constexpr int probeTimeoutMilliseconds = 1000;

} // namespace

InstanceHandoff::InstanceHandoff(QString serverName, FileLockPatience turnPatience, QObject* parent)
    : QObject(parent), serverName_(std::move(serverName)), turnPatience_(std::move(turnPatience)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &InstanceHandoff::acceptConnection);
}

bool InstanceHandoff::handToRunningInstance(const std::vector<std::filesystem::path>& files,
                                            int timeoutMilliseconds) {
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(timeoutMilliseconds)) {
        return false;
    }
    // Paths travel as the system's bytes: a name in no encoding still opens.
    QList<QByteArray> paths;
    for (const auto& file : files) {
        paths << QByteArray::fromStdString(file.native());
    }
    QByteArray message;
    QDataStream stream(&message, QIODevice::WriteOnly);
    stream << paths;
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMilliseconds)) {
        return false;
    }
    socket.disconnectFromServer();
    return socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(timeoutMilliseconds);
}

// Qt puts its socket in place of whatever has the name, so listening never
// fails because another start listens there: each start first looks whether
// someone answers on the name, and listens only when nobody does (the socket
// is missing, or left over from an instance that ended without closing it).
// One start at a time looks and listens, under a lock, so that none puts its
// socket in place of one another start has just begun to listen on.
bool InstanceHandoff::listen() {
    try {
        const FileLock turn = FileLock::acquire(turnLockFile(), turnPatience_);
        if (const std::optional<bool> answer = answered(); !answer || *answer) {
            return false; // someone listens there, or it cannot be told
        }
        QLocalServer::removeServer(serverName_);
        return server_.listen(serverName_);
    } catch (const FileError&) {
        return false; // without the lock, no socket is replaced
    }
}

// Closing removes the name. It is done in the turn, so that a start that
// found the socket refusing just before it was removed cannot have begun to
// listen on a new one there, which the removal would take away. Without the
// turn it is closed all the same: a socket that answers a start nobody will
// ever read is worse.
void InstanceHandoff::stopListening() {
    if (!server_.isListening()) {
        return; // the name, if someone has it, is theirs
    }
    try {
        const FileLock turn = FileLock::acquire(turnLockFile(), turnPatience_);
        server_.close();
    } catch (const FileError&) {
        server_.close();
    }
}

std::optional<bool> InstanceHandoff::answered() const {
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (socket.waitForConnected(probeTimeoutMilliseconds)) {
        socket.abort();
        return true;
    }
    switch (socket.error()) {
    case QLocalSocket::ConnectionRefusedError: // a socket file nobody listens on
    case QLocalSocket::ServerNotFoundError:    // gone in the meantime
        return false;
    default:
        return std::nullopt;
    }
}

// Beside the socket; a name that is no path lies in Qt's temporary folder, as
// the socket of that name does.
std::filesystem::path InstanceHandoff::turnLockFile() const {
    const QString socket = serverName_.startsWith('/') ? serverName_ : QDir::tempPath() + '/' + serverName_;
    return QFile::encodeName(socket + ".lock").toStdString();
}

// The whole message arrives before the sender disconnects.
void InstanceHandoff::acceptConnection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [socket] {
            if (socket->bytesAvailable() > maximumMessageBytes) {
                socket->abort();
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            QDataStream stream(socket->readAll());
            QList<QByteArray> paths;
            stream >> paths;
            if (stream.status() != QDataStream::Ok) {
                return;
            }
            std::vector<std::filesystem::path> files;
            for (const QByteArray& path : paths) {
                files.emplace_back(path.toStdString());
            }
            Q_EMIT filesReceived(files);
        });
    }
}

} // namespace q7
