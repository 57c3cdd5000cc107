/*
 * Runs a queue only when its creating thread calls the run operations. Any thread may submit to
 * the shared heap under mutex_. Each submission then calls the wake handler outside the lock, and
 * records the call in wakeCalls_. setWakeHandler uses those records to wait until calls of a
 * replaced handler have ended. runOne starts one due entry outside the lock. The other run
 * operations loop over it, and the virtual-time ones move a ManualClock to the next deadline when
 * nothing is due.
 */
#include "platform/dispatch/MainQueue.hpp"

#include "platform/dispatch/DispatchInterval.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace q7 {

MainQueue::MainQueue(std::string label, std::shared_ptr<MonotonicClock> clock)
    : DispatchQueue(std::move(label), std::move(clock)), owner_(std::this_thread::get_id()) {}

void MainQueue::async(Work work) {
    {
        const std::lock_guard lock(mutex_);
        heap_.push(clock()->now(), std::move(work));
    }
    // Called after the lock is released. mutex_ is not recursive, so a handler that submits would
    // otherwise deadlock.
    submitted();
}

DispatchWorkToken MainQueue::asyncAfter(std::chrono::nanoseconds delay, Work work) {
    auto cancellable = std::make_shared<detail::CancellableWork>(std::move(work));
    {
        const std::lock_guard lock(mutex_);
        // A negative delay becomes zero first, and saturatingAdd keeps a huge delay from wrapping
        // to an early deadline.
        heap_.push(saturatingAdd(clock()->now(), nonnegativeDispatchInterval(delay)), cancellable);
    }
    submitted();
    // The token shares the entry with the heap, so a later cancel() still stops it before runOne
    // starts it.
    return DispatchWorkToken(std::move(cancellable));
}

bool MainQueue::isCurrent() const {
    return std::this_thread::get_id() == owner_;
}

void MainQueue::setWakeHandler(std::function<void()> handler) {
    // Declared before the lock, so the old handler is destroyed after the lock is released and its
    // captures' destructors run without mutex_.
    std::function<void()> replaced;
    std::unique_lock lock(mutex_);
    replaced = std::exchange(wakeHandler_, std::move(handler));
    // Calls still carrying a smaller number run an older handler, and those are what is waited for
    // below.
    const std::uint64_t number = ++wakeHandlerNumber_;
    const std::thread::id self = std::this_thread::get_id();
    const auto isReplacing = [&](std::thread::id thread) {
        return std::find(replacingThreads_.begin(), replacingThreads_.end(), thread) != replacingThreads_.end();
    };
    // A call of an older handler on this thread is the caller itself: waiting
    // for it would never end. Nor would waiting for another call that, from
    // inside, waits here for the caller's call in turn.
    const bool insideWakeCall =
        std::any_of(wakeCalls_.begin(), wakeCalls_.end(), [&](const WakeCall& call) { return call.thread == self; });
    if (insideWakeCall) {
        // Lets another thread that is replacing from inside its own wake call skip waiting for
        // this one. The notify wakes such a thread if it is already waiting.
        replacingThreads_.push_back(self);
        wakeCallEnded_.notify_all();
    }
    // Waits for each call of an older handler on another thread. When this thread is itself inside
    // a wake call, it skips calls on threads that are also replacing from inside theirs.
    wakeCallEnded_.wait(lock, [&] {
        return std::none_of(wakeCalls_.begin(), wakeCalls_.end(), [&](const WakeCall& call) {
            return call.handlerNumber < number && call.thread != self &&
                   !(insideWakeCall && isReplacing(call.thread));
        });
    });
    if (insideWakeCall) {
        replacingThreads_.erase(std::find(replacingThreads_.begin(), replacingThreads_.end(), self));
    }
}

