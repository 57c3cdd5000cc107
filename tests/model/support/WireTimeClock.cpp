#include "model/support/WireTimeClock.hpp"

#include <algorithm>
#include <vector>

namespace q7::testing {

namespace {

// Forgets the thread in every clock it waited on when it ends, so that a
// queue's finished thread does not count as busy for ever.
struct WaitingThread {
    std::vector<std::weak_ptr<WireTimeClock::Waiters>> clocks;

    ~WaitingThread() {
        for (const auto& weak : clocks) {
            if (const auto waiters = weak.lock()) {
                {
                    const std::lock_guard lock(waiters->mutex);
                    waiters->parkedSince.erase(std::this_thread::get_id());
                }
                waiters->changed.notify_all();
            }
        }
    }
};

thread_local WaitingThread waitingThread;

void markParked(const std::shared_ptr<WireTimeClock::Waiters>& waiters, std::optional<MonotonicInstant> since) {
    {
        const std::lock_guard lock(waiters->mutex);
        const auto [entry, added] = waiters->parkedSince.insert_or_assign(std::this_thread::get_id(), since);
        if (added) {
            waitingThread.clocks.push_back(waiters);
        }
    }
    waiters->changed.notify_all();
}

} // namespace

WireTimeClock::WireTimeClock(std::shared_ptr<ManualClock> base, std::function<void()> settle,
                             std::chrono::nanoseconds step)
    : base_(std::move(base)), settle_(std::move(settle)), step_(step) {}

void WireTimeClock::waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                              MonotonicInstant deadline) const {
    if (std::this_thread::get_id() != testThread_) {
        // The waiter holds its lock until the wait releases it, and a move of
        // the clock notifies it under that lock: a move after this mark
        // always wakes the waiter, which then marks itself again.
        markParked(waiters_, base_->now());
        base_->waitUntil(condition, lock, deadline);
        markParked(waiters_, std::nullopt);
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

bool WireTimeClock::othersAtRest() const {
    const MonotonicInstant now = base_->now();
    return std::ranges::all_of(waiters_->parkedSince, [&](const auto& entry) { return entry.second == now; });
}

bool WireTimeClock::waitForOthersAtRest(std::chrono::milliseconds limit) const {
    std::unique_lock lock(waiters_->mutex);
    return waiters_->changed.wait_for(lock, limit, [&] { return othersAtRest(); });
}

} // namespace q7::testing
