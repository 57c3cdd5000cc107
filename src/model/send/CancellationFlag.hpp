#pragma once

#include "platform/dispatch/MonotonicClock.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace q7 {

// The cancellation flag of one send session: set once by Stop, read by the
// work of the session on any queue. Timed waits on it end early when it is
// set; they measure time on the given clock.
class CancellationFlag final {
public:
    explicit CancellationFlag(std::shared_ptr<MonotonicClock> clock = MonotonicClock::system());

    void cancel();
    bool isCancelled() const;
    // Waits until seconds have passed on the clock or the flag is set,
    // whichever comes first, and returns whether it is set. Zero or fewer
    // seconds only read the flag.
    bool wait(double seconds) const;

private:
    const std::shared_ptr<MonotonicClock> clock_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool cancelled_ = false;
};

} // namespace q7
