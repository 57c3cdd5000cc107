#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace q7 {

// A point on a monotonic time line that does not advance while the computer
// sleeps. Only differences between instants of one clock mean anything.
using MonotonicInstant = std::chrono::steady_clock::time_point;

// instant + delay, held at the largest instant instead of overflowing.
MonotonicInstant saturatingAdd(MonotonicInstant instant, std::chrono::nanoseconds delay) noexcept;

// The time source of queues and timers. Injected everywhere, so that tests of
// timed behaviour move time by hand instead of sleeping.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;

    virtual MonotonicInstant now() const = 0;

    // Blocks on condition, whose mutex lock holds, until it is notified or this
    // clock reaches deadline. May return early; callers check again.
    virtual void waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                           MonotonicInstant deadline) const = 0;

    // Registers a function that is called, on the thread that moves the time,
    // whenever this clock's time is moved by hand; a waiter uses it to notify
    // its condition. Once removeAdvanceObserver has returned, the function is
    // never called again. The system clock never moves by hand.
    virtual std::uint64_t addAdvanceObserver(std::function<void()> observer) = 0;
    virtual void removeAdvanceObserver(std::uint64_t id) = 0;

    // The process's steady clock.
    static std::shared_ptr<MonotonicClock> system();
};

// A clock whose time stands still until a test moves it.
class ManualClock final : public MonotonicClock {
public:
    explicit ManualClock(MonotonicInstant start = MonotonicInstant{}) : now_(start.time_since_epoch().count()) {}

    MonotonicInstant now() const override;
    void waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                   MonotonicInstant deadline) const override;
    std::uint64_t addAdvanceObserver(std::function<void()> observer) override;
    void removeAdvanceObserver(std::uint64_t id) override;

    // Moves the time forward; a negative delay or an earlier instant leaves it.
    void advance(std::chrono::nanoseconds delay);
    void advanceTo(MonotonicInstant instant);

private:
    void notifyObservers();

    std::atomic<MonotonicInstant::rep> now_;
    std::mutex observersMutex_; // held while observers run, so that removal waits for them
    std::map<std::uint64_t, std::function<void()>> observers_;
    std::uint64_t nextObserverID_ = 1;
};

} // namespace q7
