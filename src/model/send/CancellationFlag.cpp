#include "model/send/CancellationFlag.hpp"

namespace q7 {

void CancellationFlag::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

bool CancellationFlag::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

} // namespace q7
