#pragma once

#include "platform/files/FileLock.hpp"

#include <QLocalServer>
#include <QObject>

#include <chrono>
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
    // How long listen() waits for another start to finish looking and
    // listening. No window is open yet then, and a start descheduled on a
    // busy computer may hold the turn for a while: a start that gave up
    // sooner would open a second window.
    static constexpr FileLockPatience::Duration turnWaitLimit = std::chrono::seconds(5);

    // serverName: the socket's absolute path (InstanceSocketLocation), or a
    // name in Qt's temporary folder. turnPatience: how listen() waits for
    // its turn; tests give it their own clock.
    explicit InstanceHandoff(QString serverName, FileLockPatience turnPatience = {.limit = turnWaitLimit},
                             QObject* parent = nullptr);

    // Gives files to the instance listening on the name; false when none
    // answers within timeoutMilliseconds.
    bool handToRunningInstance(const std::vector<std::filesystem::path>& files, int timeoutMilliseconds = 2000);
    // Listens for later starts, taking over a name left by an instance that
    // ended without closing it (nobody answers there). False when another
    // start listens on the name (it began after this one looked: hand the
    // files to it), or when the name cannot be had. Waits for a start that
    // is looking and listening at the same moment, for at most the turn
    // patience's limit; false, with the name left alone, when the wait ends.
    bool listen();
    // Stops answering later starts: from now on they find nobody, listen
    // themselves and open a window of their own. Nothing when not listening.
    void stopListening();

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
    FileLockPatience turnPatience_;
    QLocalServer server_;
};

} // namespace q7
