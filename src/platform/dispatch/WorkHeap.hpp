#pragma once

#include "platform/dispatch/DispatchWorkToken.hpp"
#include "platform/dispatch/MonotonicClock.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace q7::detail {

// Queued work ordered by deadline, then by submission, so that work with the
// same deadline runs first in, first out. Not thread-safe: each queue guards
// its heap with its own mutex.
class WorkHeap final {
public:
    struct Entry {
        MonotonicInstant deadline;
        std::uint64_t sequence = 0;
        std::function<void()> work;                    // work submitted with async
        std::shared_ptr<CancellableWork> cancellable;  // work submitted with asyncAfter

        // The work to run now, or nothing when it was cancelled.
        std::function<void()> start();
    };

    void push(MonotonicInstant deadline, std::function<void()> work);
    void push(MonotonicInstant deadline, std::shared_ptr<CancellableWork> cancellable);

    bool hasDue(MonotonicInstant now) const;
    // The earliest deadline of work that is not cancelled; cancelled work at
    // the front is dropped on the way.
    std::optional<MonotonicInstant> nextDeadline();
    Entry popFirst();
    std::vector<Entry> takeAll();

private:
    void push(Entry entry);

    std::vector<Entry> entries_;
    std::uint64_t nextSequence_ = 0;
};

} // namespace q7::detail
