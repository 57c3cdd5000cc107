/*
 * Checks how a receive batch is copied out of the ingress's plain batch record and turned into a
 * raw receive batch, then drives a real NativeMIDIReceiveIngress end to end. Packet lists go in
 * through Q7MIDIIngressReadProc, as the platform would send them, and the handler collects the
 * worker thread's batches in BatchInbox, which the test thread waits on. The lifetime tests show
 * that stop() or destruction delivers a final batch counting the held open message as cancelled.
 * After that, further callbacks and setters do nothing. Opening with storage that cannot be had
 * throws instead.
 */
#include "midi/transport/NativeMIDIReceiveIngress.hpp"

#include "ingress/Q7MIDIIngress.hpp"
#include "midi/transport/MIDITransportError.hpp"
#include "platform/midi/MIDIPacketListBuilder.hpp"
#include "support/ExpectError.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <vector>

namespace q7 {
namespace {

// Used as a saturated 64-bit count; from() caps counts to largestSigned, but the histogram buckets
// stay as they are.
constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t largestSigned = std::numeric_limits<std::int64_t>::max();

Q7MIDIIngressBatch ingressBatch(const Bytes& bytes) {
    // Every field gets a distinct value, so a field copied into the wrong place would show up in
    // the checks.
    Q7MIDIIngressBatch batch{};
    batch.bytes = bytes.data();
    batch.byteCount = bytes.size();
    batch.source = 9;
    batch.generation = 4;
    batch.diagnosticsEpoch = 2;
    batch.batchSequence = 11;
    batch.callbackCount = 2;
    batch.observedByteCount = top; // saturated by the ingress
    batch.acceptedByteCount = bytes.size();
    batch.queueHighWaterByteCount = 300;
    batch.cumulativeObservedByteCount = 10;
    batch.cumulativeAcceptedByteCount = 7;
    batch.cumulativeFilteredRealtimeByteCount = 3;
    batch.cumulativeDrainedByteCount = 7;
    batch.hashesAvailable = 1;
    batch.acceptedFNV1a64 = 0x1234;
    batch.drainedFNV1a64 = 0x1234;
    batch.callbackByteLengthBuckets[2] = 5;
    batch.packetByteLengthBuckets[11] = top;
    return batch;
}

TEST(NativeMIDIReceiveBatch, CopiesTheIngressBatchWithCountsCappedToSigned) {
    const Bytes bytes{0xF0, 0x01, 0xF7};
    const NativeMIDIReceiveBatch copy = NativeMIDIReceiveBatch::from(ingressBatch(bytes));
    EXPECT_EQ(copy.bytes, bytes);
    EXPECT_EQ(copy.source, 9u);
    EXPECT_EQ(copy.generation, 4u);
    EXPECT_EQ(copy.diagnosticsEpoch, 2u);
    EXPECT_EQ(copy.batchSequence, 11u);
    EXPECT_EQ(copy.callbackCount, 2);
    // The saturated observed count arrives capped to the int64 maximum.
    EXPECT_EQ(copy.observedByteCount, largestSigned);
    EXPECT_EQ(copy.queueHighWaterByteCount, 300);
    EXPECT_TRUE(copy.hashesAvailable);
    EXPECT_EQ(copy.callbackByteLengthBuckets[2], 5u);
    EXPECT_EQ(copy.packetByteLengthBuckets[11], top); // buckets are not capped

    // An empty vector's data pointer is passed as is, and the copy must still come out empty.
    const NativeMIDIReceiveBatch empty = NativeMIDIReceiveBatch::from(ingressBatch({}));
    EXPECT_TRUE(empty.bytes.empty());
}

TEST(NativeMIDIReceiveBatch, BecomesARawReceiveBatchWithHashesOnlyWhenComputed) {
    const Bytes bytes{0xF0, 0x01, 0xF7};
    NativeMIDIReceiveBatch batch = NativeMIDIReceiveBatch::from(ingressBatch(bytes));
    // The endpoint id and name come only from these arguments; the batch itself carries neither.
    MIDIRawReceiveBatch raw = batch.rawReceiveBatch(42, "Port 1");
    EXPECT_EQ(raw.bytes, bytes);
    EXPECT_EQ(raw.sourceEndpointID, 42);
    EXPECT_EQ(raw.sourceEndpointName, "Port 1");
    EXPECT_EQ(raw.generation, 4u);
    EXPECT_EQ(raw.acceptedByteCount, 3);
    EXPECT_EQ(raw.ringHighWaterMark, 300);
    // The observed hash stays empty even when the batch has hashes; only the accepted and drained
    // hashes are copied.
    EXPECT_EQ(raw.observedFNV1a64, std::nullopt);
    EXPECT_EQ(raw.acceptedFNV1a64, 0x1234u);
    EXPECT_EQ(raw.drainedFNV1a64, 0x1234u);
    EXPECT_TRUE(raw.ringConservationIsExact());

    // Turning the hashes off leaves conservation exact, which shows that exactness depends on
    // uncountedLossCount, not on hashes.
    batch.hashesAvailable = false;
    raw = batch.rawReceiveBatch(std::nullopt, std::nullopt);
    EXPECT_EQ(raw.sourceEndpointID, std::nullopt);
    EXPECT_EQ(raw.acceptedFNV1a64, std::nullopt);
    EXPECT_EQ(raw.drainedFNV1a64, std::nullopt);
    EXPECT_TRUE(raw.ringConservationIsExact());

    batch.uncountedLossCount = 1;
    EXPECT_FALSE(batch.rawReceiveBatch(std::nullopt, std::nullopt).ringConservationIsExact());
}

// Batches handed over on the worker thread, for the test thread to wait for.
class BatchInbox {
public:
    NativeMIDIReceiveIngress::BatchHandler handler() {
        // Runs on the ingress worker thread. The batch is stored under the lock, and waiters are
        // notified after the lock is released.
        return [this](NativeMIDIReceiveBatch batch) {
            {
                const std::lock_guard lock(mutex_);
                batches_.push_back(std::move(batch));
            }
            changed_.notify_all();
        };
    }