void MainQueue::submitted() {
    std::function<void()> handler;
    std::uint64_t number = 0;
    {
        const std::lock_guard lock(mutex_);
        if (!wakeHandler_) {
            return;
        }
        // A copy is called, so setWakeHandler can swap wakeHandler_ during the call. The record
        // pushed below makes setWakeHandler wait for this call.
        handler = wakeHandler_;
        number = wakeHandlerNumber_;
        wakeCalls_.push_back({.handlerNumber = number, .thread = std::this_thread::get_id()});
    }
    // The copy goes before the call counts as ended: what it holds belongs
    // to whoever replaces the handler.
    try {
        handler();
    } catch (...) {
        handler = nullptr;
        endWakeCall(number);
        // The record is removed before rethrowing, so a setWakeHandler waiting for this call is
        // released.
        throw;
    }
    handler = nullptr;
    endWakeCall(number);
}

void MainQueue::endWakeCall(std::uint64_t handlerNumber) {
    {
        const std::lock_guard lock(mutex_);
        const std::thread::id self = std::this_thread::get_id();
        // Erases one record only. A handler that submits again records a second call with the same
        // number and thread, and each end removes one.
        const auto found = std::find_if(wakeCalls_.begin(), wakeCalls_.end(), [&](const WakeCall& call) {
            return call.handlerNumber == handlerNumber && call.thread == self;
        });
        if (found != wakeCalls_.end()) {
            wakeCalls_.erase(found);
        }
    }
    wakeCallEnded_.notify_all();
}

std::optional<MonotonicInstant> MainQueue::nextDeadline() {
    const std::lock_guard lock(mutex_);
    return heap_.nextDeadline();
}

bool MainQueue::runOne() {
    requireOwnerThread();
    detail::WorkHeap::Entry entry;
    {
        const std::lock_guard lock(mutex_);
        if (!heap_.hasDue(clock()->now())) {
            return false;
        }
        // Popped under the lock but started after releasing it, so the work may submit to this
        // queue again.
        entry = heap_.popFirst();
    }
    // start() gives nothing for cancelled work. Such an entry is still taken, so true is returned
    // and runUntilIdle counts it.
    if (const std::function<void()> work = entry.start()) {
        work();
    }
    return true;
}

std::size_t MainQueue::runUntilIdle() {
    std::size_t count = 0;
    while (runOne()) {
        ++count;
    }
    return count;
}

bool MainQueue::runUntil(const std::function<bool()>& condition) {
    // Checked before each piece, so a condition that already holds returns true without running
    // anything.
    while (!condition()) {
        if (!runOne()) {
            return false;
        }
    }
    return true;
}

bool MainQueue::runUntil(ManualClock& clock, MonotonicInstant deadline, const std::function<bool()>& condition) {
    MainQueue* const queues[] = {this};
    return runQueuesUntil(clock, queues, deadline, condition);
}

void MainQueue::requireOwnerThread() const {
    if (!isCurrent()) {
        throw std::logic_error("MainQueue " + label() + " is run by a thread that did not create it");
    }
}

bool runQueuesUntil(ManualClock& clock, std::span<MainQueue* const> queues, MonotonicInstant deadline,
                    const std::function<bool()>& condition) {
    for (MainQueue* const queue : queues) {
        // Moving one clock can only make work due on queues that read that same clock.
        if (queue->clock().get() != &clock) {
            throw std::logic_error("MainQueue " + queue->label() + " runs on another clock");
        }
    }
    // An empty condition never holds, so the loop goes on to deadline.
    const auto holds = [&] { return condition && condition(); };
    for (;;) {
        if (holds()) {
            return true;
        }
        bool ran = false;
        // One piece per queue per round, so a queue with much due work does not keep the others
        // from their turn.
        for (MainQueue* const queue : queues) {
            if (queue->runOne()) {
                ran = true;
                if (holds()) {
                    return true;
                }
            }
        }
        if (ran) {
            continue;
        }
        std::optional<MonotonicInstant> next;
        for (MainQueue* const queue : queues) {
            const std::optional<MonotonicInstant> queueNext = queue->nextDeadline();
            if (queueNext && (!next || *queueNext < *next)) {
                next = queueNext;
            }
        }
        // With deadline 10 s and entries at 3 s and 20 s, the clock moves to 3 s and that work
        // runs. The 20 s entry lies past the limit, so the clock stops at 10 s.
        if (next && *next <= deadline) {
            clock.advanceTo(*next);
            continue;
        }
        clock.advanceTo(deadline);
        return condition ? condition() : true;
    }
}

} // namespace q7
