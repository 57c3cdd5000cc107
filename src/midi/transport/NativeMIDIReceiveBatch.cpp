/*
 * Copies one ingress batch into owned storage and then converts it into the application's
 * MIDIRawReceiveBatch. The conversion adds the source endpoint ID and name, which the caller
 * supplies. In from, per-batch unsigned counts are clamped into the int64 range, while sequences,
 * cumulative counters, durations and hashes are assigned as they are. The two hashes are passed on
 * only when the ingress marks them available.
 */
#include "midi/transport/NativeMIDIReceiveBatch.hpp"

#include "ingress/Q7MIDIIngress.hpp"

#include <algorithm>
#include <limits>

namespace q7 {
namespace {

// Clamps instead of wrapping. For example, 2^63 + 5 would turn negative with a plain cast, but
// here it becomes 9,223,372,036,854,775,807; smaller values pass through unchanged.
std::int64_t capped(std::uint64_t count) noexcept {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(count, largest));
}

// The parameter type fixes the input at exactly twelve counts, and they are copied into the start
// of a value-initialised Buckets.
NativeMIDIReceiveBatch::Buckets buckets(const std::uint64_t (&counts)[12]) noexcept {
    NativeMIDIReceiveBatch::Buckets copy{};
    std::copy(std::begin(counts), std::end(counts), copy.begin());
    return copy;
}

} // namespace

NativeMIDIReceiveBatch NativeMIDIReceiveBatch::from(const Q7MIDIIngressBatch& batch) {
    NativeMIDIReceiveBatch copy;
    // batch.bytes is never read when byteCount is 0, so bytes stays empty whatever that pointer
    // holds.
    if (batch.byteCount != 0) {
        copy.bytes.assign(batch.bytes, batch.bytes + batch.byteCount);
    }
    copy.batchSequence = batch.batchSequence;
    copy.firstCallbackSequence = batch.firstCallbackSequence;
    copy.lastCallbackSequence = batch.lastCallbackSequence;
    // Only these per-batch counts and high-water marks go through capped; the sequence numbers
    // above are copied directly.
    copy.callbackCount = capped(batch.callbackCount);
    copy.packetCount = capped(batch.packetCount);
    copy.observedByteCount = capped(batch.observedByteCount);
    copy.acceptedByteCount = capped(batch.acceptedByteCount);
    copy.filteredRealtimeByteCount = capped(batch.filteredRealtimeByteCount);
    copy.droppedByteCount = capped(batch.droppedByteCount);
    copy.uncountedLossCount = capped(batch.uncountedLossCount);
    copy.cancelledPendingByteCount = capped(batch.cancelledPendingByteCount);
    copy.pendingCallbackOwnedByteCount = capped(batch.pendingCallbackOwnedByteCount);
    copy.minimumCallbackByteCount = capped(batch.minimumCallbackByteCount);
    copy.maximumCallbackByteCount = capped(batch.maximumCallbackByteCount);
    copy.minimumPacketByteCount = capped(batch.minimumPacketByteCount);
    copy.maximumPacketByteCount = capped(batch.maximumPacketByteCount);
    copy.queueHighWaterByteCount = capped(batch.queueHighWaterByteCount);
    copy.queueHighWaterDescriptorCount = capped(batch.queueHighWaterDescriptorCount);
    // The cumulative counters and nanosecond maxima are assigned without capped.
    copy.cumulativeCallbackCount = batch.cumulativeCallbackCount;
    copy.cumulativePacketCount = batch.cumulativePacketCount;
    copy.cumulativeObservedByteCount = batch.cumulativeObservedByteCount;
    copy.cumulativeAcceptedByteCount = batch.cumulativeAcceptedByteCount;
    copy.cumulativeFilteredRealtimeByteCount = batch.cumulativeFilteredRealtimeByteCount;
    copy.cumulativeDroppedByteCount = batch.cumulativeDroppedByteCount;
    copy.cumulativeUncountedLossCount = batch.cumulativeUncountedLossCount;
    copy.cumulativeCancelledPendingByteCount = batch.cumulativeCancelledPendingByteCount;
    copy.cumulativeDrainedByteCount = batch.cumulativeDrainedByteCount;
    copy.maximumCallbackDurationNanoseconds = batch.maximumCallbackDurationNanoseconds;
    copy.maximumCallbackGapNanoseconds = batch.maximumCallbackGapNanoseconds;
    copy.maximumWorkerLagNanoseconds = batch.maximumWorkerLagNanoseconds;
    // The integer flag becomes a bool: any nonzero value means the hashes are available.
    copy.hashesAvailable = batch.hashesAvailable != 0;
    copy.acceptedFNV1a64 = batch.acceptedFNV1a64;
    copy.drainedFNV1a64 = batch.drainedFNV1a64;
    copy.callbackByteLengthBuckets = buckets(batch.callbackByteLengthBuckets);
    copy.packetByteLengthBuckets = buckets(batch.packetByteLengthBuckets);
    // source is kept in the copy but rawReceiveBatch does not pass it on; the endpoint identity
    // there comes from its arguments.
    copy.source = batch.source;
    copy.generation = batch.generation;
    copy.diagnosticsEpoch = batch.diagnosticsEpoch;
    return copy;
}

