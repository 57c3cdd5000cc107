#include "platform/dispatch/DispatchQueue.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>

namespace q7 {
namespace {

struct SyncState {
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    std::exception_ptr error;
};

// Ends the caller's wait when the submitted work is destroyed, whether it ran
// or was dropped by a stopped queue.
class DoneSignal final {
public:
    explicit DoneSignal(std::shared_ptr<SyncState> state) : state_(std::move(state)) {}
    DoneSignal(const DoneSignal&) = delete;
    DoneSignal& operator=(const DoneSignal&) = delete;
    ~DoneSignal() {
        {
            const std::lock_guard lock(state_->mutex);
            state_->done = true;
        }
        state_->condition.notify_all();
    }

    SyncState& state() const { return *state_; }

private:
    std::shared_ptr<SyncState> state_;
};

} // namespace

void DispatchQueue::sync(const Work& work) {
    if (isCurrent()) {
        work();
        return;
    }
    const auto state = std::make_shared<SyncState>();
    {
        auto signal = std::make_shared<DoneSignal>(state);
        async([signal = std::move(signal), &work] {
            try {
                work();
            } catch (...) {
                signal->state().error = std::current_exception();
            }
        });
    }
    std::exception_ptr error;
    {
        std::unique_lock lock(state->mutex);
        state->condition.wait(lock, [&] { return state->done; });
        // Taken out under the lock, so the queue's thread, which may drop the
        // last reference to the state, never releases the exception that this
        // thread is about to throw.
        error = std::move(state->error);
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace q7
