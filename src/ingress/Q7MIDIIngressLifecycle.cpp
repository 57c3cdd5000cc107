// Creation, destruction, the connection cell and the settings of an ingress.

#include "core/base/FNV1a64.hpp"
#include "ingress/Q7MIDIIngressHandle.hpp"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

// Create rejects smaller capacities. A ring of at least 256 bytes can hold one full run of
// Q7MaximumRunBytes. A data descriptor needs two free slots, because the last slot is kept for
// loss metrics, so the descriptor queue needs more than two.
constexpr std::uint64_t minimumRingCapacity = 256;
constexpr std::uint64_t minimumDescriptorCapacity = 4;
constexpr std::uint64_t minimumDeliveryCapacity = 256;

// Zeroed storage for count elements, or null when it cannot be had. Zeroing
// also touches every page now, so that the read callback never faults one in.
template <typename T>
T* allocateZeroed(std::uint64_t count) noexcept {
    // Guards against count * sizeof(T) overflowing size_t. Null here is treated by Q7IngressCreate
    // like any other allocation failure.
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
        return nullptr;
    }
    // The trailing () value-initializes the array, which zeroes each element.
    return new (std::nothrow) T[static_cast<std::size_t>(count)]();
}

// The last metrics after the producer has been closed out: the unfinished
// message is cancelled and the counters are published, waiting for room.
void flushForDestruction(Q7MIDIIngressHandle& ingress) noexcept {
    auto& producer = ingress.producer;
    // Any unfinished message is counted as cancelled, which can itself make metrics pending. That
    // is why the pending check comes after this call. Storing 0 means the pending-byte query
    // reports nothing left once destruction starts.
    Q7CancelPendingBytes(ingress);
    ingress.pendingCallbackOwnedByteCount.store(0, std::memory_order_release);
    if (!Q7MetricsPending(producer.metrics)) {
        return;
    }
    // A forced metrics descriptor needs one free slot. Without a worker thread, this thread drains
    // the queue itself; otherwise it wakes the worker and yields until the worker frees a slot.
    while (Q7FreeDescriptorSlots(ingress) == 0) {
        if (ingress.drainsOnCaller) {
            Q7IngressDrainPublished(ingress);
        } else {
            sem_post(&ingress.semaphore);
            sched_yield();
        }
    }
    // The clock is read only with diagnostics on, matching capture(), which stamps no time
    // otherwise.
    const std::uint64_t time = producer.diagnosticsEnabled ? ingress.clock.read() : 0;
    // forced may take the last free slot. The write index is published, and the worker signalled,
    // only if a descriptor was written.
    if (Q7PublishMetricsDescriptor(ingress, time, true, {})) {
        Q7PublishWriteIndexAndSignal(ingress);
    }
}

// Also used on failed creation. The handle was value-initialized, so buffers that were never
// allocated are null and delete[] skips them; the semaphore is destroyed only if sem_init
// succeeded.
void freeIngress(Q7MIDIIngressHandle* ingress) noexcept {
    delete[] ingress->delivery;
    delete[] ingress->descriptors;
    delete[] ingress->ring;
    if (ingress->semaphoreCreated) {
        sem_destroy(&ingress->semaphore);
    }
    delete ingress;
}

} // namespace

void Q7IngressFatal(const char* reason, const char* file, int line) noexcept {
    std::fprintf(stderr, "Q7MIDIIngress: fatal: %s (%s:%d)\n", reason, file, line);
    std::fflush(stderr);
    std::abort();
}

