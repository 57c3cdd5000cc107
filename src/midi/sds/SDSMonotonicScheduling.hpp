#pragma once

#include "platform/dispatch/DispatchQueue.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace q7 {

// A one-shot timer armed by an SDSMonotonicScheduling service.
class SDSMonotonicTimer {
public:
    virtual ~SDSMonotonicTimer() = default;
    // Stops a timer whose handler has not started: once this returns, the
    // handler cannot start. A second call, or a call after the handler ran,
    // does nothing. Any thread may call it.
    virtual void cancel() = 0;
};

// The timer service of the sender drivers: protocol deadlines as one-shot
// timers whose handlers run on the driver's own queue.
class SDSMonotonicScheduling {
public:
    virtual ~SDSMonotonicScheduling() = default;
    // Arms a timer that runs handler once on queue after delay (zero or less:
    // as soon as the queue is free), measured on a monotonic clock. Never fails.
    virtual std::shared_ptr<SDSMonotonicTimer> schedule(std::chrono::nanoseconds delay,
                                                        const std::shared_ptr<DispatchQueue>& queue,
                                                        std::function<void()> handler) = 0;
};

// The default service: each timer is delayed work on the given queue, so
// timers need no thread of their own. Releasing the last reference to a timer
// cancels it.
class DispatchMonotonicScheduler final : public SDSMonotonicScheduling {
public:
    std::shared_ptr<SDSMonotonicTimer> schedule(std::chrono::nanoseconds delay,
                                                const std::shared_ptr<DispatchQueue>& queue,
                                                std::function<void()> handler) override;
};

} // namespace q7
