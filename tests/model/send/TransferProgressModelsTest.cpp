/*
 * Checks the send-progress models against worked figures. The wire estimate turns SysEx message
 * sizes and a Turbo speed into start and end times. The clock reports the bytes of the message on
 * the wire as time passes. The plan maps per-item units onto one overall byte count, and the
 * estimator turns byte samples into a smoothed rate and time left. Each test builds one model
 * directly and feeds it edge inputs such as empty lists, negative or NaN values and overflowing
 * totals.
 */
#include "model/send/RawSysExProgressClock.hpp"
#include "model/send/RawSysExWireEstimate.hpp"
#include "model/send/TransferProgressEstimator.hpp"
#include "model/send/TransferProgressPlan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace q7::testing {
namespace {

// Compares time lists element by element within 1e-12, since expected seconds such as 100 / 3125
// need not be exact in binary; the size check is fatal, so the loop never indexes past either
// list.
void expectTimes(const std::vector<double>& actual, const std::vector<double>& expected, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-12) << what << " " << i;
    }
}

TEST(RawSysExWireEstimate, ModelsMessagesOnTheWire) {
    struct Case {
        std::string name;
        std::vector<std::int64_t> counts;
        TurboSpeed speed;
        double delay;
        bool following;
        std::vector<std::int64_t> expectedCounts;
        std::vector<double> starts;
        std::vector<double> ends;
        std::vector<std::int64_t> preceding;
        double duration;
    };
    // First case worked through: at x1, 100 bytes take 100 / 3125 = 0.032 s, and the 0.01 delay
    // starts the second message at 0.042. Its 50 bytes end at 0.058, and because another item
    // follows, the delay is added once more for 0.068; with no following item the duration stops
    // at 0.058. The implied rates are 3,125 B/s for legacy, 6,250 for x2 (625 bytes in 0.1 s) and
    // 62,500 for x20.
    const Case cases[] = {
        {"100 + 50 bytes at 3,125 B/s, another item following", {100, 50}, TurboSpeed::x1, 0.01, true, {100, 50},
         {0, 0.042}, {0.032, 0.058}, {0, 100}, 0.068},
        {"the same as the last item", {100, 50}, TurboSpeed::x1, 0.01, false, {100, 50}, {0, 0.042}, {0.032, 0.058},
         {0, 100}, 0.058},
        {"nothing becomes one byte", {}, TurboSpeed::legacy, 0, false, {1}, {0}, {0.00032}, {0}, 0.00032},
        {"counts below 1 and a negative delay", {0, -5}, TurboSpeed::x20, -1, true, {1, 1}, {0, 1.0 / 62500},
         {1.0 / 62500, 2.0 / 62500}, {0, 1}, 2.0 / 62500},
        {"a delay that is not a number", {625}, TurboSpeed::x2, std::nan(""), true, {625}, {0}, {0.1}, {0}, 0.1},
    };
    // Negative and NaN delays both act as zero: in the fourth case the second message starts
    // exactly where the first ends, and in the fifth the duration is only the 0.1 s of bytes
    // although an item follows. Counts below one are raised to one byte each, and an empty list
    // becomes a single one-byte message.
    for (const Case& c : cases) {
        const RawSysExWireEstimate estimate(c.counts, c.speed, c.delay, c.following);
        EXPECT_EQ(estimate.messageByteCounts, c.expectedCounts) << c.name;
        std::int64_t total = 0;
        for (const auto count : c.expectedCounts) {
            total += count;
        }
        // The total is checked against the sum of the adjusted counts, so a zero or negative input
        // still contributes its one byte.
        EXPECT_EQ(estimate.totalBytes, total) << c.name;
        expectTimes(estimate.messageStartTimes, c.starts, c.name + " starts");
        expectTimes(estimate.messageEndTimes, c.ends, c.name + " ends");
        EXPECT_EQ(estimate.precedingMessageBytes, c.preceding) << c.name;
        EXPECT_NEAR(estimate.modeledDuration, c.duration, 1e-12) << c.name;
        EXPECT_GE(estimate.interMessageDelay, 0) << c.name;
    }
}