    // The batches once there are count of them; fewer when they do not come within ten seconds.
    std::vector<NativeMIDIReceiveBatch> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Returns a copy of whatever has arrived, possibly fewer than count after the timeout, so
        // callers check the size themselves.
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return batches_.size() >= count; });
        return batches_;
    }

    std::vector<NativeMIDIReceiveBatch> batches() {
        const std::lock_guard lock(mutex_);
        return batches_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<NativeMIDIReceiveBatch> batches_;
};

void readThrough(Q7MIDIIngressConnection* connection, const Bytes& bytes) {
    MIDIPacketListBuilder builder;
    builder.add(bytes);
    const MIDIPacketList list = builder.list();
    Q7MIDIIngressReadProc(&list, nullptr, connection);
}

constexpr NativeMIDIReceiveIngress::Capacities small{.ringBytes = 1024, .descriptors = 16, .deliveryBytes = 1024};

TEST(NativeMIDIReceiveIngress, DeliversBatchesFromTheReadCallbackToTheHandler) {
    BatchInbox inbox;
    // Source 5 and generation 3 come back unchanged in the batch; true turns on diagnostics, so
    // hashes are available.
    const auto owner = NativeMIDIReceiveIngress::open(5, 3, inbox.handler(), true, small);
    readThrough(owner->sourceConnection(), {0xF0, 0x01, 0x02, 0xF7});
    const auto batches = inbox.waitFor(1);
    ASSERT_FALSE(batches.empty());
    EXPECT_EQ(batches[0].bytes, (Bytes{0xF0, 0x01, 0x02, 0xF7}));
    EXPECT_EQ(batches[0].source, 5u);
    EXPECT_EQ(batches[0].generation, 3u);
    EXPECT_TRUE(batches[0].hashesAvailable);
    EXPECT_TRUE(batches[0].rawReceiveBatch(std::nullopt, std::nullopt).ringConservationIsExact());
}

TEST(NativeMIDIReceiveIngress, StopCutsTheReadCallbackOffAndCountsTheOpenMessage) {
    BatchInbox inbox;
    auto owner = NativeMIDIReceiveIngress::open(5, 3, inbox.handler(), false, small);
    Q7MIDIIngressConnection* connection = owner->sourceConnection();
    // An unterminated message is held on the callback side and not delivered, so two bytes are
    // pending.
    readThrough(connection, {0xF0, 0x01});
    owner->setGeneration(4); // applies at the next callback, which never comes
    EXPECT_EQ(owner->pendingCallbackOwnedByteCount(), 2u);
    // stop() hands over one batch that counts the two held bytes as cancelled, still under
    // generation 3 because no callback came after the setGeneration call.
    owner->stop();
    const auto batches = inbox.batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].cancelledPendingByteCount, 2);
    EXPECT_EQ(batches[0].generation, 3u);

    // A second stop is harmless, and once stopped the ingress ignores callbacks and setters and
    // reports zero pending bytes and deliveries.
    owner->stop();
    EXPECT_FALSE(owner->isRunning());
    readThrough(connection, {0xF0, 0x02, 0xF7}); // the platform may still call: nothing happens
    owner->setGeneration(5);
    owner->setDiagnosticsEnabled(true);
    EXPECT_EQ(owner->pendingCallbackOwnedByteCount(), 0u);
    EXPECT_EQ(owner->pendingDeliveryCount(), 0u);
    // The connection pointer stays the same after stop, so a late platform call still reaches this
    // ingress.
    EXPECT_EQ(owner->sourceConnection(), connection);
    owner.reset();
    EXPECT_EQ(inbox.batches().size(), 1u);
}

TEST(NativeMIDIReceiveIngress, EndingWithoutStopStopsFirst) {
    BatchInbox inbox;
    auto owner = NativeMIDIReceiveIngress::open(5, 3, inbox.handler(), false, small);
    readThrough(owner->sourceConnection(), {0xF0, 0x01});
    // Destroying the ingress without stop() does the same final work: one batch with the two held
    // bytes cancelled.
    owner.reset();
    ASSERT_EQ(inbox.batches().size(), 1u);
    EXPECT_EQ(inbox.batches()[0].cancelledPendingByteCount, 2);
}

TEST(NativeMIDIReceiveIngress, StorageThatCannotBeHadFailsTheOpening) {
    BatchInbox inbox;
    // A 255-byte ring makes open throw the allocation error instead of returning an ingress.
    EXPECT_THROWS_ERROR(NativeMIDIReceiveIngress::open(5, 3, inbox.handler(), false,
                                                       {.ringBytes = 255, .descriptors = 16, .deliveryBytes = 1024}),
                        MIDITransportError::receiveIngressAllocationFailed());
}

} // namespace
} // namespace q7
