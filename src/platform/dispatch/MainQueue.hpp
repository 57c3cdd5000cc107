#pragma once

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/WorkHeap.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace q7 {

// A queue without a thread of its own: its work runs when the thread that
// created it asks, inside the application's event loop or by hand in a test.
// The run operations belong to that thread; any thread may submit.
class MainQueue final : public DispatchQueue {
public:
    explicit MainQueue(std::string label, std::shared_ptr<MonotonicClock> clock = MonotonicClock::system());

    void async(Work work) override;
    DispatchWorkToken asyncAfter(std::chrono::nanoseconds delay, Work work) override;
    // True on the thread that created the queue.
    bool isCurrent() const override;

    // Called after every submission, on the submitting thread and with no lock
    // held, so that an event loop can schedule a run. Returns once no call of
    // the handler it replaces runs on another thread, so that what the old
    // handler refers to may go.
    //
    // A handler may replace itself. Such a call does not wait for itself, nor
    // for calls on other threads that are replacing the handler from inside
    // their own call at the same time: those would wait for each other for
    // good. Each of them still waits for every other call; so what the
    // replaced handler refers to may go only once all calls that replaced it
    // have returned from it.
    void setWakeHandler(std::function<void()> handler);
    // The deadline of the earliest work that is not cancelled.
    std::optional<MonotonicInstant> nextDeadline();

    // Runs the earliest due piece of work; false when none is due.
    bool runOne();
    // Runs due work, including work it submits, until none is due; returns how
    // many pieces of work were taken. The clock is not moved.
    std::size_t runUntilIdle();
    // Runs due work until condition holds; false when no due work is left and
    // it still does not hold. The clock is not moved.
    bool runUntil(const std::function<bool()>& condition);
    // Virtual time: runs due work and moves clock (which must be this queue's)
    // to each next deadline up to deadline, stopping early once condition
    // holds. Returns whether condition holds; without one, runs up to deadline
    // and returns true.
    bool runUntil(ManualClock& clock, MonotonicInstant deadline, const std::function<bool()>& condition = {});

private:
    void submitted();
    void endWakeCall(std::uint64_t handlerNumber);
    void requireOwnerThread() const;

    const std::thread::id owner_;
    std::mutex mutex_;
    detail::WorkHeap heap_;
    std::function<void()> wakeHandler_;
    // Each handler set gets the next number; a call in flight keeps the
    // number of the handler it runs and the thread it runs on.
    struct WakeCall {
        std::uint64_t handlerNumber;
        std::thread::id thread;
    };
    std::uint64_t wakeHandlerNumber_ = 0;
    std::vector<WakeCall> wakeCalls_;
    // Threads waiting in setWakeHandler from inside a wake call of their own.
    std::vector<std::thread::id> replacingThreads_;
    // Signalled when a call ends or a thread starts waiting to replace.
    std::condition_variable wakeCallEnded_;
};

// Virtual time over several manual queues that share clock: in each round every
// queue runs one piece of due work, in the order given; when none is due the
// clock moves to the earliest deadline of all of them, up to deadline.
// Returns like MainQueue::runUntil.
bool runQueuesUntil(ManualClock& clock, std::span<MainQueue* const> queues, MonotonicInstant deadline,
                    const std::function<bool()>& condition = {});

} // namespace q7
