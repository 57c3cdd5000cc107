/*
 * Keeps queued work in a vector arranged as a binary heap with std::push_heap and std::pop_heap,
 * so the front always holds the smallest (deadline, sequence) pair. Each push stamps a rising
 * sequence number, so work with equal deadlines comes out in the order it went in. Cancelled work
 * stays in the heap until nextDeadline finds it at the front or start returns nothing for it.
 */
#include "platform/dispatch/WorkHeap.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

namespace q7::detail {
namespace {

// Heap order for std::push_heap: the entry that runs first sits at the front.
bool runsLater(const WorkHeap::Entry& a, const WorkHeap::Entry& b) {
    // The standard heap keeps its greatest element first, so comparing with > puts the earliest
    // entry at the front: deadline 5 with sequence 2 runs later than deadline 5 with sequence 1.
    return std::tie(a.deadline, a.sequence) > std::tie(b.deadline, b.sequence);
}

} // namespace

std::function<void()> WorkHeap::Entry::start() {
    if (cancellable) {
        return cancellable->start();
    }
    // The exchange leaves work empty, so a second start on the same entry returns an empty
    // function.
    return std::exchange(work, nullptr);
}

void WorkHeap::push(MonotonicInstant deadline, std::function<void()> work) {
    push(Entry{deadline, 0, std::move(work), nullptr});
}

void WorkHeap::push(MonotonicInstant deadline, std::shared_ptr<CancellableWork> cancellable) {
    push(Entry{deadline, 0, nullptr, std::move(cancellable)});
}

void WorkHeap::push(Entry entry) {
    // The 0 passed by both public pushes is overwritten here, so only the heap sets the order.
    entry.sequence = nextSequence_++;
    entries_.push_back(std::move(entry));
    std::push_heap(entries_.begin(), entries_.end(), runsLater);
}

bool WorkHeap::hasDue(MonotonicInstant now) const {
    return !entries_.empty() && entries_.front().deadline <= now;
}

std::optional<MonotonicInstant> WorkHeap::nextDeadline() {
    while (!entries_.empty()) {
        const Entry& first = entries_.front();
        if (!first.cancellable || !first.cancellable->isCancelled()) {
            return first.deadline;
        }
        // popFirst restores the heap, so the loop checks the new front next.
        popFirst();
    }
    return std::nullopt;
}

WorkHeap::Entry WorkHeap::popFirst() {
    std::pop_heap(entries_.begin(), entries_.end(), runsLater);
    Entry entry = std::move(entries_.back());
    entries_.pop_back();
    return entry;
}

std::vector<WorkHeap::Entry> WorkHeap::takeAll() {
    // nextSequence_ keeps counting after this, so later pushes still sort after earlier ones.
    return std::exchange(entries_, {});
}

} // namespace q7::detail
