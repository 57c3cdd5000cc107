#pragma once

#include "platform/dispatch/DispatchQueue.hpp"

#include <functional>
#include <memory>

namespace q7 {

// A one-shot timer armed by an SDSReceiveSessionScheduling service.
class SDSReceiveSessionTimerToken {
public:
    virtual ~SDSReceiveSessionTimerToken() = default;
    // Stops the action if it has not started: once this returns, it cannot
    // start. A second call, or a call after the action ran, does nothing.
    virtual void cancel() = 0;
};

// The timer service of the SDS receive session.
class SDSReceiveSessionScheduling {
public:
    virtual ~SDSReceiveSessionScheduling() = default;
    // Runs action once, on a queue of the scheduler's choosing, after delay
    // seconds; the action is kept until it runs or is cancelled.
    virtual std::shared_ptr<SDSReceiveSessionTimerToken> schedule(double delaySeconds, std::function<void()> action) = 0;
};

// The default service: one serial queue per scheduler, on which every timer is
// delayed work. Releasing the last reference to a token cancels its timer.
class DispatchSDSReceiveSessionScheduler final : public SDSReceiveSessionScheduling {
public:
    // A serial queue labelled with the application identifier followed by
    // ".sds.receive-session-timers".
    DispatchSDSReceiveSessionScheduler();
    // Timers on the given queue instead, such as a manual queue in tests.
    explicit DispatchSDSReceiveSessionScheduler(std::shared_ptr<DispatchQueue> queue);

    // A delay that is not a number, zero or negative runs as soon as the
    // queue is free.
    std::shared_ptr<SDSReceiveSessionTimerToken> schedule(double delaySeconds, std::function<void()> action) override;

    const std::shared_ptr<DispatchQueue>& queue() const noexcept { return queue_; }

private:
    std::shared_ptr<DispatchQueue> queue_;
};

} // namespace q7
