/*
 * Exercises the ingress C interface over its lifetime: which sizes creation refuses, that each
 * entry point tolerates null, that a connection cell gates the read procedure, what destruction
 * delivers, and delivery from the real worker thread. Most tests use ManualIngress, which captures
 * and drains on the test thread. The threaded test creates the ingress directly, with BatchLog as
 * the callback context, and waits on it between captures.
 */
#include "ingress/ManualIngress.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace q7 {
namespace {

using testing_support::DeliveredBatch;
using testing_support::ManualIngress;

// A callback that does nothing, for creations that only need a non-null one.
void ignoreBatch(void*, const Q7MIDIIngressBatch*) {}

// Batches delivered on a worker thread, for a test thread to wait for.
class BatchLog {
public:
    // Runs on the worker thread with the BatchLog given at creation as context. It copies the
    // record and its byteCount bytes so the log keeps them after the call, and it notifies only
    // after the lock is released, so a woken waiter does not block on it.
    static void record(void* context, const Q7MIDIIngressBatch* batch) {
        auto* log = static_cast<BatchLog*>(context);
        {
            const std::lock_guard lock(log->mutex_);
            log->batches_.push_back({*batch, Bytes(batch->bytes, batch->bytes + batch->byteCount)});
            log->byteCount_ += batch->byteCount;
        }
        log->changed_.notify_all();
    }

    // Blocks until the delivered bytes reach count. The predicate is rechecked after each wakeup,
    // so a spurious wakeup is harmless and a count already reached returns at once.
    void waitForBytes(std::uint64_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return byteCount_ >= count; });
    }

    // Call once the ingress is destroyed (its worker joined).
    const std::vector<DeliveredBatch>& batches() const { return batches_; }

private:
    // Guards batches_ and byteCount_ between the worker's record calls and the test thread's
    // waits.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DeliveredBatch> batches_;
    // Sum of byteCount over all recorded batches; it only grows.
    std::uint64_t byteCount_ = 0;
};

// Each refused row changes one argument of the accepted row 256, 4, 256: one ring byte fewer, one
// descriptor fewer, one delivery byte fewer, or a null callback.
TEST(Q7MIDIIngressLifecycle, CreationRefusesTooSmallStorageAndAMissingCallback) {
    const struct {
        std::uint64_t ring, descriptors, delivery;
        Q7MIDIIngressBatchCallback callback;
        bool created;
    } cases[] = {
        {256, 4, 256, ignoreBatch, true},  {255, 4, 256, ignoreBatch, false}, {256, 3, 256, ignoreBatch, false},
        {256, 4, 255, ignoreBatch, false}, {256, 4, 256, nullptr, false},
        {256, Q7AllOnes, 256, ignoreBatch, false}, // more descriptors than memory can hold
    };
    for (const auto& c : cases) {
        Q7MIDIIngressHandle* ingress =
            Q7MIDIIngressCreate(1, 1, c.ring, c.descriptors, c.delivery, c.callback, nullptr);
        EXPECT_EQ(ingress != nullptr, c.created) << c.ring << " " << c.descriptors << " " << c.delivery;
        Q7MIDIIngressDestroy(ingress);
    }
}

// Every call passes a null handle, cell or list. Queries answer zero or null, the rest must return
// without effect, and a null list on a real ingress publishes nothing.
TEST(Q7MIDIIngressLifecycle, EveryFunctionIgnoresNull) {
    const MIDIPacketList empty;
    Q7MIDIIngressDestroy(nullptr);
    EXPECT_EQ(Q7MIDIIngressConnectionCreate(nullptr), nullptr);
    Q7MIDIIngressConnectionClose(nullptr);
    Q7MIDIIngressConnectionDestroy(nullptr);
    Q7MIDIIngressReadProc(&empty, nullptr, nullptr);
    Q7MIDIIngressCapturePacketList(nullptr, &empty);
    Q7MIDIIngressSetGeneration(nullptr, 2);
    Q7MIDIIngressSetDiagnosticsEnabled(nullptr, true);
    EXPECT_EQ(Q7MIDIIngressPendingCallbackOwnedByteCount(nullptr), 0u);
    EXPECT_EQ(Q7MIDIIngressPendingDeliveryCount(nullptr), 0u);
    ManualIngress ingress;
    Q7MIDIIngressCapturePacketList(ingress.handle, nullptr);
    EXPECT_TRUE(ingress.published().empty());
}

// A 3-byte note-on read through an open cell publishes one descriptor; once the cell is closed,
// the same read publishes nothing more.
TEST(Q7MIDIIngressLifecycle, TheReadProcedureCapturesOnlyThroughAnOpenCell) {
    ManualIngress ingress;
    Q7MIDIIngressConnection* cell = Q7MIDIIngressConnectionCreate(ingress.handle);
    ASSERT_NE(cell, nullptr);
    MIDIPacketListBuilder builder;
    builder.add(Bytes{0x90, 0x40, 0x7F});
    const MIDIPacketList list = builder.list();

    Q7MIDIIngressReadProc(&list, nullptr, cell);
    EXPECT_EQ(ingress.published().size(), 1u);
    Q7MIDIIngressConnectionClose(cell);
    Q7MIDIIngressReadProc(&list, nullptr, cell);
    EXPECT_EQ(ingress.published().size(), 1u);
    Q7MIDIIngressConnectionClose(cell); // closing twice is harmless
    Q7MIDIIngressConnectionDestroy(cell);
}