// A clock for a 1,000-byte total at 3,125 B/s reports nothing before a message begins. The active
// message counts bytes from its start time but stops one short of its size, at 999, until
// completeActiveMessage is called. Reading 0.1 s after the start gives 312 (312.5 truncated), and
// a NaN time gives 0.
TEST(RawSysExProgressClock, MessageOnTheWireNeverCountsAsFinished) {
    RawSysExProgressClock clock(1000, 3125);
    EXPECT_EQ(clock.completedBytes(5), 0);
    clock.beginMessage(1000, 10);
    struct Reading {
        double at;
        std::int64_t bytes;
    };
    for (const Reading r : {Reading{9, 0}, Reading{10, 0}, Reading{10.1, 312}, Reading{11, 999}, Reading{1e300, 999},
                            Reading{std::nan(""), 0}}) {
        EXPECT_EQ(clock.completedBytes(r.at), r.bytes) << r.at;
    }
    clock.completeActiveMessage();
    EXPECT_EQ(clock.completedBytes(11), 1000);
    clock.completeActiveMessage();
    EXPECT_EQ(clock.completedBytes(11), 1000) << "completing twice adds nothing";
}

// After the first 100 of 150 bytes are complete, a 500-byte message is treated as the 50 still
// missing. The in-flight reading therefore caps at 149, and completion lands exactly on 150.
TEST(RawSysExProgressClock, MessagesNeverPassTheTotal) {
    RawSysExProgressClock clock(150, 3125);
    clock.beginMessage(100, 0);
    clock.completeActiveMessage();
    clock.beginMessage(500, 1); // more than is missing: counts as the 50 left
    EXPECT_EQ(clock.completedBytes(100), 149);
    clock.completeActiveMessage();
    EXPECT_EQ(clock.completedBytes(100), 150);
}

// Random identifiers for two items, created once when the test program starts and shared by the
// plan tests below.
const UUID first = UUID::random();
const UUID second = UUID::random();

TEST(TransferProgressPlan, RefusesEmptyOrNonPositiveUnits) {
    using Specs = std::vector<TransferProgressPlan::ItemUnits>;
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    // Each refused list fails make: no items, an item with no units, a zero or negative unit, and
    // totals that would pass the largest int64 either across items or within one item.
    const Specs refused[] = {
        {},
        {{first, {}}},
        {{first, {100}}, {second, {0}}},
        {{first, {100, -1}}},
        {{first, {huge}}, {second, {1}}},
        {{first, {huge, 1}}},
    };
    for (const Specs& specs : refused) {
        EXPECT_FALSE(TransferProgressPlan::make(specs));
    }
    const auto plan = TransferProgressPlan::make(Specs{{first, {100}}, {second, {30, 20}}});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->totalWireBytes, 150);
    // The expected Item holds the identifier, its unit sizes, the bytes of all earlier items (100)
    // and its own total (50).
    EXPECT_EQ(plan->items[1], (TransferProgressPlan::Item{second, {30, 20}, 100, 50}));
}

TEST(TransferProgressPlan, SnapshotsClampToTheUnit) {
    const auto plan = TransferProgressPlan::make(
        std::vector<TransferProgressPlan::ItemUnits>{{first, {100}}, {second, {30, 20}}});
    ASSERT_TRUE(plan);
    struct Case {
        std::int64_t item, unit, done;
        std::optional<TransferProgressPlan::Snapshot> expected;
    };
    using S = TransferProgressPlan::Snapshot;
    // A Snapshot is the item fraction, the overall fraction and the overall bytes. For item 1,
    // unit 1 with 10 done, the 100 bytes of item 0 plus all 30 of unit 0 plus 10 give 140 overall
    // and 40 / 50 for the item. The done count is clamped into its unit, so 999 in unit 0 counts
    // as 30 and -5 in unit 1 counts as 0, both giving 130. An item or unit index outside the plan
    // gives no snapshot.
    const Case cases[] = {
        {0, 0, 50, S{0.5, 50.0 / 150, 50}},
        {1, 0, 15, S{15.0 / 50, 115.0 / 150, 115}},
        {1, 1, 10, S{40.0 / 50, 140.0 / 150, 140}},
        {1, 0, 999, S{30.0 / 50, 130.0 / 150, 130}},
        {1, 1, -5, S{30.0 / 50, 130.0 / 150, 130}},
        {2, 0, 0, std::nullopt},
        {-1, 0, 0, std::nullopt},
        {0, 1, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plan->snapshot(c.item, c.unit, c.done), c.expected) << c.item << "/" << c.unit << "/" << c.done;
    }
    // A completed item counts as the whole item plus every earlier item.
    EXPECT_EQ(plan->completedItemSnapshot(0), (S{1, 100.0 / 150, 100}));
    EXPECT_EQ(plan->completedItemSnapshot(1), (S{1, 1, 150}));
    EXPECT_FALSE(plan->completedItemSnapshot(2));
}

