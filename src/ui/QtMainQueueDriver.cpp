#include "ui/QtMainQueueDriver.hpp"

#include <QMetaObject>

#include <algorithm>
#include <chrono>

namespace q7 {

QtMainQueueDriver::QtMainQueueDriver(std::shared_ptr<MainQueue> queue, QObject* parent)
    : QObject(parent), queue_(std::move(queue)) {
    deadlineTimer_.setSingleShot(true);
    connect(&deadlineTimer_, &QTimer::timeout, this, &QtMainQueueDriver::runDueWork);
    // The wake handler runs on the submitting thread: it only posts to the
    // loop. Qt drops posted calls whose receiver is gone, and the driver
    // lives as long as the application's loop.
    queue_->setWakeHandler(
        [this] { QMetaObject::invokeMethod(this, [this] { runDueWork(); }, Qt::QueuedConnection); });
}

QtMainQueueDriver::~QtMainQueueDriver() { queue_->setWakeHandler({}); }

void QtMainQueueDriver::runDueWork() {
    queue_->runUntilIdle();
    const auto next = queue_->nextDeadline();
    if (!next) {
        deadlineTimer_.stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - queue_->clock()->now());
    deadlineTimer_.start(static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 24 * 3600 * 1000)));
}

} // namespace q7
