/*
 * Gives the default monotonic scheduler its timers by wrapping each piece of delayed queue work in
 * a timer object; both cancel and the destructor cancel that work.
 */
#include "midi/sds/SDSMonotonicScheduling.hpp"

#include "platform/dispatch/DispatchInterval.hpp"

namespace q7 {
namespace {

class DispatchMonotonicTimer final : public SDSMonotonicTimer {
public:
    explicit DispatchMonotonicTimer(DispatchWorkToken work) : work_(std::move(work)) {}
    DispatchMonotonicTimer(const DispatchMonotonicTimer&) = delete;
    DispatchMonotonicTimer& operator=(const DispatchMonotonicTimer&) = delete;
    ~DispatchMonotonicTimer() override { work_.cancel(); }

    void cancel() override { work_.cancel(); }

private:
    DispatchWorkToken work_;
};

} // namespace

std::shared_ptr<SDSMonotonicTimer> DispatchMonotonicScheduler::schedule(std::chrono::nanoseconds delay,
                                                                        const std::shared_ptr<DispatchQueue>& queue,
                                                                        std::function<void()> handler) {
    // The delay goes through nonnegativeDispatchInterval before asyncAfter, and the returned work
    // token is moved into the timer, which alone holds it.
    return std::make_shared<DispatchMonotonicTimer>(
        queue->asyncAfter(nonnegativeDispatchInterval(delay), std::move(handler)));
}

} // namespace q7
