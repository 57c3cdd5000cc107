#pragma once

// The real-time receive ingress: carries MIDI input from the platform's read
// callback thread to a worker thread without locking, allocating or blocking
// on the callback thread, and counts every byte it sees.
//
// The read callback (the producer) copies the bytes of each packet list into a
// preallocated byte ring and publishes descriptors into a preallocated queue;
// a worker thread per ingress turns the descriptors into batches in a
// preallocated delivery buffer and hands each batch to a callback. A
// connection cell, given to the platform as the source's reference, lets the
// owner cut the read callback off safely.
//
// Every function is callable from C and null-safe: a null handle or cell makes
// it do nothing and return 0 or null.

#include "platform/midi/MIDIPacketList.hpp"

#include <cstdint>
#include <type_traits>

extern "C" {

struct Q7MIDIIngressHandle;
struct Q7MIDIIngressConnection;

// One batch as the worker hands it over. The worker reuses the record; it and
// its bytes are valid only until the batch callback returns.
//
// The per-batch counts add up the driver callbacks whose counters the batch
// carries. The cumulative counts, the pending count and the high-water marks
// are the producer's as they stood when it published the batch's last
// descriptor, so that they balance against the bytes drained up to this batch.
struct Q7MIDIIngressBatch {
    const std::uint8_t* bytes; // in the delivery buffer
    std::uint64_t byteCount;
    std::uint32_t source;
    std::uint64_t generation;
    std::uint64_t diagnosticsEpoch;
    std::uint64_t batchSequence; // 1, 2, 3, ...; never 0
    std::uint64_t firstCallbackSequence;
    std::uint64_t lastCallbackSequence;
    std::uint64_t callbackCount;
    std::uint64_t packetCount;
    std::uint64_t observedByteCount;
    std::uint64_t acceptedByteCount;
    std::uint64_t filteredRealtimeByteCount;
    std::uint64_t droppedByteCount;
    std::uint64_t cancelledPendingByteCount;
    std::uint64_t pendingCallbackOwnedByteCount;
    std::uint64_t minimumCallbackByteCount;
    std::uint64_t maximumCallbackByteCount;
    std::uint64_t minimumPacketByteCount;
    std::uint64_t maximumPacketByteCount;
    std::uint64_t queueHighWaterByteCount;
    std::uint64_t queueHighWaterDescriptorCount;
    std::uint64_t cumulativeCallbackCount;
    std::uint64_t cumulativePacketCount;
    std::uint64_t cumulativeObservedByteCount;
    std::uint64_t cumulativeAcceptedByteCount;
    std::uint64_t cumulativeFilteredRealtimeByteCount;
    std::uint64_t cumulativeDroppedByteCount;
    std::uint64_t cumulativeCancelledPendingByteCount;
    std::uint64_t cumulativeDrainedByteCount;
    std::uint64_t maximumCallbackDurationNanoseconds;
    std::uint64_t maximumCallbackGapNanoseconds;
    std::uint64_t maximumWorkerLagNanoseconds;
    std::uint8_t hashesAvailable;
    std::uint64_t acceptedFNV1a64;
    std::uint64_t drainedFNV1a64;
    std::uint64_t callbackByteLengthBuckets[12];
    std::uint64_t packetByteLengthBuckets[12];
    // Input losses that the platform reported without a byte count; a batch
    // that carries one is lossy even though its counts balance.
    std::uint64_t uncountedLossCount;
    std::uint64_t cumulativeUncountedLossCount;
};

// Runs on the worker thread, one batch at a time, in order.
typedef void (*Q7MIDIIngressBatchCallback)(void* context, const Q7MIDIIngressBatch* batch);

// A new ingress with its worker thread, or null when the callback is null, a
// capacity is too small (ring and delivery buffer below 256 bytes, fewer than
// 4 descriptors), or memory or the thread cannot be had.
Q7MIDIIngressHandle* Q7MIDIIngressCreate(std::uint32_t source, std::uint64_t initialGeneration,
                                         std::uint64_t ringCapacity, std::uint64_t descriptorCapacity,
                                         std::uint64_t deliveryCapacity, Q7MIDIIngressBatchCallback callback,
                                         void* context) noexcept;
// Counts the bytes of an unfinished message as cancelled, lets the worker
// deliver everything published, stops it and frees the ingress. Must not be
// called on the worker thread (from inside the batch callback): that stops
// the process.
void Q7MIDIIngressDestroy(Q7MIDIIngressHandle* ingress) noexcept;

// A new connection cell for ingress, or null.
Q7MIDIIngressConnection* Q7MIDIIngressConnectionCreate(Q7MIDIIngressHandle* ingress) noexcept;
// Cuts the cell off from its ingress after waiting for read callbacks that
// are running; later read callbacks through it do nothing.
void Q7MIDIIngressConnectionClose(Q7MIDIIngressConnection* connection) noexcept;
// Closes the cell, then frees it.
void Q7MIDIIngressConnectionDestroy(Q7MIDIIngressConnection* connection) noexcept;

// The input port's read callback; sourceReference is the connection cell.
void Q7MIDIIngressReadProc(const q7::MIDIPacketList* packets, void* readReference, void* sourceReference) noexcept;
// The producer: captures one packet list. One call at a time per ingress.
void Q7MIDIIngressCapturePacketList(Q7MIDIIngressHandle* ingress, const q7::MIDIPacketList* packets) noexcept;

// Later captures are stamped with generation; bytes of an unfinished message
// of the old generation are cancelled. Takes effect at the next capture.
void Q7MIDIIngressSetGeneration(Q7MIDIIngressHandle* ingress, std::uint64_t generation) noexcept;
// Turns the producer's timing, size classes and the worker's hashes on or
// off; each change starts a new diagnostics epoch at the next capture.
void Q7MIDIIngressSetDiagnosticsEnabled(Q7MIDIIngressHandle* ingress, bool enabled) noexcept;
// Bytes of an unfinished message held back at the end of the last capture.
std::uint64_t Q7MIDIIngressPendingCallbackOwnedByteCount(const Q7MIDIIngressHandle* ingress) noexcept;
// Descriptors published but whose batch callback has not yet returned.
std::uint64_t Q7MIDIIngressPendingDeliveryCount(const Q7MIDIIngressHandle* ingress) noexcept;

} // extern "C"

static_assert(std::is_convertible_v<decltype(&Q7MIDIIngressReadProc), q7::MIDIReadProc>,
              "the read procedure must fit the platform's read callback");
