/*
 * Wraps one platform SysEx send request and lets a sender block until the platform reports
 * completion or a deadline passes. The request's completion callback calls completed, which keeps
 * the first status under mutex_ and wakes any waiter. waitUntil waits on condition_ through the
 * clock and also registers a clock advance observer, so that advancing the clock wakes the wait
 * and the deadline is checked again.
 */
#include "midi/transport/LegacySysExSendOperation.hpp"

namespace q7 {

std::shared_ptr<LegacySysExSendOperation> LegacySysExSendOperation::make(MIDIEndpointRef destination,
                                                                         ByteSpan message, MonotonicInstant deadline) {
    auto operation = std::make_shared<LegacySysExSendOperation>(Passkey{});
    operation->request_ = std::make_shared<MIDISysExSendRequest>(
        destination, Bytes(message.begin(), message.end()),
        [weak = std::weak_ptr<LegacySysExSendOperation>(operation)](MIDIStatus status) {
            if (const auto strong = weak.lock()) {
                strong->completed(status);
            }
        },
        deadline);
    return operation;
}

void LegacySysExSendOperation::completed(MIDIStatus status) {
    {
        const std::lock_guard lock(mutex_);
        // Only the first status is kept; a repeated completion leaves it unchanged and wakes no
        // one.
        if (status_) {
            return;
        }
        status_ = status;
    }
    condition_.notify_all();
}

std::optional<MIDIStatus> LegacySysExSendOperation::waitUntil(MonotonicClock& clock, MonotonicInstant deadline) {
    const std::uint64_t observer = clock.addAdvanceObserver([this] {
        { const std::lock_guard lock(mutex_); }
        condition_.notify_all();
    });
    std::unique_lock lock(mutex_);
    // The loop re-tests both status and time after every wakeup, whether spurious, from completed
    // or from the observer.
    while (!status_ && clock.now() < deadline) {
        clock.waitUntil(condition_, lock, deadline);
    }
    const std::optional<MIDIStatus> status = status_;
    // The observer locks mutex_, so the lock is released before the observer is removed.
    lock.unlock();
    clock.removeAdvanceObserver(observer);
    return status;
}

} // namespace q7
