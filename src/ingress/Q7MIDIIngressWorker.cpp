// The worker: turns published descriptors into batches in the delivery buffer
// and hands each to the batch callback, in order.

#include "core/base/FNV1a64.hpp"
#include "core/base/Stamp.hpp"
#include "ingress/Q7MIDIIngressHandle.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Unsigned addition wraps, so a sum smaller than a means it overflowed, and the result is then
// held at Q7AllOnes. For example, a = Q7AllOnes - 1 and b = 5 gives Q7AllOnes, not 3.
constexpr std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) noexcept {
    const std::uint64_t sum = a + b;
    return sum < a ? Q7AllOnes : sum;
}

// A descriptor whose four loss and callback counters are all zero is never merged by deliverBatch,
// so its callback sequences cannot overwrite the batch's first or last sequence.
bool carriesMetrics(const Q7MIDIIngressMetrics& metrics) noexcept {
    return metrics.callbackCount != 0 || metrics.droppedByteCount != 0 || metrics.cancelledPendingByteCount != 0 ||
           metrics.uncountedLossCount != 0;
}

// Folds one descriptor's metrics into the batch. Counts and histogram buckets add up without
// wrapping, extremes combine through std::min and std::max, and the last callback sequence is
// always taken from the newest descriptor.
void addMetrics(Q7MIDIIngressBatch& batch, const Q7MIDIIngressMetrics& metrics) noexcept {
    // Until some callback has been counted, each merge replaces the first sequence, so it ends up
    // coming from the first descriptor that contributed callbacks.
    if (batch.callbackCount == 0) {
        batch.firstCallbackSequence = metrics.firstCallbackSequence;
    }
    batch.lastCallbackSequence = metrics.lastCallbackSequence;
    batch.callbackCount = saturatingAdd(batch.callbackCount, metrics.callbackCount);
    batch.packetCount = saturatingAdd(batch.packetCount, metrics.packetCount);
    batch.observedByteCount = saturatingAdd(batch.observedByteCount, metrics.observedByteCount);
    batch.filteredRealtimeByteCount = saturatingAdd(batch.filteredRealtimeByteCount, metrics.filteredRealtimeByteCount);
    batch.droppedByteCount = saturatingAdd(batch.droppedByteCount, metrics.droppedByteCount);
    batch.cancelledPendingByteCount = saturatingAdd(batch.cancelledPendingByteCount, metrics.cancelledPendingByteCount);
    batch.uncountedLossCount = saturatingAdd(batch.uncountedLossCount, metrics.uncountedLossCount);
    // A descriptor's minimum callback size counts even when 0; a minimum packet
    // size of 0 means "no packet measured".
    batch.minimumCallbackByteCount = std::min(batch.minimumCallbackByteCount, metrics.minimumCallbackByteCount);
    if (metrics.minimumPacketByteCount != 0) {
        batch.minimumPacketByteCount = std::min(batch.minimumPacketByteCount, metrics.minimumPacketByteCount);
    }
    batch.maximumCallbackByteCount = std::max(batch.maximumCallbackByteCount, metrics.maximumCallbackByteCount);
    batch.maximumPacketByteCount = std::max(batch.maximumPacketByteCount, metrics.maximumPacketByteCount);
    batch.maximumCallbackDurationNanoseconds =
        std::max(batch.maximumCallbackDurationNanoseconds, metrics.maximumCallbackDurationNanoseconds);
    batch.maximumCallbackGapNanoseconds =
        std::max(batch.maximumCallbackGapNanoseconds, metrics.maximumCallbackGapNanoseconds);
    // Both histograms are walked with the callback histogram's length.
    for (std::size_t i = 0; i < metrics.callbackByteLengthBuckets.size(); ++i) {
        batch.callbackByteLengthBuckets[i] =
            saturatingAdd(batch.callbackByteLengthBuckets[i], metrics.callbackByteLengthBuckets[i]);
        batch.packetByteLengthBuckets[i] =
            saturatingAdd(batch.packetByteLengthBuckets[i], metrics.packetByteLengthBuckets[i]);
    }
}

