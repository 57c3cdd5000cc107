/*
 * Checks what the producer side of the ingress publishes for each capture: how bytes are split
 * into data descriptors, when the worker is woken, and the counters that the drained batches
 * carry. The tests cover messages spanning callbacks, the realtime filter, drops when the ring or
 * the descriptor queue is full, generation changes, periodic metrics, overflow of unknown size and
 * diagnostics epochs. Each test ends by checking that every drained batch balances, so counters
 * that disagree are caught even where no value is asserted.
 */
#include "core/base/FNV1a64.hpp"
#include "ingress/ManualIngress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace q7 {
namespace {

using testing_support::concat;
using testing_support::DeliveredBatch;
using testing_support::ManualIngress;
using testing_support::repeated;

// Byte counts of the data descriptors in publish order, skipping metrics and any other kind, so a
// test can compare how the payload was split.
std::vector<std::uint64_t> dataSizes(const std::vector<Q7MIDIIngressDescriptor>& descriptors) {
    std::vector<std::uint64_t> sizes;
    for (const auto& descriptor : descriptors) {
        if (descriptor.kind == Q7DescriptorKindData) {
            sizes.push_back(descriptor.byteCount);
        }
    }
    return sizes;
}

// Names the batch sequence of any batch that fails, since one drain can yield several batches.
void expectBalanced(const std::vector<DeliveredBatch>& batches) {
    for (const DeliveredBatch& batch : batches) {
        EXPECT_TRUE(Q7BatchBalances(batch.record)) << "batch " << batch.record.batchSequence;
    }
}

// The cases fix the classes: 0 → 0, 1 → 1, then powers of two up to 256 (2–3 → 2, 4–7 → 3, …,
// 128–255 → 8), then 256–511 → 9, 512–4095 → 10, and every length from 4096 up → 11.
TEST(Q7LengthBucket, SortsLengthsIntoTwelveSizeClasses) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 0},   {1, 1},    {2, 2},    {3, 2},    {4, 3},     {7, 3},     {8, 4},          {16, 5},
        {63, 6},  {64, 7},   {255, 8},  {256, 9},  {511, 9},   {512, 10},  {4095, 10},      {4096, 11},
        {Q7AllOnes, 11},
    };
    for (const auto& [length, bucket] : cases) {
        EXPECT_EQ(Q7LengthBucket(length), bucket) << length;
    }
}

// ManualIngress defaults show here as source 7, generation 1 and diagnostics epoch 1. Sequence
// numbers for batches and callbacks both start at 1.
TEST(Q7MIDIIngressProducer, AMessageInOneCallbackIsOneDescriptorAndOneWake) {
    ManualIngress ingress;
    ingress.capture({{0xF0, 0x01, 0x02, 0xF7}});

    EXPECT_EQ(dataSizes(ingress.published()), (std::vector<std::uint64_t>{4}));
    EXPECT_EQ(ingress.wakeCount(), 1);
    const auto batches = ingress.drain();
    ASSERT_EQ(batches.size(), 1u);
    const Q7MIDIIngressBatch& batch = batches[0].record;
    EXPECT_EQ(batches[0].bytes, (Bytes{0xF0, 0x01, 0x02, 0xF7}));
    EXPECT_EQ(batch.source, 7u);
    EXPECT_EQ(batch.generation, 1u);
    EXPECT_EQ(batch.diagnosticsEpoch, 1u);
    EXPECT_EQ(batch.batchSequence, 1u);
    EXPECT_EQ(batch.firstCallbackSequence, 1u);
    EXPECT_EQ(batch.lastCallbackSequence, 1u);
    EXPECT_EQ(batch.callbackCount, 1u);
    EXPECT_EQ(batch.packetCount, 1u);
    EXPECT_EQ(batch.observedByteCount, 4u);
    EXPECT_EQ(batch.acceptedByteCount, 4u);
    EXPECT_EQ(batch.cumulativeDrainedByteCount, 4u);
    EXPECT_TRUE(Q7BatchBalances(batch));
}

