/*
 * Checks ManualClock, the saturatingAdd helper and the conversions that turn seconds, attoseconds,
 * nanoseconds or doubles into non-negative nanosecond intervals. Each group pins down the edges:
 * backward moves, saturation at the ends of the time line, negative or NaN input and overflow past
 * the int64 nanosecond range.
 */
#include "platform/dispatch/DispatchInterval.hpp"
#include "platform/dispatch/MonotonicClock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace q7 {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

MonotonicInstant at(std::chrono::nanoseconds offset) {
    return MonotonicInstant{} + offset;
}

TEST(ManualClock, MovesOnlyForwardAndOnlyByHand) {
    ManualClock clock(at(5s));
    EXPECT_EQ(clock.now(), at(5s));
    clock.advance(2s);
    EXPECT_EQ(clock.now(), at(7s));
    // Neither a negative advance nor a target earlier than now moves the clock, so it stays at 7s.
    clock.advance(-1s);
    clock.advanceTo(at(6s));
    EXPECT_EQ(clock.now(), at(7s));
    clock.advanceTo(at(9s));
    EXPECT_EQ(clock.now(), at(9s));
    // 9s plus the largest nanosecond count overflows int64, so the clock stops at
    // MonotonicInstant::max.
    clock.advance(std::chrono::nanoseconds(largest));
    EXPECT_EQ(clock.now(), MonotonicInstant::max());
}

TEST(ManualClock, TellsObserversOfEachMoveUntilRemoved) {
    ManualClock clock;
    int calls = 0;
    // The observer fires once per real move. The returned id is the handle that removes it.
    const std::uint64_t id = clock.addAdvanceObserver([&] { ++calls; });
    clock.advance(1s);
    clock.advanceTo(at(1s)); // no move, no call
    clock.advanceTo(at(3s));
    EXPECT_EQ(calls, 2);
    clock.removeAdvanceObserver(id);
    clock.advance(1s);
    EXPECT_EQ(calls, 2);
}

TEST(SaturatingAdd, HoldsAtTheEndsOfTheTimeLine) {
    EXPECT_EQ(saturatingAdd(at(1s), 2s), at(3s));
    EXPECT_EQ(saturatingAdd(at(1s), std::chrono::nanoseconds(largest)), MonotonicInstant::max());
    EXPECT_EQ(saturatingAdd(MonotonicInstant::min(), -1ns), MonotonicInstant::min());
}

TEST(DispatchInterval, SecondsAndAttosecondsBecomeWholeNonNegativeNanoseconds) {
    struct Case {
        std::int64_t seconds;
        std::int64_t attoseconds;
        std::int64_t nanoseconds;
    };
    // The result is seconds times 1e9 plus attoseconds divided by 1e9, truncated and then clamped.
    // For example, -1 s + 999,999,999,999,999,999 as is one attosecond below zero and gives 0, and
    // 9,223,372,036 s + 0.999999999999999999 s exceeds 9,223,372,036,854,775,807 ns and clamps to
    // largest.
    const Case cases[] = {
        {0, 0, 0},
        {0, -1, 0},
        {-1, 999'999'999'999'999'999, 0},
        {0, 1, 0},                              // one attosecond drops below a nanosecond
        {0, 500'000'000'000'000'000, 500'000'000}, // half a second
        {5, 0, 5'000'000'000},
        {1, -500'000'000'000'000'000, 500'000'000},
        {1, -5'000'000'000'000'000'000, 0},     // a negative total never comes out
        {9'223'372'036, 0, 9'223'372'036'000'000'000},
        {9'223'372'036, 999'999'999'999'999'999, largest},
        {9'223'372'037, 0, largest},
        {largest, 0, largest},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nonnegativeDispatchInterval(c.seconds, c.attoseconds).count(), c.nanoseconds)
            << c.seconds << " s + " << c.attoseconds << " as";
    }
    EXPECT_EQ(nonnegativeDispatchInterval(-3ns), 0ns);
    EXPECT_EQ(nonnegativeDispatchInterval(3ns), 3ns);
}

TEST(DispatchInterval, DoubleSecondsAreRangeCheckedBeforeConversion) {
    struct Case {
        double seconds;
        std::int64_t nanoseconds;
    };
    // The range check runs before conversion because converting an out-of-range double to an
    // integer is undefined in C++. Here NaN and negatives give 0, while infinity and 1e300 give
    // largest.
    const Case cases[] = {
        {0.5, 500'000'000},
        {0.0, 0},
        {-2.0, 0},
        {std::nan(""), 0},
        {-INFINITY, 0},
        {INFINITY, largest},
        {1e300, largest},
        {9'223'372'036.0, 9'223'372'036'000'000'000},
        {9'223'372'037.0, largest},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dispatchIntervalFromSeconds(c.seconds).count(), c.nanoseconds) << c.seconds;
    }
}

} // namespace
} // namespace q7