// Copies a data descriptor's bytes from the ring (in two pieces when they
// wrap) to the delivery buffer at offset, folding them into the accepted hash
// when hashes are on.
void copyFromRing(Q7MIDIIngressHandle& ingress, const Q7MIDIIngressDescriptor& descriptor, std::uint64_t offset,
                  bool hashes) noexcept {
    auto& worker = ingress.worker;
    // The ring position wraps by the ring capacity, and the piece up to the ring's end is copied
    // first. For example, with capacity 1024, ringOffset 2040 and byteCount 20, slot is 1016,
    // first is 8 and second is 12.
    const std::uint64_t slot = descriptor.ringOffset % ingress.ringCapacity;
    const std::uint64_t first = std::min(descriptor.byteCount, ingress.ringCapacity - slot);
    const std::uint64_t second = descriptor.byteCount - first;
    std::memcpy(ingress.delivery + offset, ingress.ring + slot, first);
    // When the bytes do not wrap, second is 0 and this copies nothing.
    std::memcpy(ingress.delivery + offset + first, ingress.ring, second);
    if (hashes) {
        // The ring bytes are folded in the same order they were copied, so this hash matches the
        // drained hash, which deliverBatch folds over the delivery buffer.
        worker.acceptedHash = q7::FNV1a64::fold(worker.acceptedHash, ingress.ring + slot, first);
        worker.acceptedHash = q7::FNV1a64::fold(worker.acceptedHash, ingress.ring, second);
    }
}

// The batch reports the cumulative counters carried by the last descriptor it consumed.
void copyTotals(Q7MIDIIngressBatch& batch, const Q7IngressTotals& totals) noexcept {
    batch.pendingCallbackOwnedByteCount = totals.pendingByteCount;
    batch.queueHighWaterByteCount = totals.ringHighWaterByteCount;
    batch.queueHighWaterDescriptorCount = totals.queueHighWaterDescriptorCount;
    batch.cumulativeCallbackCount = totals.callbackCount;
    batch.cumulativePacketCount = totals.packetCount;
    batch.cumulativeObservedByteCount = totals.observedByteCount;
    batch.cumulativeAcceptedByteCount = totals.acceptedByteCount;
    batch.cumulativeFilteredRealtimeByteCount = totals.filteredRealtimeByteCount;
    batch.cumulativeDroppedByteCount = totals.droppedByteCount;
    batch.cumulativeCancelledPendingByteCount = totals.cancelledPendingByteCount;
    batch.cumulativeUncountedLossCount = totals.uncountedLossCount;
}

