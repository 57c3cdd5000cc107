#include "platform/dispatch/SerialQueue.hpp"

#include "platform/ApplicationIdentifier.hpp"
#include "platform/dispatch/DispatchInterval.hpp"
#include "platform/dispatch/WorkHeap.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>

namespace q7 {

struct SerialQueue::State {
    explicit State(std::shared_ptr<MonotonicClock> queueClock) : clock(std::move(queueClock)) {}

    // Adds work under the lock unless the thread has finished; then the
    // caller destroys the work, outside the lock.
    template <typename Push>
    bool submit(Push push) {
        {
            const std::lock_guard lock(mutex);
            if (finished) {
                return false;
            }
            push(clock->now());
        }
        wake.notify_one();
        return true;
    }

    void run();

    const std::shared_ptr<MonotonicClock> clock;
    std::mutex mutex;
    std::condition_variable wake;
    detail::WorkHeap heap;
    bool stopping = false;
    bool finished = false;
    std::uint64_t observerID = 0;
};

namespace {

thread_local const void* currentQueueState = nullptr;

// Threads are named after the queue's label without the application prefix;
// the system keeps 15 bytes.
void nameCurrentThread(const std::string& label) {
    std::string name = label;
    if (name.starts_with(applicationIdentifier)) {
        name.erase(0, applicationIdentifier.size() + 1);
    }
    name.resize(std::min<std::size_t>(name.size(), 15));
    pthread_setname_np(pthread_self(), name.c_str());
}

} // namespace

void SerialQueue::State::run() {
    currentQueueState = this;
    std::unique_lock lock(mutex);
    for (;;) {
        if (heap.hasDue(clock->now())) {
            {
                detail::WorkHeap::Entry entry = heap.popFirst();
                lock.unlock();
                if (const std::function<void()> work = entry.start()) {
                    work();
                }
            } // the work and its captures are destroyed before the lock is taken again
            lock.lock();
            continue;
        }
        if (stopping) {
            break;
        }
        clock->waitUntil(wake, lock, heap.nextDeadline().value_or(MonotonicInstant::max()));
    }
    finished = true;
    std::vector<detail::WorkHeap::Entry> discarded = heap.takeAll();
    lock.unlock();
}

SerialQueue::SerialQueue(std::string label, std::shared_ptr<MonotonicClock> clock)
    : DispatchQueue(std::move(label), clock), state_(std::make_shared<State>(std::move(clock))) {
    State* const state = state_.get();
    state->observerID = state->clock->addAdvanceObserver([state] {
        { const std::lock_guard lock(state->mutex); }
        state->wake.notify_all();
    });
    thread_ = std::thread([state = state_, name = this->label()] {
        nameCurrentThread(name);
        state->run();
    });
}

SerialQueue::~SerialQueue() {
    stop();
    // Only left joinable when destroyed on its own thread; the thread keeps
    // the state alive until it ends.
    if (thread_.joinable()) {
        thread_.detach();
    }
}

void SerialQueue::async(Work work) {
    state_->submit([&](MonotonicInstant now) { state_->heap.push(now, std::move(work)); });
}

DispatchWorkToken SerialQueue::asyncAfter(std::chrono::nanoseconds delay, Work work) {
    auto cancellable = std::make_shared<detail::CancellableWork>(std::move(work));
    const bool submitted = state_->submit([&](MonotonicInstant now) {
        state_->heap.push(saturatingAdd(now, nonnegativeDispatchInterval(delay)), cancellable);
    });
    if (!submitted) {
        cancellable->cancel();
    }
    return DispatchWorkToken(std::move(cancellable));
}

bool SerialQueue::isCurrent() const {
    return currentQueueState == state_.get();
}

void SerialQueue::stop() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_one();
    state_->clock->removeAdvanceObserver(state_->observerID);
    if (isCurrent()) {
        return; // the thread ends by itself once this work returns
    }
    const std::lock_guard threadLock(threadMutex_);
    if (thread_.joinable()) {
        thread_.join();
    }
}

} // namespace q7
