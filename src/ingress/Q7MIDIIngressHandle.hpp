#pragma once

// The ingress's own records and internal functions, shared by its producer,
// worker and lifecycle files (and by white-box tests).

#include "ingress/Q7IngressClock.hpp"
#include "ingress/Q7MIDIIngress.hpp"

#include <pthread.h>
#include <semaphore.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

inline constexpr std::uint64_t Q7AllOnes = std::numeric_limits<std::uint64_t>::max();
// A run of bytes outside a finished message is published once it is this long.
inline constexpr std::uint64_t Q7MaximumRunBytes = 256;
// Metrics are published at the latest after this many callbacks.
inline constexpr std::uint64_t Q7MetricsCallbackLimit = 1024;
// Bit 63 of an in-flight count: closing, no new producer enters.
inline constexpr std::uint64_t Q7ClosingBit = std::uint64_t{1} << 63;
// Only the producer's own cache lines are written on the callback thread.
inline constexpr std::size_t Q7CacheLine = 64;

using Q7LengthBuckets = std::array<std::uint64_t, 12>;

// The producer's per-callback counters, accumulated (saturating) until they
// are moved into a descriptor.
struct Q7MIDIIngressMetrics {
    std::uint64_t firstCallbackSequence;
    std::uint64_t lastCallbackSequence;
    std::uint64_t callbackCount;
    std::uint64_t packetCount;
    std::uint64_t observedByteCount;
    std::uint64_t filteredRealtimeByteCount;
    std::uint64_t droppedByteCount;
    std::uint64_t cancelledPendingByteCount;
    // Kept only while diagnostics are on. The minima are all ones while
    // nothing was measured, and 0 once moved into a descriptor.
    std::uint64_t minimumCallbackByteCount;
    std::uint64_t maximumCallbackByteCount;
    std::uint64_t minimumPacketByteCount;
    std::uint64_t maximumPacketByteCount;
    std::uint64_t maximumCallbackDurationNanoseconds;
    std::uint64_t maximumCallbackGapNanoseconds;
    Q7LengthBuckets callbackByteLengthBuckets;
    Q7LengthBuckets packetByteLengthBuckets;
    // Input losses the platform reported without a byte count.
    std::uint64_t uncountedLossCount;
};

// The producer's running totals since creation (wrapping), as they stood at
// one moment; every byte observed is accepted, filtered, dropped, cancelled
// or pending at any moment.
struct Q7IngressTotals {
    std::uint64_t callbackCount;
    std::uint64_t packetCount;
    std::uint64_t observedByteCount;
    std::uint64_t acceptedByteCount;
    std::uint64_t filteredRealtimeByteCount;
    std::uint64_t droppedByteCount;
    std::uint64_t cancelledPendingByteCount;
    std::uint64_t uncountedLossCount;
    std::uint64_t pendingByteCount; // written into the ring, not yet published
    std::uint64_t ringHighWaterByteCount;
    std::uint64_t queueHighWaterDescriptorCount;
};

enum : std::uint8_t {
    Q7DescriptorKindData = 1,
    Q7DescriptorKindMetrics = 2,
};

struct Q7MIDIIngressDescriptor {
    std::uint8_t kind;
    std::uint8_t diagnosticsEnabled;
    std::uint64_t generation;
    std::uint64_t diagnosticsEpoch;
    std::uint64_t ringOffset;  // data: ring position of the first byte
    std::uint64_t byteCount;   // data: 1 to 256 bytes
    std::uint64_t publishTime; // clock ticks of the publishing callback; 0 without diagnostics
    Q7MIDIIngressMetrics metrics;
    Q7IngressTotals totals; // when published; the worker reports those of a batch's last descriptor
};

// How an ingress runs: its clock, and whether a thread of its own drains it.
// Without a worker thread the owner calls Q7IngressDrainPublished itself
// (tests), and Q7MIDIIngressDestroy delivers the last batches on its caller.
struct Q7IngressConfiguration {
    Q7IngressClock clock = Q7IngressClock::continuous();
    bool startsWorkerThread = true;
};

struct Q7MIDIIngressHandle {
    // Configuration, fixed at creation.
    std::uint32_t source;
    std::uint64_t ringCapacity;
    std::uint64_t descriptorCapacity;
    std::uint64_t deliveryCapacity;
    std::uint8_t* ring;
    Q7MIDIIngressDescriptor* descriptors;
    std::uint8_t* delivery;
    Q7MIDIIngressBatchCallback callback;
    void* context;
    Q7IngressClock clock;
    sem_t semaphore; // wakes the worker
    bool semaphoreCreated;
    pthread_t workerThread;
    bool workerStarted;
    bool drainsOnCaller; // no worker thread: see Q7IngressConfiguration

    // Producer only.
    struct alignas(Q7CacheLine) Producer {
        std::uint64_t descriptorWriteIndex;
        std::uint64_t ringWritePosition;
        std::uint64_t ringWriteSlot; // ringWritePosition modulo the ring capacity
        std::uint64_t ringPublishedPosition;
        std::uint64_t ringReadLimit; // a published ring read position plus the capacity
        std::uint64_t generation;
        std::uint64_t diagnosticsEpoch;
        bool diagnosticsEnabled;
        bool insideSysEx; // an F0 was stored and no F7 yet
        std::uint64_t lastCallbackTime;
        Q7MIDIIngressMetrics metrics;
        Q7IngressTotals totals; // pendingByteCount unused: pending is the ring positions' difference
    } producer;

