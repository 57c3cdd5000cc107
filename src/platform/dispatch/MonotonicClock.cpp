/*
 * Supplies the process steady clock, a test clock moved only by hand, and overflow-safe instant
 * arithmetic. A waiter blocks through waitUntil and registers an advance observer. ManualClock
 * runs its observers after each forward move, so blocked waiters recheck their deadlines. The
 * system clock's time moves by itself, so it drops observers.
 */
#include "platform/dispatch/MonotonicClock.hpp"

namespace q7 {
namespace {

class SystemMonotonicClock final : public MonotonicClock {
public:
    MonotonicInstant now() const override { return std::chrono::steady_clock::now(); }

    void waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                   MonotonicInstant deadline) const override {
        // max means there is no deadline, so a plain wait is used instead of wait_until with that
        // extreme time point.
        if (deadline == MonotonicInstant::max()) {
            condition.wait(lock);
        } else {
            condition.wait_until(lock, deadline);
        }
    }

    // Returns 0 and drops the observer, since this clock is never moved by hand.
    std::uint64_t addAdvanceObserver(std::function<void()>) override { return 0; }
    void removeAdvanceObserver(std::uint64_t) override {}
};

} // namespace

MonotonicInstant saturatingAdd(MonotonicInstant instant, std::chrono::nanoseconds delay) noexcept {
    using Rep = MonotonicInstant::rep;
    const Rep base = instant.time_since_epoch().count();
    const Rep step = std::chrono::duration_cast<MonotonicInstant::duration>(delay).count();
    Rep sum = 0;
    if (__builtin_add_overflow(base, step, &sum)) {
        // On overflow the sign of step picks the end: a huge positive delay gives max and a huge
        // negative one gives min.
        return step > 0 ? MonotonicInstant::max() : MonotonicInstant::min();
    }
    return MonotonicInstant(MonotonicInstant::duration(sum));
}

std::shared_ptr<MonotonicClock> MonotonicClock::system() {
    // A function-local static, so every caller shares one clock, created on first use.
    static const std::shared_ptr<MonotonicClock> clock = std::make_shared<SystemMonotonicClock>();
    return clock;
}

MonotonicInstant ManualClock::now() const {
    return MonotonicInstant(MonotonicInstant::duration(now_.load(std::memory_order_acquire)));
}

void ManualClock::waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                            MonotonicInstant) const {
    // Only advance() moves this clock, and it notifies the observers.
    condition.wait(lock);
}

std::uint64_t ManualClock::addAdvanceObserver(std::function<void()> observer) {
    const std::lock_guard lock(observersMutex_);
    const std::uint64_t id = nextObserverID_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void ManualClock::removeAdvanceObserver(std::uint64_t id) {
    std::function<void()> removed;
    {
        const std::lock_guard lock(observersMutex_);
        const auto found = observers_.find(id);
        if (found == observers_.end()) {
            return;
        }
        // Moved out so the observer is destroyed after the lock is dropped. Taking observersMutex_
        // also waits for a running notifyObservers to finish.
        removed = std::move(found->second);
        observers_.erase(found);
    }
}

void ManualClock::advance(std::chrono::nanoseconds delay) {
    if (delay <= std::chrono::nanoseconds::zero()) {
        return;
    }
    MonotonicInstant::rep current = now_.load(std::memory_order_acquire);
    MonotonicInstant::rep target = 0;
    do {
        // Recomputed from the freshly loaded value after each failed exchange, so concurrent
        // advances add up instead of one overwriting the other.
        target = saturatingAdd(MonotonicInstant(MonotonicInstant::duration(current)), delay).time_since_epoch().count();
    } while (!now_.compare_exchange_weak(current, target, std::memory_order_acq_rel));
    notifyObservers();
}

void ManualClock::advanceTo(MonotonicInstant instant) {
    const MonotonicInstant::rep target = instant.time_since_epoch().count();
    MonotonicInstant::rep current = now_.load(std::memory_order_acquire);
    // Retries only while the stored time is still earlier than target. If another thread already
    // moved it past target, nothing changes.
    while (current < target && !now_.compare_exchange_weak(current, target, std::memory_order_acq_rel)) {
    }
    // After a successful exchange current still holds the old, smaller value, so observers are
    // notified only when this call moved the time.
    if (current < target) {
        notifyObservers();
    }
}

void ManualClock::notifyObservers() {
    const std::lock_guard lock(observersMutex_);
    for (const auto& [id, observer] : observers_) {
        // Runs under observersMutex_, so an observer that adds or removes observers of this clock
        // would deadlock.
        observer();
    }
}

} // namespace q7
