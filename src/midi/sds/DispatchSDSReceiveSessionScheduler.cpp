/*
 * Implements receive-session timers as delayed work on one dispatch queue. Each work token is
 * wrapped in a timer token that cancels the work when the token is cancelled or destroyed.
 */
#include "midi/sds/SDSReceiveSessionScheduling.hpp"

#include "platform/ApplicationIdentifier.hpp"
#include "platform/dispatch/DispatchInterval.hpp"
#include "platform/dispatch/SerialQueue.hpp"

namespace q7 {
namespace {

class DispatchSDSReceiveSessionTimerToken final : public SDSReceiveSessionTimerToken {
public:
    explicit DispatchSDSReceiveSessionTimerToken(DispatchWorkToken workItem) : workItem_(std::move(workItem)) {}
    DispatchSDSReceiveSessionTimerToken(const DispatchSDSReceiveSessionTimerToken&) = delete;
    DispatchSDSReceiveSessionTimerToken& operator=(const DispatchSDSReceiveSessionTimerToken&) = delete;
    ~DispatchSDSReceiveSessionTimerToken() override { workItem_.cancel(); }

    void cancel() override { workItem_.cancel(); }

private:
    DispatchWorkToken workItem_;
};

} // namespace

// Without a given queue, the scheduler makes its own SerialQueue labelled by applicationScoped
// with the suffix ".sds.receive-session-timers".
DispatchSDSReceiveSessionScheduler::DispatchSDSReceiveSessionScheduler()
    : DispatchSDSReceiveSessionScheduler(
          std::make_shared<SerialQueue>(applicationScoped(".sds.receive-session-timers"))) {}

DispatchSDSReceiveSessionScheduler::DispatchSDSReceiveSessionScheduler(std::shared_ptr<DispatchQueue> queue)
    : queue_(std::move(queue)) {}

std::shared_ptr<SDSReceiveSessionTimerToken> DispatchSDSReceiveSessionScheduler::schedule(double delaySeconds,
                                                                                         std::function<void()> action) {
    // Unlike the monotonic scheduler, this one takes the delay as a double number of seconds,
    // converted by dispatchIntervalFromSeconds. The action runs on this scheduler's queue, not on
    // a queue the caller picks.
    return std::make_shared<DispatchSDSReceiveSessionTimerToken>(
        queue_->asyncAfter(dispatchIntervalFromSeconds(delaySeconds), std::move(action)));
}

} // namespace q7
