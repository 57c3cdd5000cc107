#pragma once

#include "platform/dispatch/MainQueue.hpp"

#include <QObject>
#include <QTimer>

#include <memory>

namespace q7 {

// Runs the model's main queue inside Qt's event loop: work posted from any
// thread wakes the loop, and delayed work runs when a timer reaches its deadline.
class QtMainQueueDriver final : public QObject {
    Q_OBJECT

public:
    explicit QtMainQueueDriver(std::shared_ptr<MainQueue> queue, QObject* parent = nullptr);
    ~QtMainQueueDriver() override;

private:
    void runDueWork();

    std::shared_ptr<MainQueue> queue_;
    QTimer deadlineTimer_;
};

} // namespace q7