// F0 01 02 is a message left open. Destruction cancels its 3 pending bytes and reports them as
// counters in one batch that carries no bytes.
TEST(Q7MIDIIngressLifecycle, DestructionCancelsTheOpenMessageAndDeliversTheLastCounters) {
    ManualIngress ingress;
    ingress.capture({{0xF0, 0x01, 0x02}});
    const auto batches = ingress.destroy();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_TRUE(batches[0].bytes.empty());
    EXPECT_EQ(batches[0].record.cancelledPendingByteCount, 3u);
    EXPECT_EQ(batches[0].record.callbackCount, 1u);
    EXPECT_EQ(batches[0].record.pendingCallbackOwnedByteCount, 0u);
    EXPECT_TRUE(Q7BatchBalances(batches[0].record));
}

// Three notes take three slots, and the fourth note's drop takes the last slot, while F0 01 stays
// open. The final counters need a free slot, so the drop batch comes first and the 2-byte
// cancellation second, covering all five callbacks.
TEST(Q7MIDIIngressLifecycle, DestructionWaitsForRoomForTheLastCounters) {
    ManualIngress ingress({.descriptors = 4});
    for (std::uint8_t note = 0; note < 4; ++note) {
        ingress.capture({{0x90, note, 0x7F}}); // the fourth is dropped and fills the queue
    }
    ingress.capture({{0xF0, 0x01}});
    const auto batches = ingress.destroy();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].record.droppedByteCount, 3u);
    EXPECT_EQ(batches[1].record.cancelledPendingByteCount, 2u);
    EXPECT_EQ(batches[1].record.lastCallbackSequence, 5u);
    EXPECT_TRUE(Q7BatchBalances(batches[1].record));
}

// Each 3-byte message is waited for before the next one is read, which keeps the 256-byte ring
// nearly empty. Destruction cancels the final open F0 01, giving 2 cancelled bytes and 101
// callbacks in all.
TEST(Q7MIDIIngressLifecycle, TheWorkerThreadDeliversInOrderUntilDestroyed) {
    BatchLog log;
    Q7MIDIIngressHandle* ingress = Q7MIDIIngressCreate(3, 5, 256, 8, 256, &BatchLog::record, &log);
    ASSERT_NE(ingress, nullptr);
    Q7MIDIIngressConnection* cell = Q7MIDIIngressConnectionCreate(ingress);
    Bytes expected;
    MIDIPacketListBuilder builder;
    for (std::uint8_t i = 0; i < 100; ++i) {
        const Bytes message{0xF0, i, 0xF7};
        builder.clear();
        builder.add(message);
        const MIDIPacketList list = builder.list();
        Q7MIDIIngressReadProc(&list, nullptr, cell);
        expected.insert(expected.end(), message.begin(), message.end());
        log.waitForBytes(expected.size()); // keeps the small ring from overflowing
    }
    builder.clear();
    builder.add(Bytes{0xF0, 0x01});
    const MIDIPacketList open = builder.list();
    Q7MIDIIngressReadProc(&open, nullptr, cell);
    Q7MIDIIngressConnectionClose(cell);
    Q7MIDIIngressDestroy(ingress);
    Q7MIDIIngressConnectionDestroy(cell);

    Bytes delivered;
    std::uint64_t sequence = 0;
    // Batch sequences start at 1 and rise by one, so any gap or reordering fails here.
    for (const DeliveredBatch& batch : log.batches()) {
        EXPECT_EQ(batch.record.batchSequence, ++sequence);
        EXPECT_EQ(batch.record.source, 3u);
        EXPECT_EQ(batch.record.generation, 5u);
        EXPECT_TRUE(Q7BatchBalances(batch.record));
        delivered.insert(delivered.end(), batch.bytes.begin(), batch.bytes.end());
    }
    EXPECT_EQ(delivered, expected);
    ASSERT_FALSE(log.batches().empty());
    EXPECT_EQ(log.batches().back().record.cumulativeCancelledPendingByteCount, 2u);
    EXPECT_EQ(log.batches().back().record.cumulativeCallbackCount, 101u);
}

// The threadsafe style re-runs the test binary for the death statement, as gtest advises when
// threads exist. The statement then waits on a promise that is never fulfilled, so only the
// process dying can end it.
TEST(Q7MIDIIngressLifecycleDeathTest, DestructionOnTheWorkerThreadIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            struct Context {
                Q7MIDIIngressHandle* ingress = nullptr;
            } context;
            const auto destroyFromCallback = [](void* self, const Q7MIDIIngressBatch*) {
                Q7MIDIIngressDestroy(static_cast<Context*>(self)->ingress);
            };
            context.ingress = Q7MIDIIngressCreate(1, 1, 256, 4, 256, destroyFromCallback, &context);
            MIDIPacketListBuilder builder;
            builder.add(Bytes{0x90, 0x40, 0x7F});
            const MIDIPacketList list = builder.list();
            Q7MIDIIngressCapturePacketList(context.ingress, &list);
            std::promise<void>().get_future().wait(); // the worker stops the process
        },
        "destroyed on its own worker thread");
}

} // namespace
} // namespace q7
