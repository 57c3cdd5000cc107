/*
 * Tracks how much of a raw SysEx item has gone out. beginMessage records one message's size and
 * start time, completeActiveMessage adds that message to the finished total, and completedBytes
 * adds an estimate from the time elapsed at bytesPerSecond. A mutex guards all of this state,
 * since the send queue writes it while another thread reads.
 */
#include "model/send/RawSysExProgressClock.hpp"

#include <algorithm>
#include <cmath>

namespace q7 {

RawSysExProgressClock::RawSysExProgressClock(std::int64_t totalBytes, double bytesPerSecond)
    : totalBytes_(totalBytes), bytesPerSecond_(bytesPerSecond) {}

void RawSysExProgressClock::beginMessage(std::int64_t byteCount, double startedAt) {
    std::lock_guard guard(lock_);
    const std::int64_t missing = std::max<std::int64_t>(totalBytes_ - completedBytesStorage_, 0);
    // The count is held between 1 and what is still missing; when nothing is missing it becomes 0.
    activeMessage_ = ActiveMessage{std::min(missing, std::max<std::int64_t>(byteCount, 1)), startedAt};
}

void RawSysExProgressClock::completeActiveMessage() {
    std::lock_guard guard(lock_);
    if (activeMessage_) {
        completedBytesStorage_ = std::min(totalBytes_, completedBytesStorage_ + activeMessage_->byteCount);
        activeMessage_.reset();
    }
}

std::int64_t RawSysExProgressClock::completedBytes(double t) const {
    std::lock_guard guard(lock_);
    if (!activeMessage_) {
        return completedBytesStorage_;
    }
    const double elapsed = std::max(t - activeMessage_->startedAt, 0.0);
    // The estimate stops one byte short, so the message on the wire never looks finished; a
    // 10-byte message at 3125 bytes per second shows 9 after one second.
    const double limit = static_cast<double>(std::max<std::int64_t>(activeMessage_->byteCount - 1, 0));
    // Bounded as a double first: a long stall or a time that is not a number
    // must not reach the conversion to an integer.
    double sent = std::floor(elapsed * bytesPerSecond_);
    sent = sent > 0 ? std::min(sent, limit) : 0.0;
    return std::min(completedBytesStorage_ + static_cast<std::int64_t>(sent), totalBytes_);
}

} // namespace q7
