#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace q7 {

namespace detail {

// Work that can be cancelled until it starts. The queue takes the work out
// under the lock when it starts it, so a cancel() that has returned is never
// followed by a start, and a start is never followed by a cancel that
// destroys the work while it runs.
class CancellableWork final {
public:
    explicit CancellableWork(std::function<void()> work) : work_(std::move(work)) {}

    // The work, or nothing when it was cancelled; afterwards cancel() does nothing.
    std::function<void()> start();
    // True when this call kept the work from running.
    bool cancel();
    bool isCancelled() const;

private:
    mutable std::mutex mutex_;
    std::function<void()> work_;
    bool cancelled_ = false;
    bool started_ = false;
};

} // namespace detail

// Handle of work submitted with asyncAfter. Copies refer to the same work.
// Dropping a token leaves the work scheduled.
class DispatchWorkToken final {
public:
    DispatchWorkToken() = default;
    explicit DispatchWorkToken(std::shared_ptr<detail::CancellableWork> work) : work_(std::move(work)) {}

    // Stops the work if it has not started and releases it; once this returns
    // the work cannot start. A second call, or a call after the work started,
    // does nothing. Any thread may call it. True when this call kept the work
    // from running.
    bool cancel() const;
    bool isCancelled() const;

private:
    std::shared_ptr<detail::CancellableWork> work_;
};

} // namespace q7
