#include "platform/dispatch/DispatchWorkToken.hpp"

#include <utility>

namespace q7 {
namespace detail {

std::function<void()> CancellableWork::start() {
    const std::lock_guard lock(mutex_);
    if (cancelled_ || started_) {
        return {};
    }
    started_ = true;
    return std::exchange(work_, nullptr);
}

bool CancellableWork::cancel() {
    std::function<void()> released;
    {
        const std::lock_guard lock(mutex_);
        if (cancelled_ || started_) {
            return false;
        }
        cancelled_ = true;
        released = std::exchange(work_, nullptr);
    }
    // The work's captures are destroyed here, outside the lock: their
    // destructors may call back into whatever owns this work.
    return true;
}

bool CancellableWork::isCancelled() const {
    const std::lock_guard lock(mutex_);
    return cancelled_;
}

} // namespace detail

bool DispatchWorkToken::cancel() const {
    return work_ && work_->cancel();
}

bool DispatchWorkToken::isCancelled() const {
    return work_ && work_->isCancelled();
}

} // namespace q7
