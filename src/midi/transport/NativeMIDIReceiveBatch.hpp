#pragma once

#include "core/base/Bytes.hpp"
#include "midi/transport/MIDIRawReceiveBatch.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

struct Q7MIDIIngressBatch;

namespace q7 {

// One batch of received bytes as the receive ingress hands it to the
// transport: a copy of the bytes with the ingress's generation, counters and
// hashes. The counts from callbackCount to queueHighWaterDescriptorCount are
// capped at the largest signed 64-bit value.
struct NativeMIDIReceiveBatch {
    using Buckets = std::array<std::uint64_t, 12>;

    Bytes bytes{};
    std::uint64_t batchSequence = 0;
    std::uint64_t firstCallbackSequence = 0;
    std::uint64_t lastCallbackSequence = 0;
    std::int64_t callbackCount = 0;
    std::int64_t packetCount = 0;
    std::int64_t observedByteCount = 0;
    std::int64_t acceptedByteCount = 0;
    std::int64_t filteredRealtimeByteCount = 0;
    std::int64_t droppedByteCount = 0;
    // Input losses the platform reported without a byte count: the batch is
    // lossy, like one with dropped bytes.
    std::int64_t uncountedLossCount = 0;
    std::int64_t cancelledPendingByteCount = 0;
    std::int64_t pendingCallbackOwnedByteCount = 0;
    std::int64_t minimumCallbackByteCount = 0;
    std::int64_t maximumCallbackByteCount = 0;
    std::int64_t minimumPacketByteCount = 0;
    std::int64_t maximumPacketByteCount = 0;
    std::int64_t queueHighWaterByteCount = 0;
    std::int64_t queueHighWaterDescriptorCount = 0;
    std::uint64_t cumulativeCallbackCount = 0;
    std::uint64_t cumulativePacketCount = 0;
    std::uint64_t cumulativeObservedByteCount = 0;
    std::uint64_t cumulativeAcceptedByteCount = 0;
    std::uint64_t cumulativeFilteredRealtimeByteCount = 0;
    std::uint64_t cumulativeDroppedByteCount = 0;
    std::uint64_t cumulativeUncountedLossCount = 0;
    std::uint64_t cumulativeCancelledPendingByteCount = 0;
    std::uint64_t cumulativeDrainedByteCount = 0;
    std::uint64_t maximumCallbackDurationNanoseconds = 0;
    std::uint64_t maximumCallbackGapNanoseconds = 0;
    std::uint64_t maximumWorkerLagNanoseconds = 0;
    bool hashesAvailable = false;
    std::uint64_t acceptedFNV1a64 = 0; // 0 unless hashes are available
    std::uint64_t drainedFNV1a64 = 0;
    Buckets callbackByteLengthBuckets{};
    Buckets packetByteLengthBuckets{};
    std::uint32_t source = 0; // the platform's reference of the source
    std::uint64_t generation = 0;
    std::uint64_t diagnosticsEpoch = 0;

    // A copy of the ingress's batch record.
    static NativeMIDIReceiveBatch from(const Q7MIDIIngressBatch& batch);

    // The batch for the diagnostic capture, naming the source as given. The
    // hashes are present only when the ingress computed them.
    MIDIRawReceiveBatch rawReceiveBatch(std::optional<std::int32_t> sourceEndpointID,
                                        std::optional<std::string> sourceEndpointName) const;

    friend bool operator==(const NativeMIDIReceiveBatch&, const NativeMIDIReceiveBatch&) = default;
};

} // namespace q7