// Builds one batch from the descriptors up to end and delivers it.
void deliverBatch(Q7MIDIIngressHandle& ingress, std::uint64_t end) noexcept {
    auto& worker = ingress.worker;
    Q7MIDIIngressBatch batch{};
    batch.bytes = ingress.delivery;
    batch.source = ingress.source;
    // The minimums start at Q7AllOnes so that the first std::min takes the descriptor's value. Any
    // that are still Q7AllOnes after the loop become 0.
    batch.minimumCallbackByteCount = Q7AllOnes;
    batch.minimumPacketByteCount = Q7AllOnes;
    // Q7AllOnes marks that no descriptor carried a non-zero publish time, and in that case no
    // worker lag is measured.
    std::uint64_t earliestPublishTime = Q7AllOnes;
    std::uint64_t n = 0;
    Q7IngressTotals totals{};

    // Descriptors are consumed from the read index up to end. The batch ends early on a generation
    // or epoch change, a full delivery buffer, or a reported loss, and any descriptor left unread
    // starts the next batch.
    for (bool first = true; worker.descriptorReadIndex != end; first = false) {
        const Q7MIDIIngressDescriptor& descriptor =
            ingress.descriptors[worker.descriptorReadIndex % ingress.descriptorCapacity];
        if (descriptor.kind != Q7DescriptorKindData && descriptor.kind != Q7DescriptorKindMetrics) {
            Q7_INGRESS_FATAL("descriptor of unknown kind");
        }
        // The first descriptor fixes the batch's generation, epoch and hash flag. A new
        // diagnostics epoch restarts both running hashes from the offset basis.
        if (first) {
            batch.generation = descriptor.generation;
            batch.diagnosticsEpoch = descriptor.diagnosticsEpoch;
            batch.hashesAvailable = descriptor.diagnosticsEnabled;
            if (descriptor.diagnosticsEpoch != worker.epoch) {
                worker.epoch = descriptor.diagnosticsEpoch;
                worker.hashesEnabled = descriptor.diagnosticsEnabled != 0;
                worker.acceptedHash = q7::FNV1a64::offsetBasis;
                worker.drainedHash = q7::FNV1a64::offsetBasis;
            }
        } else if (descriptor.generation != batch.generation || descriptor.diagnosticsEpoch != batch.diagnosticsEpoch) {
            // The descriptor stays unread, and Q7IngressDrainPublished's loop delivers it in a new
            // batch.
            break;
        }
        if (descriptor.kind == Q7DescriptorKindData) {
            // This is written as a subtraction because n never exceeds the delivery capacity, so
            // nothing overflows. For example, with capacity 4096, n = 4000 and byteCount 200, 200
            // > 96, so the batch closes and the descriptor waits for the next one.
            if (descriptor.byteCount > ingress.deliveryCapacity - n) {
                // An empty buffer still cannot hold this descriptor, so no batch could ever take
                // it.
                if (n == 0) {
                    Q7_INGRESS_FATAL("data descriptor larger than the delivery buffer");
                }
                break;
            }
            // Data is consumed from the ring strictly contiguously, so each data descriptor must
            // start exactly where the previous one ended.
            if (descriptor.ringOffset != worker.ringReadPosition) {
                Q7_INGRESS_FATAL("data descriptor out of ring order");
            }
            copyFromRing(ingress, descriptor, n, batch.hashesAvailable != 0);
            n += descriptor.byteCount;
            batch.acceptedByteCount += descriptor.byteCount;
            worker.ringReadPosition += descriptor.byteCount;
            // The read position is published only after the bytes have been copied out, with
            // release ordering, so the producer does not see the space as free before the copy is
            // done.
            ingress.publishedRingReadPosition.store(worker.ringReadPosition, std::memory_order_release);
        }
        if (carriesMetrics(descriptor.metrics)) {
            addMetrics(batch, descriptor.metrics);
        }
        // Read everything needed before the slot is handed back to the producer.
        totals = descriptor.totals;
        const std::uint64_t publishTime = descriptor.publishTime;
        const bool reportsLoss = descriptor.metrics.droppedByteCount != 0 || descriptor.metrics.uncountedLossCount != 0;
        ++worker.descriptorReadIndex;
        // After this release store the producer may reuse the slot, so the descriptor reference
        // must not be read again.
        ingress.publishedReadIndex.store(worker.descriptorReadIndex, std::memory_order_release);
        // A publish time of 0 is ignored when finding the earliest one.
        if (publishTime != 0 && publishTime < earliestPublishTime) {
            earliestPublishTime = publishTime;
        }
        // A loss ends its batch, so that the transport sees it before any later byte.
        if (reportsLoss) {
            break;
        }
    }

    if (batch.minimumCallbackByteCount == Q7AllOnes) {
        batch.minimumCallbackByteCount = 0;
    }
    if (batch.minimumPacketByteCount == Q7AllOnes) {
        batch.minimumPacketByteCount = 0;
    }
    batch.byteCount = n;
    worker.drainedByteCount += n;
    // The drained hash covers exactly the bytes handed to the callback. Both hashes are reported
    // only when the batch's first descriptor enabled diagnostics.
    if (batch.hashesAvailable != 0) {
        worker.drainedHash = q7::FNV1a64::fold(worker.drainedHash, ingress.delivery, n);
        batch.acceptedFNV1a64 = worker.acceptedHash;
        batch.drainedFNV1a64 = worker.drainedHash;
    }
    // Each delivered batch gets a new sequence stamp, produced by q7::nextStamp from the previous
    // one.
    worker.batchSequence = q7::nextStamp(worker.batchSequence);
    batch.batchSequence = worker.batchSequence;
    copyTotals(batch, totals);
    batch.cumulativeDrainedByteCount = worker.drainedByteCount;
    if (earliestPublishTime != Q7AllOnes) {
        const std::uint64_t now = ingress.clock.read();
        // The lag runs from the earliest publish time in the batch to now, converted by the clock.
        // If the clock has not moved past that time, the lag is 0.
        batch.maximumWorkerLagNanoseconds =
            now > earliestPublishTime ? ingress.clock.nanoseconds(now - earliestPublishTime) : 0;
    }

    // The next batch overwrites the same delivery buffer from offset 0, so batch.bytes is stable
    // only until this call returns.
    ingress.callback(ingress.context, &batch);
    // This is stored after the callback returns, so deliveredIndex counts only descriptors whose
    // batch has been fully handed over.
    ingress.deliveredIndex.store(worker.descriptorReadIndex, std::memory_order_release);
}

} // namespace