    // Worker only.
    struct alignas(Q7CacheLine) Worker {
        std::uint64_t descriptorReadIndex;
        std::uint64_t ringReadPosition;
        std::uint64_t batchSequence;
        std::uint64_t drainedByteCount;
        std::uint64_t acceptedHash;
        std::uint64_t drainedHash;
        std::uint64_t epoch;
        bool hashesEnabled;
    } worker;

    // Shared. Each line is written by one side only.
    alignas(Q7CacheLine) std::atomic<std::uint64_t> publishedWriteIndex; // producer stores
    std::atomic<std::uint64_t> pendingCallbackOwnedByteCount;           // producer stores
    alignas(Q7CacheLine) std::atomic<std::uint64_t> publishedReadIndex;  // worker stores
    std::atomic<std::uint64_t> publishedRingReadPosition;               // worker stores
    std::atomic<std::uint64_t> deliveredIndex;                          // worker stores
    // The worker is about to wait, or waits, on the semaphore: only then does
    // the producer signal it. Always set when no worker thread drains.
    alignas(Q7CacheLine) std::atomic<bool> workerWaiting; // worker stores
    alignas(Q7CacheLine) std::atomic<std::uint64_t> requestedGeneration;
    std::atomic<std::uint64_t> requestedDiagnosticsEpoch;
    std::atomic<bool> requestedDiagnosticsEnabled;
    std::atomic<bool> stopRequested;
    alignas(Q7CacheLine) std::atomic<std::uint64_t> inFlight; // producers inside a capture; Q7ClosingBit
};

struct Q7MIDIIngressConnection {
    std::atomic<Q7MIDIIngressHandle*> ingress; // null once closed
    std::atomic<std::uint64_t> inFlight;       // read callbacks inside; Q7ClosingBit
};

// As Q7MIDIIngressCreate, with a chosen clock and worker.
Q7MIDIIngressHandle* Q7IngressCreate(std::uint32_t source, std::uint64_t initialGeneration,
                                     std::uint64_t ringCapacity, std::uint64_t descriptorCapacity,
                                     std::uint64_t deliveryCapacity, Q7MIDIIngressBatchCallback callback,
                                     void* context, const Q7IngressConfiguration& configuration) noexcept;

// In-flight counts: enter fails once closing; close waits for those inside.
bool Q7IngressEnter(std::atomic<std::uint64_t>& inFlight) noexcept;
void Q7IngressLeave(std::atomic<std::uint64_t>& inFlight) noexcept;
void Q7IngressCloseAndWait(std::atomic<std::uint64_t>& inFlight) noexcept;

// Producer steps (the callback thread, or the destroying thread once closed).
// "time" stamps the descriptor; tally holds the current callback's counts
// not yet added to the producer's totals.
struct Q7CallbackTally {
    std::uint64_t packetCount;
    std::uint64_t observedByteCount;
    std::uint64_t filteredRealtimeByteCount;
    std::uint64_t droppedByteCount;
};
std::uint64_t Q7LengthBucket(std::uint64_t length) noexcept;
bool Q7PublishDataDescriptor(Q7MIDIIngressHandle& ingress, std::uint64_t time, const Q7CallbackTally& tally) noexcept;
bool Q7PublishMetricsDescriptor(Q7MIDIIngressHandle& ingress, std::uint64_t time, bool forced,
                                const Q7CallbackTally& tally) noexcept;
void Q7MoveProducerMetricsToDescriptor(Q7MIDIIngressMetrics& metrics, Q7MIDIIngressDescriptor& descriptor) noexcept;
void Q7ResetProducerMetrics(Q7MIDIIngressMetrics& metrics) noexcept;
bool Q7MetricsPending(const Q7MIDIIngressMetrics& metrics) noexcept;
std::uint64_t Q7FreeDescriptorSlots(const Q7MIDIIngressHandle& ingress) noexcept;
// Counts unpublished bytes as cancelled and forgets them (generation change, destruction).
void Q7CancelPendingBytes(Q7MIDIIngressHandle& ingress) noexcept;
void Q7PublishWriteIndexAndSignal(Q7MIDIIngressHandle& ingress) noexcept;

// Worker steps: delivers batches until every descriptor published so far is delivered.
void Q7IngressDrainPublished(Q7MIDIIngressHandle& ingress) noexcept;
void* Q7IngressWorkerMain(void* ingress) noexcept;

// The batch accounts for every byte observed (accepted, filtered, dropped,
// cancelled or pending), has drained everything accepted, and its two hashes
// agree. The ingress's own check of itself, for tests and benchmarks.
bool Q7BatchBalances(const Q7MIDIIngressBatch& batch) noexcept;

// Stops the process for a broken invariant of the ingress.
[[noreturn]] void Q7IngressFatal(const char* reason, const char* file, int line) noexcept;
#define Q7_INGRESS_FATAL(reason) Q7IngressFatal((reason), __FILE__, __LINE__)
