#include "ui/InstanceHandoff.hpp"

#include <QDataStream>
#include <QLocalSocket>

namespace q7 {

namespace {

// A handed-over list is a handful of paths; more than this is not a start's.
constexpr qint64 maximumMessageBytes = 16 * 1024 * 1024;

} // namespace

InstanceHandoff::InstanceHandoff(QString serverName, QObject* parent)
    : QObject(parent), serverName_(std::move(serverName)) {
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

bool InstanceHandoff::listen() {
    if (server_.listen(serverName_)) {
        return true;
    }
    // Nobody answered on the name (the caller tried first): a stale socket.
    QLocalServer::removeServer(serverName_);
    return server_.listen(serverName_);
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