// Entry fails once the closing bit is set, or when the count reaches Q7ClosingBit - 1, so the
// count never runs into bit 63. A failed compare_exchange_weak reloads count, so the loop
// re-checks the closing bit each try. For example, 0 becomes 1 and returns true, while
// 0x8000000000000000 returns false at once.
bool Q7IngressEnter(std::atomic<std::uint64_t>& inFlight) noexcept {
    std::uint64_t count = inFlight.load(std::memory_order_relaxed);
    while ((count & Q7ClosingBit) == 0 && count < Q7ClosingBit - 1) {
        if (inFlight.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

void Q7IngressLeave(std::atomic<std::uint64_t>& inFlight) noexcept {
    // The release pairs with the acquire in Q7IngressCloseAndWait, so the closer sees everything
    // this side wrote while inside.
    inFlight.fetch_sub(1, std::memory_order_release);
}

void Q7IngressCloseAndWait(std::atomic<std::uint64_t>& inFlight) noexcept {
    // The closing bit is set first so that no new entry succeeds. Then the loop spins until the
    // low 63 bits show no one inside.
    inFlight.fetch_or(Q7ClosingBit, std::memory_order_acq_rel);
    while ((inFlight.load(std::memory_order_acquire) & ~Q7ClosingBit) != 0) {
        sched_yield();
    }
}

Q7MIDIIngressHandle* Q7IngressCreate(std::uint32_t source, std::uint64_t initialGeneration,
                                     std::uint64_t ringCapacity, std::uint64_t descriptorCapacity,
                                     std::uint64_t deliveryCapacity, Q7MIDIIngressBatchCallback callback,
                                     void* context, const Q7IngressConfiguration& configuration) noexcept {
    // Returns null for a missing callback, a clock without a now function, or any capacity below
    // its minimum.
    if (callback == nullptr || configuration.clock.now == nullptr || ringCapacity < minimumRingCapacity ||
        descriptorCapacity < minimumDescriptorCapacity || deliveryCapacity < minimumDeliveryCapacity) {
        return nullptr;
    }
    auto* ingress = new (std::nothrow) Q7MIDIIngressHandle{};
    if (ingress == nullptr) {
        return nullptr;
    }
    ingress->source = source;
    ingress->ringCapacity = ringCapacity;
    ingress->descriptorCapacity = descriptorCapacity;
    ingress->deliveryCapacity = deliveryCapacity;
    ingress->callback = callback;
    ingress->context = context;
    ingress->clock = configuration.clock;
    ingress->producer.generation = initialGeneration;
    // Producer and requested epochs both start at 1, so the first capture applies no change. The
    // first real toggle of diagnostics raises the requested epoch to 2.
    ingress->producer.diagnosticsEpoch = 1;
    Q7ResetProducerMetrics(ingress->producer.metrics);
    // Both hashes start at the FNV-1a offset basis, so they agree while nothing has been accepted
    // or drained.
    ingress->worker.acceptedHash = q7::FNV1a64::offsetBasis;
    ingress->worker.drainedHash = q7::FNV1a64::offsetBasis;
    ingress->requestedGeneration.store(initialGeneration, std::memory_order_relaxed);
    ingress->requestedDiagnosticsEpoch.store(1, std::memory_order_relaxed);

    ingress->ring = allocateZeroed<std::uint8_t>(ringCapacity);
    ingress->descriptors = allocateZeroed<Q7MIDIIngressDescriptor>(descriptorCapacity);
    ingress->delivery = allocateZeroed<std::uint8_t>(deliveryCapacity);
    ingress->semaphoreCreated = sem_init(&ingress->semaphore, 0, 0) == 0;
    if (ingress->ring == nullptr || ingress->descriptors == nullptr || ingress->delivery == nullptr ||
        !ingress->semaphoreCreated) {
        freeIngress(ingress);
        return nullptr;
    }
    if (!configuration.startsWorkerThread) {
        ingress->drainsOnCaller = true;
        // With no worker thread, workerWaiting stays true, so every Q7PublishWriteIndexAndSignal
        // posts the semaphore.
        ingress->workerWaiting.store(true, std::memory_order_relaxed);
        return ingress;
    }
    // workerStarted is set only after pthread_create succeeds, so Destroy never joins a thread
    // that does not exist.
    if (pthread_create(&ingress->workerThread, nullptr, Q7IngressWorkerMain, ingress) != 0) {
        freeIngress(ingress);
        return nullptr;
    }
    ingress->workerStarted = true;
    return ingress;
}

extern "C" {

Q7MIDIIngressHandle* Q7MIDIIngressCreate(std::uint32_t source, std::uint64_t initialGeneration,
                                         std::uint64_t ringCapacity, std::uint64_t descriptorCapacity,
                                         std::uint64_t deliveryCapacity, Q7MIDIIngressBatchCallback callback,
                                         void* context) noexcept {
    return Q7IngressCreate(source, initialGeneration, ringCapacity, descriptorCapacity, deliveryCapacity, callback,
                           context, Q7IngressConfiguration{});
}

void Q7MIDIIngressDestroy(Q7MIDIIngressHandle* ingress) noexcept {
    if (ingress == nullptr) {
        return;
    }
    // Joining would then wait on the calling thread itself.
    if (ingress->workerStarted && pthread_equal(pthread_self(), ingress->workerThread) != 0) {
        Q7_INGRESS_FATAL("ingress destroyed on its own worker thread");
    }
    // Closing this count stops every capture on the handle and waits for any capture still
    // running. After that, this thread may act as the producer for the final flush.
    Q7IngressCloseAndWait(ingress->inFlight);
    if (ingress->workerStarted) {
        // The final metrics are published before stopRequested is set and the worker is woken, and
        // the join waits for the worker to exit.
        flushForDestruction(*ingress);
        ingress->stopRequested.store(true, std::memory_order_release);
        sem_post(&ingress->semaphore);
        pthread_join(ingress->workerThread, nullptr);
    } else if (ingress->drainsOnCaller) {
        flushForDestruction(*ingress);
        // The caller delivers the last batches itself, including the metrics just flushed.
        Q7IngressDrainPublished(*ingress);
    }
    freeIngress(ingress);
}

Q7MIDIIngressConnection* Q7MIDIIngressConnectionCreate(Q7MIDIIngressHandle* ingress) noexcept {
    if (ingress == nullptr) {
        return nullptr;
    }
    auto* connection = new (std::nothrow) Q7MIDIIngressConnection{};
    if (connection != nullptr) {
        connection->ingress.store(ingress, std::memory_order_release);
    }
    return connection;
}

void Q7MIDIIngressConnectionClose(Q7MIDIIngressConnection* connection) noexcept {
    if (connection == nullptr) {
        return;
    }
    // Once the wait ends, no read callback is inside this connection, and any later one fails to
    // enter. Nulling the pointer afterwards means no read callback reaches the ingress through
    // this cell again.
    Q7IngressCloseAndWait(connection->inFlight);
    connection->ingress.store(nullptr, std::memory_order_release);
}

void Q7MIDIIngressConnectionDestroy(Q7MIDIIngressConnection* connection) noexcept {
    if (connection == nullptr) {
        return;
    }
    Q7MIDIIngressConnectionClose(connection);
    delete connection;
}

// sourceReference carries the connection. The capture then also enters the ingress's own in-flight
// count, so both closings are respected.
void Q7MIDIIngressReadProc(const q7::MIDIPacketList* packets, void*, void* sourceReference) noexcept {
    auto* connection = static_cast<Q7MIDIIngressConnection*>(sourceReference);
    if (connection == nullptr || !Q7IngressEnter(connection->inFlight)) {
        return;
    }
    if (Q7MIDIIngressHandle* ingress = connection->ingress.load(std::memory_order_acquire)) {
        Q7MIDIIngressCapturePacketList(ingress, packets);
    }
    Q7IngressLeave(connection->inFlight);
}

void Q7MIDIIngressSetGeneration(Q7MIDIIngressHandle* ingress, std::uint64_t generation) noexcept {
    if (ingress != nullptr) {
        // Only records the request. The producer applies it at the start of a later capture, and
        // may postpone it while the descriptor queue is full.
        ingress->requestedGeneration.store(generation, std::memory_order_release);
    }
}

void Q7MIDIIngressSetDiagnosticsEnabled(Q7MIDIIngressHandle* ingress, bool enabled) noexcept {
    if (ingress == nullptr) {
        return;
    }
    // The epoch advances only on a real change. For example, enabling from false moves the epoch
    // from 1 to 2; enabling again leaves it at 2.
    if (ingress->requestedDiagnosticsEnabled.exchange(enabled, std::memory_order_acq_rel) != enabled) {
        ingress->requestedDiagnosticsEpoch.fetch_add(1, std::memory_order_acq_rel);
    }
}

std::uint64_t Q7MIDIIngressPendingCallbackOwnedByteCount(const Q7MIDIIngressHandle* ingress) noexcept {
    return ingress == nullptr ? 0 : ingress->pendingCallbackOwnedByteCount.load(std::memory_order_acquire);
}

std::uint64_t Q7MIDIIngressPendingDeliveryCount(const Q7MIDIIngressHandle* ingress) noexcept {
    if (ingress == nullptr) {
        return 0;
    }
    const std::uint64_t published = ingress->publishedWriteIndex.load(std::memory_order_acquire);
    const std::uint64_t delivered = ingress->deliveredIndex.load(std::memory_order_acquire);
    // Published is loaded first, so delivered may already be past that older value. In that case
    // the function returns 0 instead of wrapping around.
    return published >= delivered ? published - delivered : 0;
}

} // extern "C"
