#include "model/receive/ExactSumSets.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace q7 {

namespace {

constexpr std::uint32_t unreachable = std::numeric_limits<std::uint32_t>::max();

} // namespace

ExactSumSets::ExactSumSets(std::size_t largestSum)
    : largestSum_(largestSum), reachable_(largestSum / 64 + 1, 0), itemsToReach_(largestSum + 1, unreachable) {
    reachable_[0] = 1;
    itemsToReach_[0] = 0;
}

bool ExactSumSets::reachable(std::size_t sum, std::size_t bound) const noexcept {
    return sum <= largestSum_ && itemsToReach_[sum] <= bound;
}

// Adds length to every sum reachable so far; a sum reached for the first
// time records that it needs the items up to this one.
void ExactSumSets::add(std::size_t length) {
    lengths_.push_back(length);
    if (length > largestSum_) {
        return;
    }
    const auto count = static_cast<std::uint32_t>(lengths_.size());
    const std::size_t wordShift = length / 64;
    const std::size_t bitShift = length % 64;
    const std::size_t topBits = (largestSum_ + 1) % 64;
    for (std::size_t word = reachable_.size(); word-- > wordShift;) {
        std::uint64_t shifted = reachable_[word - wordShift] << bitShift;
        if (bitShift != 0 && word > wordShift) {
            shifted |= reachable_[word - wordShift - 1] >> (64 - bitShift);
        }
        if (word + 1 == reachable_.size() && topBits != 0) {
            shifted &= (std::uint64_t{1} << topBits) - 1;
        }
        std::uint64_t fresh = shifted & ~reachable_[word];
        reachable_[word] |= fresh;
        while (fresh != 0) {
            const std::size_t sum = word * 64 + static_cast<std::size_t>(std::countr_zero(fresh));
            itemsToReach_[sum] = count;
            longestReachable_ = std::max(longestReachable_, sum);
            fresh &= fresh - 1;
        }
    }
}

// Walks from bound towards the first item, trying to take the nearest item
// first. An item is taken only when the rest can still be made of earlier
// items, and passed over only when the whole rest can, so every walk ends in
// a set of exactly the sum.
bool ExactSumSets::forEachSet(std::size_t bound, std::size_t sum, std::vector<std::size_t>& chosen, const Visit& visit,
                              std::int64_t& steps) const {
    if (sum == 0) {
        return visit(chosen);
    }
    if (!reachable(sum, bound)) {
        return false;
    }
    const std::size_t depth = chosen.size();
    // Items below `bound` may make `remaining`; `taken` once the item just
    // below it was tried.
    struct Frame {
        std::size_t bound;
        std::size_t remaining;
        bool taken;
    };
    std::vector<Frame> frames{{bound, sum, false}};
    while (!frames.empty()) {
        if (--steps < 0) {
            chosen.resize(depth);
            return false;
        }
        Frame& frame = frames.back();
        const std::size_t at = frame.bound - 1;
        if (!frame.taken) {
            frame.taken = true;
            const std::size_t length = lengths_[at];
            if (length <= frame.remaining && reachable(frame.remaining - length, at)) {
                chosen.push_back(at);
                if (length < frame.remaining) {
                    frames.push_back({at, frame.remaining - length, false});
                    continue;
                }
                if (visit(chosen)) {
                    return true;
                }
                chosen.pop_back();
            }
            continue;
        }
        if (reachable(frame.remaining, at)) {
            frame = {at, frame.remaining, false};
            continue;
        }
        frames.pop_back();
        if (!frames.empty()) {
            chosen.pop_back(); // the item this walk went on from
        }
    }
    return false;
}

} // namespace q7
