#include "model/support/WireTimeClock.hpp"

#include <algorithm>

namespace q7::testing {

WireTimeClock::WireTimeClock(std::shared_ptr<ManualClock> base, std::function<void()> settle,
                             std::chrono::nanoseconds step)
    : base_(std::move(base)), settle_(std::move(settle)), step_(step) {}

void WireTimeClock::waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                              MonotonicInstant deadline) const {
    if (std::this_thread::get_id() != testThread_) {
        base_->waitUntil(condition, lock, deadline);
        return;
    }
    const MonotonicInstant now = base_->now();
    if (deadline <= now) {
        return;
    }
    // The waiter's lock is released while time moves: the advance notifies
    // it, and the work that becomes due may need the same lock.
    lock.unlock();
    base_->advanceTo(std::min(deadline, saturatingAdd(now, step_)));
    settle_();
    lock.lock();
}

} // namespace q7::testing