TEST(TransferProgressEstimator, NoRateUntilTheSamplesSpanTwoSeconds) {
    // Seeds a zero-byte sample at time 100, which later rates are measured from.
    auto estimator = TransferProgressEstimator::startingAt(100);
    EXPECT_EQ(estimator.update(1000, 100'000, 101), TransferProgressEstimate{});
    EXPECT_EQ(estimator.update(1050, 100'000, 101.05), TransferProgressEstimate{}) << "too soon after the last sample";
    // The sample at 101.05 was dropped, yet its bytes still raised the high-water mark.
    EXPECT_EQ(estimator.samples.size(), 2u);
    EXPECT_EQ(estimator.highestCompletedBytes, 1050);

    // The samples now span 100 to 102, so the rate is (3000 - 0) / 2 = 1500 B/s and the time left
    // is (100000 - 3000) / 1500.
    const auto estimate = estimator.update(3000, 100'000, 102);
    ASSERT_TRUE(estimate.bytesPerSecond);
    EXPECT_DOUBLE_EQ(*estimate.bytesPerSecond, 1500);
    EXPECT_DOUBLE_EQ(*estimate.secondsRemaining, 97'000.0 / 1500);

    // The raw window rate 7000 / 4 (from time 100 at 0 bytes to time 104) is blended as one tenth
    // new and nine tenths previous.
    const auto smoothed = estimator.update(7000, 100'000, 104);
    EXPECT_DOUBLE_EQ(*smoothed.bytesPerSecond, 0.1 * (7000.0 / 4) + 0.9 * 1500);
}

// A byte count lower than one already seen is ignored and yields no estimate. Reaching the total
// gives a rate at once, although only 0.55 s have passed, measured from the start as 1000 / 0.55,
// with nothing remaining.
TEST(TransferProgressEstimator, CompletionGivesARateAtOnceAndBytesNeverGoBack) {
    auto estimator = TransferProgressEstimator::startingAt(0);
    estimator.update(400, 1000, 0.5);
    const auto backwards = estimator.update(100, 1000, 0.3);
    EXPECT_EQ(estimator.highestCompletedBytes, 400);
    EXPECT_EQ(backwards, TransferProgressEstimate{});
    const auto done = estimator.update(1000, 1000, 0.55);
    ASSERT_TRUE(done.bytesPerSecond);
    EXPECT_DOUBLE_EQ(*done.bytesPerSecond, 1000 / 0.55);
    EXPECT_DOUBLE_EQ(*done.secondsRemaining, 0);
}

// With 1,000 bytes added each second, the oldest kept sample is at least 8 s behind the newest
// while the next one is not, so the window keeps one sample 8 s or more back and nothing older.
// Twenty seconds stuck at 10,000 bytes leave no progress inside the window, so the estimate is
// empty.
TEST(TransferProgressEstimator, WindowSlidesAndAStallClearsTheRate) {
    auto estimator = TransferProgressEstimator::startingAt(0);
    double t = 0;
    for (int second = 1; second <= 10; ++second) {
        t = second;
        estimator.update(1000.0 * second, 1e9, t);
    }
    EXPECT_GE(estimator.samples.back().time - estimator.samples.front().time, 8.0);
    EXPECT_LT(estimator.samples.back().time - estimator.samples[1].time, 8.0) << "older samples left the window";
    ASSERT_TRUE(estimator.currentBytesPerSecond);
    EXPECT_NEAR(*estimator.currentBytesPerSecond, 1000, 1e-9);

    TransferProgressEstimate stalled;
    for (int second = 11; second <= 30; ++second) {
        stalled = estimator.update(10'000, 1e9, second);
    }
    EXPECT_EQ(stalled, TransferProgressEstimate{}) << "no new bytes across the window: no rate, no time left";
}

TEST(TransferProgressEstimator, OddInputs) {
    // A default-constructed estimator takes its first sample from the first update, where a NaN
    // byte count becomes 0 at time 5. One second later the 50 bytes are capped at the raised total
    // of 1, which completes the transfer and gives 1 byte over 1 s at once.
    TransferProgressEstimator fresh;
    EXPECT_EQ(fresh.update(std::nan(""), 0, 5), TransferProgressEstimate{});
    EXPECT_EQ(fresh.samples.front(), (TransferProgressEstimator::Sample{5, 0}));
    // A total below 1 counts as 1, so one byte completes the transfer.
    const auto estimate = fresh.update(50, 0, 6);
    EXPECT_EQ(fresh.highestCompletedBytes, 1);
    ASSERT_TRUE(estimate.bytesPerSecond);
    EXPECT_DOUBLE_EQ(*estimate.bytesPerSecond, 1);
}

} // namespace
} // namespace q7::testing
