/*
 * Checks how the worker drains published descriptors into batches: where a batch must end, reading
 * across the ring's end, how the batch sequence wraps, and how pending deliveries are counted. The
 * death tests edit a published descriptor through the handle before draining, so the worker meets
 * a broken invariant and must stop the process.
 */
#include "ingress/ManualIngress.hpp"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using testing_support::ManualIngress;
using testing_support::repeated;

// 200 + 100 = 300 would exceed the 256-byte delivery buffer, so the first batch stops at 200 bytes
// and the second holds 100 + 56 = 156.
TEST(Q7MIDIIngressWorker, ABatchEndsBeforeADescriptorThatWouldOverflowTheDeliveryBuffer) {
    ManualIngress ingress({.delivery = 256});
    ingress.capture({repeated(0x01, 200)});
    ingress.capture({repeated(0x02, 100)});
    ingress.capture({repeated(0x03, 56)});

    const auto batches = ingress.drain();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].bytes, repeated(0x01, 200));
    EXPECT_EQ(batches[1].bytes.size(), 156u);
    // The first batch's counters stand as they were at its own last descriptor.
    EXPECT_EQ(batches[0].record.cumulativeObservedByteCount, 200u);
    EXPECT_TRUE(Q7BatchBalances(batches[0].record));
    EXPECT_TRUE(Q7BatchBalances(batches[1].record));
}

// Each round is drained before the next one is captured, so the third round's 100 bytes sit at
// offsets 200–255 and 0–43, yet they come back as one batch.
TEST(Q7MIDIIngressWorker, BatchesOfOneRangeReadTheRingAcrossItsEnd) {
    ManualIngress ingress({.ring = 256});
    for (int round = 0; round < 5; ++round) {
        const Bytes bytes = repeated(static_cast<std::uint8_t>(round + 1), 100);
        ingress.capture({bytes});
        const auto batches = ingress.drain();
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_EQ(batches[0].bytes, bytes) << "round " << round;
    }
}

// Setting the sequence to all ones makes the next increment wrap to zero, which is skipped, so the
// next batch gets 1.
TEST(Q7MIDIIngressWorker, BatchSequenceNumbersSkipZeroWhenTheyWrap) {
    ManualIngress ingress;
    for (std::uint64_t expected : {1u, 2u, 3u}) {
        ingress.capture({{0x90, 0x40, 0x7F}});
        const auto batches = ingress.drain();
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_EQ(batches[0].record.batchSequence, expected);
    }
    ingress.handle->worker.batchSequence = Q7AllOnes;
    ingress.capture({{0x90, 0x40, 0x7F}});
    EXPECT_EQ(ingress.drain().at(0).record.batchSequence, 1u);
}

// The message and the note are two descriptors. They stay counted until the drain returns their
// batch.
TEST(Q7MIDIIngressWorker, PendingDeliveryCountsPublishedDescriptorsUntilTheirBatchReturns) {
    ManualIngress ingress;
    EXPECT_EQ(Q7MIDIIngressPendingDeliveryCount(ingress.handle), 0u);
    ingress.capture({{0xF0, 0x01, 0xF7, 0x90, 0x40, 0x7F}});
    EXPECT_EQ(Q7MIDIIngressPendingDeliveryCount(ingress.handle), 2u);
    ingress.drain();
    EXPECT_EQ(Q7MIDIIngressPendingDeliveryCount(ingress.handle), 0u);
}

// Broken invariants of the ingress stop the process; nothing else does.
using Q7MIDIIngressWorkerDeathTest = ::testing::Test;

TEST_F(Q7MIDIIngressWorkerDeathTest, ADescriptorOfUnknownKindIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ManualIngress ingress;
            ingress.capture({{0x90, 0x40, 0x7F}});
            ingress.handle->descriptors[0].kind = 3;
            ingress.drain();
        },
        "descriptor of unknown kind");
}

TEST_F(Q7MIDIIngressWorkerDeathTest, DataOutOfRingOrderIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ManualIngress ingress;
            ingress.capture({{0x90, 0x40, 0x7F}});
            ingress.handle->descriptors[0].ringOffset = 1;
            ingress.drain();
        },
        "out of ring order");
}

TEST_F(Q7MIDIIngressWorkerDeathTest, DataLargerThanTheDeliveryBufferIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ManualIngress ingress({.delivery = 256});
            ingress.capture({{0x90, 0x40, 0x7F}});
            ingress.handle->descriptors[0].byteCount = 257;
            ingress.drain();
        },
        "larger than the delivery buffer");
}

} // namespace
} // namespace q7