// A batch balances when every observed byte is accounted for, accepted bytes equal drained bytes,
// and the hashes agree. For example, observed 100 with accepted 90, filtered 6 and dropped 4
// balances if drained is also 90. When hashes are off, both hash fields keep the zero from
// value-initialisation.
bool Q7BatchBalances(const Q7MIDIIngressBatch& batch) noexcept {
    return batch.cumulativeAcceptedByteCount + batch.cumulativeFilteredRealtimeByteCount +
                   batch.cumulativeDroppedByteCount + batch.cumulativeCancelledPendingByteCount +
                   batch.pendingCallbackOwnedByteCount ==
               batch.cumulativeObservedByteCount &&
           batch.cumulativeAcceptedByteCount == batch.cumulativeDrainedByteCount &&
           batch.acceptedFNV1a64 == batch.drainedFNV1a64;
}

// The write index is re-read after each batch, so descriptors published during a callback are
// drained before returning. The function returns once the read index catches the latest snapshot.
void Q7IngressDrainPublished(Q7MIDIIngressHandle& ingress) noexcept {
    for (;;) {
        const std::uint64_t end = ingress.publishedWriteIndex.load(std::memory_order_acquire);
        if (ingress.worker.descriptorReadIndex == end) {
            return;
        }
        deliverBatch(ingress, end);
    }
}

namespace {

// This is a spin-wait hint to the processor, and it does nothing on other architectures.
void relaxProcessor() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

bool hasWork(const Q7MIDIIngressHandle& ingress) noexcept {
    // The seq_cst load keeps this check ordered after the seq_cst store of workerWaiting in
    // waitForSignal.
    return ingress.worker.descriptorReadIndex != ingress.publishedWriteIndex.load(std::memory_order_seq_cst) ||
           ingress.stopRequested.load(std::memory_order_acquire);
}

// Looks for more work for a few microseconds before sleeping: under a steady
// stream the producer then rarely has to wake the worker through the kernel.
bool awaitWorkBriefly(const Q7MIDIIngressHandle& ingress) noexcept {
    // With 512 polls, each followed by relaxProcessor, the worker spins briefly before it falls
    // back to sleeping.
    constexpr int spins = 512;
    for (int i = 0; i < spins; ++i) {
        if (hasWork(ingress)) {
            return true;
        }
        relaxProcessor();
    }
    return false;
}

// The worker announces that it is waiting before it checks for work one last time. It then blocks
// on the semaphore only if there is still nothing to do.
void waitForSignal(Q7MIDIIngressHandle& ingress) noexcept {
    ingress.workerWaiting.store(true, std::memory_order_seq_cst);
    if (!hasWork(ingress)) {
        // An interrupted wait is retried. Any other failure returns, and the main loop simply
        // checks for work again.
        while (sem_wait(&ingress.semaphore) != 0 && errno == EINTR) {
        }
    }
    ingress.workerWaiting.store(false, std::memory_order_seq_cst);
}

} // namespace

// This is the worker thread's entry point, and argument is the handle. The thread exits only once
// a stop has been requested and every published descriptor has been delivered, so a stop drops no
// published data.
void* Q7IngressWorkerMain(void* argument) noexcept {
    auto& ingress = *static_cast<Q7MIDIIngressHandle*>(argument);
    pthread_setname_np(pthread_self(), "q7.midi.ingress");
    for (;;) {
        Q7IngressDrainPublished(ingress);
        if (ingress.stopRequested.load(std::memory_order_acquire) &&
            ingress.worker.descriptorReadIndex == ingress.publishedWriteIndex.load(std::memory_order_acquire)) {
            return nullptr;
        }
        if (!awaitWorkBriefly(ingress)) {
            waitForSignal(ingress);
        }
    }
}