// A message split over callbacks grows the pending count (2, then 3) with nothing published or
// woken. When F7 arrives, all 4 bytes go out as one descriptor covering callbacks 1 to 3.
TEST(Q7MIDIIngressProducer, AMessageSplitOverCallbacksWaitsForItsEnd) {
    ManualIngress ingress;
    const struct {
        Bytes packet;
        std::uint64_t pending;
        std::size_t published;
    } steps[] = {{{0xF0, 0x01}, 2, 0}, {{0x02}, 3, 0}, {{0xF7}, 0, 1}};
    for (const auto& step : steps) {
        ingress.capture({step.packet});
        EXPECT_EQ(ingress.pendingCallbackOwnedByteCount(), step.pending);
        EXPECT_EQ(ingress.published().size(), step.published);
        EXPECT_EQ(ingress.wakeCount(), static_cast<int>(step.published));
    }
    const auto batches = ingress.drain();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].bytes, (Bytes{0xF0, 0x01, 0x02, 0xF7}));
    EXPECT_EQ(batches[0].record.callbackCount, 3u);
    EXPECT_EQ(batches[0].record.firstCallbackSequence, 1u);
    EXPECT_EQ(batches[0].record.lastCallbackSequence, 3u);
    expectBalanced(batches);
}

// Cases show that a closed message is cut into runs of at most 256 bytes (600 = 256 + 256 + 88),
// and so are bytes outside a message (300 = 256 + 44). An open message publishes only whole
// 256-byte runs and keeps the rest pending: 300 gives 256 published and 44 pending.
TEST(Q7MIDIIngressProducer, PublishesWholeMessagesOrRunsOfAtMost256Bytes) {
    const struct {
        const char* name;
        Bytes bytes;
        std::vector<std::uint64_t> descriptors;
        std::uint64_t pending;
    } cases[] = {
        {"a 600-byte message", concat({{0xF0}, repeated(0x11, 598), {0xF7}}), {256, 256, 88}, 0},
        {"a note-on without F7", {0x90, 0x40, 0x7F}, {3}, 0},
        {"300 bytes outside a message", repeated(0x01, 300), {256, 44}, 0},
        {"a message, then a note", {0xF0, 0x01, 0xF7, 0x90, 0x40, 0x7F}, {3, 3}, 0},
        {"an open message", {0xF0, 0x01, 0x02}, {}, 3},
        {"an open message past 256 bytes", concat({{0xF0}, repeated(0x11, 299)}), {256}, 44},
    };
    for (const auto& c : cases) {
        ManualIngress ingress;
        ingress.capture({c.bytes});
        EXPECT_EQ(dataSizes(ingress.published()), c.descriptors) << c.name;
        EXPECT_EQ(ingress.pendingCallbackOwnedByteCount(), c.pending) << c.name;
        expectBalanced(ingress.drain());
    }
}

// F8 and FE are removed even inside a message, while FA, FC and FF pass. That gives 9 observed
// bytes, 3 filtered (F8, FE, F8) and 6 delivered.
TEST(Q7MIDIIngressProducer, FiltersTimingClockAndActiveSensingOnly) {
    ManualIngress ingress;
    ingress.capture({{0xF0, 0xF8, 0x01, 0xFE, 0xF7}, {0xFA, 0xFC, 0xFF, 0xF8}});
    const auto batches = ingress.drain();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].bytes, (Bytes{0xF0, 0x01, 0xF7, 0xFA, 0xFC, 0xFF}));
    EXPECT_EQ(batches[0].record.observedByteCount, 9u);
    EXPECT_EQ(batches[0].record.filteredRealtimeByteCount, 3u);
    EXPECT_EQ(batches[0].record.packetCount, 2u);
    expectBalanced(batches);
}

