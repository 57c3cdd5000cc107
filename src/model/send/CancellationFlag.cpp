#include "model/send/CancellationFlag.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace q7 {

namespace {

// Longer waits are as good as endless and must not overflow the instant.
constexpr double longestWaitSeconds = 1.0e9;

} // namespace

CancellationFlag::CancellationFlag(std::shared_ptr<MonotonicClock> clock) : clock_(std::move(clock)) {}

void CancellationFlag::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

bool CancellationFlag::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool CancellationFlag::wait(double seconds) const {
    if (!(seconds > 0)) {
        return isCancelled();
    }
    const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::min(seconds, longestWaitSeconds)));
    // A clock moved by hand wakes the waiter; the lock makes sure the wake-up
    // cannot fall between the waiter's check and its wait.
    const std::uint64_t observer = clock_->addAdvanceObserver([this] {
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
    });
    bool cancelled = false;
    {
        std::unique_lock lock(mutex_);
        const MonotonicInstant deadline = saturatingAdd(clock_->now(), delay);
        // The clock may wake the wait early, or for no reason: check again.
        while (!cancelled_ && clock_->now() < deadline) {
            clock_->waitUntil(changed_, lock, deadline);
        }
        cancelled = cancelled_;
    }
    clock_->removeAdvanceObserver(observer);
    return cancelled;
}

} // namespace q7
