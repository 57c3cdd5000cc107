#pragma once

#include <QLocalServer>
#include <QObject>

#include <filesystem>
#include <optional>
#include <vector>

namespace q7 {

// One Q7Desk per user: the first start listens on a local socket; a later
// start hands its files to it there and ends, so that two models never
// share the MIDI ports.
class InstanceHandoff final : public QObject {
    Q_OBJECT

public:
    // serverName: the socket's absolute path (InstanceSocketLocation), or a
    // name in Qt's temporary folder.
    explicit InstanceHandoff(QString serverName, QObject* parent = nullptr);

    // Gives files to the instance listening on the name; false when none
    // answers within timeoutMilliseconds.
    bool handToRunningInstance(const std::vector<std::filesystem::path>& files, int timeoutMilliseconds = 2000);
    // Listens for later starts, taking over a name left by an instance that
    // ended without closing it (nobody answers there). False when another
    // start listens on the name (it began after this one looked: hand the
    // files to it), or when the name cannot be had. Waits for a start that
    // is looking and listening at the same moment.
    bool listen();

Q_SIGNALS:
    // A later start asked for the window, with its files in its order (maybe none).
    void filesReceived(const std::vector<std::filesystem::path>& files);

private:
    void acceptConnection();
    // Whether someone answers on the name; nullopt when that cannot be told.
    std::optional<bool> answered() const;
    // The lock that one start at a time holds while it looks and listens.
    std::filesystem::path turnLockFile() const;

    QString serverName_;
    QLocalServer server_;
};

} // namespace q7