// The 100-byte message overflows after 56 bytes, and all 100 of its bytes are dropped, not just
// the 44 that did not fit. The drop is reported with the 200 earlier bytes, so that batch counts
// both callbacks.
TEST(Q7MIDIIngressProducer, RingFullMidMessageDropsTheWholeMessage) {
    ManualIngress ingress({.ring = 256});
    ingress.capture({repeated(0x01, 200)}); // published, not yet drained: 56 bytes of room left
    // 56 bytes fit (F0 and 55 data bytes); 43 data bytes and the F7 do not.
    ingress.capture({concat({{0xF0}, repeated(0x02, 98), {0xF7}})});
    EXPECT_EQ(ingress.pendingCallbackOwnedByteCount(), 0u);
    ingress.capture({{0x05, 0x06}}); // outside a message again: published at once

    const auto batches = ingress.drain();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].bytes, repeated(0x01, 200));
    EXPECT_EQ(batches[0].record.droppedByteCount, 100u);
    EXPECT_EQ(batches[0].record.callbackCount, 2u);
    EXPECT_EQ(batches[1].bytes, (Bytes{0x05, 0x06}));
    EXPECT_EQ(batches[1].record.droppedByteCount, 0u);
    EXPECT_EQ(batches[1].record.cumulativeDroppedByteCount, 100u);
    // 256 is the 200 undrained bytes plus the 56 written for the dropped message before it was
    // given up.
    EXPECT_EQ(batches[1].record.queueHighWaterByteCount, 256u);
    expectBalanced(batches);
}

// Changing generation cancels the 10 pending bytes. They are reported under the old generation in
// a batch with no bytes, and the next message starts cleanly under generation 2.
TEST(Q7MIDIIngressProducer, AGenerationChangeCancelsTheOpenMessage) {
    ManualIngress ingress;
    ingress.capture({concat({{0xF0}, repeated(0x01, 9)})});
    EXPECT_EQ(ingress.pendingCallbackOwnedByteCount(), 10u);
    Q7MIDIIngressSetGeneration(ingress.handle, 2);
    ingress.capture({{0xF0, 0x02, 0xF7}});
    EXPECT_EQ(ingress.pendingCallbackOwnedByteCount(), 0u);

    const auto batches = ingress.drain();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].record.generation, 1u);
    EXPECT_TRUE(batches[0].bytes.empty());
    EXPECT_EQ(batches[0].record.cancelledPendingByteCount, 10u);
    EXPECT_EQ(batches[0].record.callbackCount, 1u);
    EXPECT_EQ(batches[1].record.generation, 2u);
    EXPECT_EQ(batches[1].bytes, (Bytes{0xF0, 0x02, 0xF7}));
    expectBalanced(batches);
}

// Three notes take three slots, and the fourth note's drop takes the last one. With no slot free,
// the generation change cannot report its cancellation yet, so the 02 still extends the old F0 01
// (pending 3). Once a drain frees the queue, the next capture publishes the cancellation under
// generation 1, covering callbacks 5 and 6, and then the F7 alone under generation 2.
TEST(Q7MIDIIngressProducer, AGenerationChangeWaitsForRoomForItsMetrics) {
    ManualIngress ingress({.descriptors = 4});
    for (std::uint8_t note = 0; note < 3; ++note) {
        ingress.capture({{0x90, note, 0x7F}}); // three data descriptors: one slot left
    }
    ingress.capture({{0x91, 0x40, 0x7F}}); // no room for data: dropped, reported in the last slot
    ingress.capture({{0xF0, 0x01}});
    Q7MIDIIngressSetGeneration(ingress.handle, 2);
    ingress.capture({{0x02}}); // queue full: still the old generation
    EXPECT_EQ(ingress.pendingCallbackOwnedByteCount(), 3u);

    auto batches = ingress.drain();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].record.droppedByteCount, 3u);
    ingress.capture({{0xF7}});
    batches = ingress.drain();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].record.generation, 1u);
    EXPECT_EQ(batches[0].record.cancelledPendingByteCount, 3u);
    EXPECT_EQ(batches[0].record.callbackCount, 2u);
    EXPECT_EQ(batches[1].record.generation, 2u);
    EXPECT_EQ(batches[1].bytes, (Bytes{0xF7}));
    expectBalanced(batches);
}

// Callbacks that are only filtered publish nothing until the 1024th, which publishes one metrics
// descriptor and wakes the worker once. That batch carries no bytes but counts all 1024 callbacks
// and filtered bytes.
TEST(Q7MIDIIngressProducer, FilteredOnlyCallbacksPublishMetricsEvery1024Callbacks) {
    ManualIngress ingress;
    for (int i = 0; i < 1023; ++i) {
        ingress.capture({{0xF8}});
    }
    EXPECT_TRUE(ingress.published().empty());
    EXPECT_EQ(ingress.wakeCount(), 0);
    ingress.capture({{0xF8}});
    const auto descriptors = ingress.published();
    ASSERT_EQ(descriptors.size(), 1u);
    EXPECT_EQ(descriptors[0].kind, Q7DescriptorKindMetrics);
    EXPECT_EQ(ingress.wakeCount(), 1);

    const auto batches = ingress.drain();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_TRUE(batches[0].bytes.empty());
    EXPECT_EQ(batches[0].record.callbackCount, 1024u);
    EXPECT_EQ(batches[0].record.filteredRealtimeByteCount, 1024u);
    EXPECT_EQ(batches[0].record.lastCallbackSequence, 1024u);
    expectBalanced(batches);
}

