#pragma once

// The model's tests run on a manual clock, and the model calls the transport
// from its main thread, which is the test's own thread: a send there waits for
// the simulated wire, whose time only moves by hand. This clock is the test's
// manual clock, except that a wait on the test's thread lets virtual time
// pass: it moves the clock one step towards the wait's deadline and lets the
// simulated MIDI service run what has become due, so that the waiting send
// ends when it would on a wire of the output's speed. Waits on every other
// thread are the manual clock's own.
//
// It also knows which other threads wait on it and whether each is parked in
// a wait that began at the current instant. A test that moves time while one
// of them still works on what the last move woke would let virtual time run
// ahead of that thread (a send's bound measured from an instant the wire
// never saw): it moves time only when the others are at rest.

#include "platform/dispatch/MonotonicClock.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace q7::testing {

class WireTimeClock final : public MonotonicClock {
public:
    // settle runs, on the test's thread, after each step.
    WireTimeClock(std::shared_ptr<ManualClock> base, std::function<void()> settle,
                  std::chrono::nanoseconds step = std::chrono::microseconds(100));

    MonotonicInstant now() const override { return base_->now(); }
    void waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                   MonotonicInstant deadline) const override;
    std::uint64_t addAdvanceObserver(std::function<void()> observer) override {
        return base_->addAdvanceObserver(std::move(observer));
    }
    void removeAdvanceObserver(std::uint64_t id) override { base_->removeAdvanceObserver(id); }

    // Waits, up to limit of real time, until every other thread that has
    // waited on this clock and still runs is parked in a wait that began at
    // the current instant. False when one is still busy after limit.
    bool waitForOthersAtRest(std::chrono::milliseconds limit) const;

    // The threads that wait on a clock, each with the instant its current
    // wait began (none while it runs).
    struct Waiters {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::thread::id, std::optional<MonotonicInstant>> parkedSince;
    };

private:
    bool othersAtRest() const;

    const std::shared_ptr<ManualClock> base_;
    const std::function<void()> settle_;
    const std::chrono::nanoseconds step_;
    const std::thread::id testThread_ = std::this_thread::get_id();
    const std::shared_ptr<Waiters> waiters_ = std::make_shared<Waiters>();
};

} // namespace q7::testing
