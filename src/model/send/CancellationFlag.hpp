#pragma once

#include <condition_variable>
#include <mutex>

namespace q7 {

// The cancellation flag of one send session: set once by Stop, read by the
// work of the session on any queue.
class CancellationFlag final {
public:
    void cancel();
    bool isCancelled() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool cancelled_ = false;
};

} // namespace q7
