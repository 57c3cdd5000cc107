#pragma once

#include "platform/dispatch/DispatchQueue.hpp"

#include <memory>
#include <mutex>
#include <thread>

namespace q7 {

// A queue with one thread of its own that runs its work in deadline order.
// Delayed work waits on the injected clock, so no timer needs a thread.
class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label, std::shared_ptr<MonotonicClock> clock = MonotonicClock::system());
    // Stops the queue. Destroyed on its own thread (its last owner went away
    // inside its own work), it lets the thread finish by itself instead.
    ~SerialQueue() override;

    void async(Work work) override;
    DispatchWorkToken asyncAfter(std::chrono::nanoseconds delay, Work work) override;
    bool isCurrent() const override;

    // Runs the work that is due (work submitted with async before the call
    // and while it drains), discards delayed work that is not yet due, and
    // ends the thread; later submissions are dropped. Waits for the thread to
    // end unless called on it: a queue never joins its own thread.
    void stop();

private:
    struct State;

    std::shared_ptr<State> state_;
    std::mutex threadMutex_;
    std::thread thread_;
};

} // namespace q7
