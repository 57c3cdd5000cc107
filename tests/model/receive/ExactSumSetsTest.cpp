/*
 * Checks ExactSumSets, which is filled with item lengths through add and then walked by
 * forEachSet. The walk hands each set of item numbers below a bound whose lengths total a given
 * sum to a callback, after whatever chosen already holds. It ends early once the callback returns
 * true. The first test compares every set found with a table, and the second checks the order of
 * the walk and its early stop.
 */
#include "model/receive/ExactSumSets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace q7::testing {
namespace {

// Every set of the items below bound with the sum, each once, and no other.
TEST(ExactSumSets, FindsEverySetOfTheSumAndNoOther) {
    struct Case {
        std::vector<std::size_t> lengths;
        std::size_t bound;
        std::size_t sum;
        std::set<std::vector<std::size_t>> expected; // item numbers, descending
    };
    // In the {4, 4, 4} case every pair totals 8, so all three pairs come back; a sum of 0 yields
    // exactly one set, the empty one.
    const Case cases[] = {
        {{1, 2, 3, 4}, 4, 5, {{3, 0}, {2, 1}}},
        {{1, 2, 3, 4}, 3, 5, {{2, 1}}},
        {{4, 4, 4}, 3, 8, {{2, 1}, {2, 0}, {1, 0}}},
        {{5, 7}, 2, 6, {}},
        {{2, 2, 3}, 3, 0, {{}}},
        {{9}, 1, 9, {{0}}},
    };
    for (const Case& c : cases) {
        ExactSumSets sets(16);
        for (const std::size_t length : c.lengths) {
            sets.add(length);
        }
        std::vector<std::vector<std::size_t>> found;
        std::vector<std::size_t> chosen;
        std::int64_t steps = 1000;
        EXPECT_FALSE(sets.forEachSet(c.bound, c.sum, chosen,
                                     [&](const std::vector<std::size_t>& set) {
                                         found.push_back(set);
                                         return false;
                                     },
                                     steps));
        EXPECT_TRUE(chosen.empty());
        EXPECT_EQ(std::set(found.begin(), found.end()), c.expected);
        // A repeated set would vanish when found is turned into a std::set above, so only this
        // size comparison catches it.
        EXPECT_EQ(found.size(), c.expected.size()) << "each set once";
    }
}

// The nearest items are taken first, and the walk stops at the set taken.
TEST(ExactSumSets, TriesTheNearestItemsFirstAndStopsWhenASetIsTaken) {
    ExactSumSets sets(100);
    for (const std::size_t length : std::vector<std::size_t>{3, 3, 3, 3}) {
        sets.add(length);
    }
    std::vector<std::vector<std::size_t>> found;
    std::vector<std::size_t> chosen{99};
    std::int64_t steps = 1000;
    EXPECT_TRUE(sets.forEachSet(4, 6, chosen,
                                [&](const std::vector<std::size_t>& set) {
                                    found.push_back(set);
                                    return found.size() == 2;
                                },
                                steps));
    EXPECT_EQ(found, (std::vector<std::vector<std::size_t>>{{99, 3, 2}, {99, 3, 1}}));
    EXPECT_EQ(sets.longestReachable(), 12u);
}

} // namespace
} // namespace q7::testing