// Bytes may not pass a loss that has not been reported. Once the drop of callback 5 cannot be
// published, callback 6 is refused as well, and both 3-byte drops wait. After a drain, callback 7
// first publishes them as one 6-byte drop covering callbacks 5 and 6, and then its own bytes,
// making 9 dropped bytes in all.
TEST(Q7MIDIIngressProducer, ALossIsReportedBeforeAnyLaterByte) {
    ManualIngress ingress({.descriptors = 4});
    for (std::uint8_t note = 0; note < 3; ++note) {
        ingress.capture({{0x90, note, 0x7F}}); // one slot left, kept for metrics
    }
    ingress.capture({{0x91, 0x40, 0x7F}}); // data refused; the drop takes the last slot
    ingress.capture({{0x92, 0x40, 0x7F}}); // data and metrics refused: the drop stays with the producer
    ingress.capture({{0x93, 0x40, 0x7F}}); // the drop cannot be reported: these bytes are refused too

    auto batches = ingress.drain();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].bytes.size(), 9u);
    EXPECT_EQ(batches[0].record.droppedByteCount, 3u);
    EXPECT_EQ(batches[0].record.queueHighWaterDescriptorCount, 4u);
    expectBalanced(batches);

    ingress.capture({{0x94, 0x40, 0x7F}});
    batches = ingress.drain();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_TRUE(batches[0].bytes.empty());
    EXPECT_EQ(batches[0].record.droppedByteCount, 6u);
    EXPECT_EQ(batches[0].record.firstCallbackSequence, 5u);
    EXPECT_EQ(batches[0].record.lastCallbackSequence, 6u);
    EXPECT_EQ(batches[1].bytes, (Bytes{0x94, 0x40, 0x7F}));
    EXPECT_EQ(batches[1].record.firstCallbackSequence, 7u);
    EXPECT_EQ(batches[1].record.cumulativeDroppedByteCount, 9u);
    expectBalanced(batches);
}

// An overflow flag drops whatever message is open (F0 01 02, 3 bytes) and marks one uncounted loss
// in a batch of its own, before the bytes of the flagged callback are delivered. An empty flagged
// callback still reports a loss, with zero dropped bytes.
TEST(Q7MIDIIngressProducer, AnOverflowOfUnknownSizeDropsTheOpenMessageAndMarksTheBatch) {
    ManualIngress ingress;
    ingress.capture({{0xF0, 0x01, 0x02}});
    ingress.capture({{0x03, 0xF7, 0xF0, 0x05, 0xF7}}, /*inputOverflowed=*/true);
    auto batches = ingress.drain();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_TRUE(batches[0].bytes.empty());
    EXPECT_EQ(batches[0].record.droppedByteCount, 3u);
    EXPECT_EQ(batches[0].record.uncountedLossCount, 1u);
    EXPECT_EQ(batches[1].bytes, (Bytes{0x03, 0xF7, 0xF0, 0x05, 0xF7}));
    EXPECT_EQ(batches[1].record.uncountedLossCount, 0u);
    EXPECT_EQ(batches[1].record.cumulativeUncountedLossCount, 1u);
    expectBalanced(batches);

    ingress.capture({}, /*inputOverflowed=*/true); // nothing open, nothing received: the loss alone
    batches = ingress.drain();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].record.droppedByteCount, 0u);
    EXPECT_EQ(batches[0].record.uncountedLossCount, 1u);
    EXPECT_EQ(batches[0].record.cumulativeUncountedLossCount, 2u);
    expectBalanced(batches);
}

