/*
 * Turns one raw receive batch into the trace's text fields: counters through to_string, optional
 * hashes through hexHash or a word saying why they are absent, and length buckets as comma-joined
 * lists. hexHash is also used by the recorder for its running raw-file hash, and the recorder adds
 * its raw-file placement fields on top of these.
 */
#include "midi/capture/MIDIRawReceiveBatchTraceFields.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>

namespace q7 {
namespace {

// An absent hash still yields its field, holding the given word, so every batch line carries the
// same keys apart from the source fields.
std::string optionalHash(const std::optional<std::uint64_t>& hash, const char* whenAbsent) {
    return hash ? hexHash(*hash) : whenAbsent;
}

std::string joined(const MIDIRawReceiveBatch::Buckets& buckets) {
    // fmt::join writes the elements with "," and no spaces: e.g. counts 3, 0 and 12 give "3,0,12";
    // an empty range gives an empty string.
    return fmt::format("{}", fmt::join(buckets, ","));
}

} // namespace

std::string hexHash(std::uint64_t hash) {
    // Zero-padded so every hash has the same width: e.g. 255 gives 00000000000000ff.
    return fmt::format("{:016x}", hash);
}

MIDIDiagnosticFields rawReceiveBatchTraceFields(const MIDIRawReceiveBatch& batch) {
    using std::to_string;
    // Every key in this list appears in every batch line; the booleans are written as the words
    // true and false.
    MIDIDiagnosticFields fields{
        {"generation", to_string(batch.generation)},
        {"diagnosticsEpoch", to_string(batch.diagnosticsEpoch)},
        {"batchSequence", to_string(batch.batchSequence)},
        {"firstCallbackSequence", to_string(batch.firstCallbackSequence)},
        {"lastCallbackSequence", to_string(batch.lastCallbackSequence)},
        {"callbackCount", to_string(batch.callbackCount)},
        {"packetCount", to_string(batch.packetCount)},
        {"observedByteCount", to_string(batch.observedByteCount)},
        {"acceptedByteCount", to_string(batch.acceptedByteCount)},
        {"filteredRealtimeByteCount", to_string(batch.filteredRealtimeByteCount)},
        {"droppedByteCount", to_string(batch.droppedByteCount)},
        {"cancelledPendingByteCount", to_string(batch.cancelledPendingByteCount)},
        {"pendingCallbackOwnedByteCount", to_string(batch.pendingCallbackOwnedByteCount)},
        {"minimumCallbackByteCount", to_string(batch.minimumCallbackByteCount)},
        {"maximumCallbackByteCount", to_string(batch.maximumCallbackByteCount)},
        {"minimumPacketByteCount", to_string(batch.minimumPacketByteCount)},
        {"maximumPacketByteCount", to_string(batch.maximumPacketByteCount)},
        {"ringHighWaterMark", to_string(batch.ringHighWaterMark)},
        {"queueHighWaterDescriptorCount", to_string(batch.queueHighWaterDescriptorCount)},
        {"cumulativeCallbackCount", to_string(batch.cumulativeCallbackCount)},
        {"cumulativePacketCount", to_string(batch.cumulativePacketCount)},
        {"cumulativeObservedByteCount", to_string(batch.cumulativeObservedByteCount)},
        {"cumulativeAcceptedByteCount", to_string(batch.cumulativeAcceptedByteCount)},
        {"cumulativeFilteredRealtimeByteCount", to_string(batch.cumulativeFilteredRealtimeByteCount)},
        {"cumulativeDroppedByteCount", to_string(batch.cumulativeDroppedByteCount)},
        {"cumulativeCancelledPendingByteCount", to_string(batch.cumulativeCancelledPendingByteCount)},
        {"cumulativeDrainedByteCount", to_string(batch.cumulativeDrainedByteCount)},
        {"uncountedLossCount", to_string(batch.uncountedLossCount)},
        {"cumulativeUncountedLossCount", to_string(batch.cumulativeUncountedLossCount)},
        {"observedFNV1a64", optionalHash(batch.observedFNV1a64, "unavailableByDesign")},
        {"acceptedFNV1a64", optionalHash(batch.acceptedFNV1a64, "disabled")},
        {"drainedFNV1a64", optionalHash(batch.drainedFNV1a64, "disabled")},
        {"maximumCallbackDurationNanoseconds", to_string(batch.maximumCallbackDurationNanoseconds)},
        {"maximumCallbackGapNanoseconds", to_string(batch.maximumCallbackGapNanoseconds)},
        {"maximumWorkerLagNanoseconds", to_string(batch.maximumWorkerLagNanoseconds)},
        {"callbackByteLengthBuckets", joined(batch.callbackByteLengthBuckets)},
        {"packetByteLengthBuckets", joined(batch.packetByteLengthBuckets)},
        {"ringConservationExact", batch.ringConservationIsExact() ? "true" : "false"},
    };
    // The source fields appear only when the batch names a source, unlike the hashes, which always
    // produce a field.
    if (batch.sourceEndpointID) {
        fields["sourceEndpointID"] = to_string(*batch.sourceEndpointID);
    }
    if (batch.sourceEndpointName) {
        fields["sourceEndpointName"] = *batch.sourceEndpointName;
    }
    return fields;
}

} // namespace q7
