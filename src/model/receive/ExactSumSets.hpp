#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace q7 {

// Items with lengths, numbered in the order they were added, and the sets of
// them whose lengths add up to a given sum. For every sum up to the largest,
// it keeps how many items, counted from the first, a set of that sum needs;
// so a walk through the items only ever goes towards sets of the sum asked
// for, and each set it finds costs at most a step per item.
class ExactSumSets final {
public:
    explicit ExactSumSets(std::size_t largestSum);

    std::size_t size() const noexcept { return lengths_.size(); }
    std::size_t length(std::size_t item) const noexcept { return lengths_[item]; }
    // The largest sum some items add up to.
    std::size_t longestReachable() const noexcept { return longestReachable_; }

    void add(std::size_t length);
    // Whether some of the items numbered below bound add up to sum.
    bool reachable(std::size_t sum, std::size_t bound) const noexcept;

    // Calls visit with each set of items below bound that adds up to sum,
    // appended to chosen (item numbers descending; nearest to bound first),
    // until visit returns true; true then. False when no set was taken, or
    // when steps ran out (each step lowers it by one).
    using Visit = std::function<bool(const std::vector<std::size_t>& chosen)>;
    bool forEachSet(std::size_t bound, std::size_t sum, std::vector<std::size_t>& chosen, const Visit& visit,
                    std::int64_t& steps) const;

private:
    std::size_t largestSum_;
    std::vector<std::size_t> lengths_;
    std::vector<std::uint64_t> reachable_;   // bit s: some items add up to s
    std::vector<std::uint32_t> itemsToReach_; // per sum; larger than any count while unreachable
    std::size_t longestReachable_ = 0;
};

} // namespace q7