// With a step of 10 ticks at 1.5 ns per tick, each callback lasts 10 ticks = 15 ns. The gap is
// measured between callback starts (1030 − 1010 = 20 ticks = 30 ns). The worker lag is 1050 − 1010
// = 40 ticks = 60 ns. Callbacks of 4 and 8 bytes fall into classes 3 and 4, and packets of 3, 1
// and 8 bytes into classes 2, 1 and 4.
TEST(Q7MIDIIngressProducer, DiagnosticsMeasureSizesTimesAndHashesPerEpoch) {
    ManualIngress ingress;
    ingress.clockStep = 10;
    ingress.handle->clock.numerator = 3; // 1.5 ns per tick
    ingress.handle->clock.denominator = 2;
    Q7MIDIIngressSetDiagnosticsEnabled(ingress.handle, true);
    ingress.capture({{0x90, 0x40, 0x7F}, {0xF8}});                        // t0 1010, t1 1020
    ingress.capture({{0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xF7}}); // t0 1030, t1 1040

    auto batches = ingress.drain(); // the worker reads 1050
    ASSERT_EQ(batches.size(), 1u);
    const Q7MIDIIngressBatch& on = batches[0].record;
    // Each call that sets diagnostics moves the epoch on by one: 1 at start, 2 here, then 3 when
    // disabled and 4 when enabled again. A drain splits batches where the epoch changes.
    EXPECT_EQ(on.diagnosticsEpoch, 2u);
    EXPECT_EQ(on.minimumCallbackByteCount, 4u);
    EXPECT_EQ(on.maximumCallbackByteCount, 8u);
    EXPECT_EQ(on.minimumPacketByteCount, 1u);
    EXPECT_EQ(on.maximumPacketByteCount, 8u);
    EXPECT_EQ(on.maximumCallbackDurationNanoseconds, 15u);
    EXPECT_EQ(on.maximumCallbackGapNanoseconds, 30u);
    EXPECT_EQ(on.maximumWorkerLagNanoseconds, 60u);
    EXPECT_EQ(on.callbackByteLengthBuckets[3], 1u);
    EXPECT_EQ(on.callbackByteLengthBuckets[4], 1u);
    EXPECT_EQ(on.packetByteLengthBuckets[1], 1u);
    EXPECT_EQ(on.packetByteLengthBuckets[2], 1u);
    EXPECT_EQ(on.packetByteLengthBuckets[4], 1u);
    EXPECT_EQ(on.hashesAvailable, 1u);
    const Bytes& delivered = batches[0].bytes;
    // The accepted hash covers only the bytes that passed the filter, so it equals the hash of the
    // delivered bytes.
    EXPECT_EQ(on.acceptedFNV1a64, FNV1a64::fold(FNV1a64::offsetBasis, delivered.data(), delivered.size()));
    EXPECT_EQ(on.drainedFNV1a64, on.acceptedFNV1a64);

    Q7MIDIIngressSetDiagnosticsEnabled(ingress.handle, false);
    ingress.capture({{0x90, 0x41, 0x7F}});
    Q7MIDIIngressSetDiagnosticsEnabled(ingress.handle, true);
    ingress.capture({{0xF0, 0x7F, 0xF7}});
    batches = ingress.drain();
    ASSERT_EQ(batches.size(), 2u);
    const Q7MIDIIngressBatch& off = batches[0].record;
    EXPECT_EQ(off.diagnosticsEpoch, 3u);
    EXPECT_EQ(off.hashesAvailable, 0u);
    EXPECT_EQ(off.acceptedFNV1a64, 0u);
    EXPECT_EQ(off.drainedFNV1a64, 0u);
    EXPECT_EQ(off.maximumWorkerLagNanoseconds, 0u);
    EXPECT_EQ(off.maximumCallbackByteCount, 0u);
    for (const std::uint64_t count : off.packetByteLengthBuckets) {
        EXPECT_EQ(count, 0u);
    }
    const Q7MIDIIngressBatch& again = batches[1].record;
    EXPECT_EQ(again.diagnosticsEpoch, 4u);
    const Bytes restarted{0xF0, 0x7F, 0xF7}; // a new epoch starts the hashes afresh
    EXPECT_EQ(again.acceptedFNV1a64, FNV1a64::fold(FNV1a64::offsetBasis, restarted.data(), restarted.size()));
    expectBalanced(batches);
}

} // namespace
} // namespace q7