// sourceEndpointName is moved into the result, while bytes and every other field are copied from
// this object.
MIDIRawReceiveBatch NativeMIDIReceiveBatch::rawReceiveBatch(std::optional<std::int32_t> sourceEndpointID,
                                                            std::optional<std::string> sourceEndpointName) const {
    // When hashesAvailable is false, both hashes become nullopt, so the stored numbers are never
    // reported as hashes.
    const auto hash = [this](std::uint64_t value) {
        return hashesAvailable ? std::optional<std::uint64_t>(value) : std::nullopt;
    };
    // Designated initialisers must follow MIDIRawReceiveBatch's declaration order, so reordering
    // these lines breaks compilation. queueHighWaterByteCount fills ringHighWaterMark, and
    // observedFNV1a64 is always nullopt because this batch holds no observed hash.
    return MIDIRawReceiveBatch{
        .bytes = bytes,
        .sourceEndpointID = sourceEndpointID,
        .sourceEndpointName = std::move(sourceEndpointName),
        .generation = generation,
        .diagnosticsEpoch = diagnosticsEpoch,
        .batchSequence = batchSequence,
        .firstCallbackSequence = firstCallbackSequence,
        .lastCallbackSequence = lastCallbackSequence,
        .callbackCount = callbackCount,
        .packetCount = packetCount,
        .observedByteCount = observedByteCount,
        .acceptedByteCount = acceptedByteCount,
        .filteredRealtimeByteCount = filteredRealtimeByteCount,
        .droppedByteCount = droppedByteCount,
        .uncountedLossCount = uncountedLossCount,
        .cancelledPendingByteCount = cancelledPendingByteCount,
        .pendingCallbackOwnedByteCount = pendingCallbackOwnedByteCount,
        .minimumCallbackByteCount = minimumCallbackByteCount,
        .maximumCallbackByteCount = maximumCallbackByteCount,
        .minimumPacketByteCount = minimumPacketByteCount,
        .maximumPacketByteCount = maximumPacketByteCount,
        .ringHighWaterMark = queueHighWaterByteCount,
        .queueHighWaterDescriptorCount = queueHighWaterDescriptorCount,
        .cumulativeCallbackCount = cumulativeCallbackCount,
        .cumulativePacketCount = cumulativePacketCount,
        .cumulativeObservedByteCount = cumulativeObservedByteCount,
        .cumulativeAcceptedByteCount = cumulativeAcceptedByteCount,
        .cumulativeFilteredRealtimeByteCount = cumulativeFilteredRealtimeByteCount,
        .cumulativeDroppedByteCount = cumulativeDroppedByteCount,
        .cumulativeUncountedLossCount = cumulativeUncountedLossCount,
        .cumulativeCancelledPendingByteCount = cumulativeCancelledPendingByteCount,
        .cumulativeDrainedByteCount = cumulativeDrainedByteCount,
        .observedFNV1a64 = std::nullopt,
        .acceptedFNV1a64 = hash(acceptedFNV1a64),
        .drainedFNV1a64 = hash(drainedFNV1a64),
        .maximumCallbackDurationNanoseconds = maximumCallbackDurationNanoseconds,
        .maximumCallbackGapNanoseconds = maximumCallbackGapNanoseconds,
        .maximumWorkerLagNanoseconds = maximumWorkerLagNanoseconds,
        .callbackByteLengthBuckets = callbackByteLengthBuckets,
        .packetByteLengthBuckets = packetByteLengthBuckets,
    };
}

} // namespace q7
