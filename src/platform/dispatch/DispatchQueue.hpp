#pragma once

#include "platform/dispatch/DispatchWorkToken.hpp"
#include "platform/dispatch/MonotonicClock.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace q7 {

// A serial queue of work: one piece of work at a time, in deadline order, and
// in submission order among work with the same deadline. Held by shared_ptr;
// any thread may submit. Work submitted asynchronously must not throw: nobody
// is there to catch it.
class DispatchQueue {
public:
    using Work = std::function<void()>;

    virtual ~DispatchQueue() = default;
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const noexcept { return label_; }
    const std::shared_ptr<MonotonicClock>& clock() const noexcept { return clock_; }

    // Runs work after the work already due.
    virtual void async(Work work) = 0;
    // Runs work once delay has passed on the queue's clock; a delay of zero or
    // less runs it as soon as the queue is free.
    virtual DispatchWorkToken asyncAfter(std::chrono::nanoseconds delay, Work work) = 0;
    // True on the thread that runs this queue's work.
    virtual bool isCurrent() const = 0;

    // Runs work on the queue and waits until it has run; runs it at once when
    // called on the queue itself, so that it cannot wait for itself. An
    // exception thrown by work reaches the caller. A queue that has stopped
    // drops the work, and sync returns without running it.
    void sync(const Work& work);

protected:
    DispatchQueue(std::string label, std::shared_ptr<MonotonicClock> clock)
        : label_(std::move(label)), clock_(std::move(clock)) {}

private:
    std::string label_;
    std::shared_ptr<MonotonicClock> clock_;
};

// Work that holds object weakly and does nothing once it is gone, for work that
// an object submits to its own queue: function(object&).
template <typename T, typename F>
DispatchQueue::Work weakly(const std::shared_ptr<T>& object, F function) {
    return [weak = std::weak_ptr<T>(object), function = std::move(function)]() mutable {
        if (const std::shared_ptr<T> strong = weak.lock()) {
            function(*strong);
        }
    };
}

} // namespace q7
