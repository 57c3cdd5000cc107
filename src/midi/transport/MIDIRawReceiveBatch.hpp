#pragma once

#include "core/base/Bytes.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace q7 {

// One batch of raw received MIDI 1 bytes as the receive ingress delivered it,
// with the ingress's counters, for the diagnostic capture. Build it with
// designated initialisers; acceptedByteCount, when left out, is the length of
// bytes.
struct MIDIRawReceiveBatch {
    using Buckets = std::array<std::uint64_t, 12>;

    Bytes bytes{}; // the accepted bytes, in arrival order
    std::optional<std::int32_t> sourceEndpointID{};
    std::optional<std::string> sourceEndpointName{};
    std::uint64_t generation = 0;
    std::uint64_t diagnosticsEpoch = 0;
    std::uint64_t batchSequence = 1; // counts from 1, never 0
    // The driver callbacks whose counters this batch carries (0 when none).
    std::uint64_t firstCallbackSequence = 0;
    std::uint64_t lastCallbackSequence = 0;
    std::int64_t callbackCount = 0;
    std::int64_t packetCount = 0;
    std::int64_t observedByteCount = 0;
    std::int64_t acceptedByteCount = static_cast<std::int64_t>(bytes.size());
    std::int64_t filteredRealtimeByteCount = 0; // timing clock and active sensing
    std::int64_t droppedByteCount = 0;          // no room in the ingress
    // Input losses the platform reported without a byte count (an ALSA input
    // overrun); a batch that carries one is lossy.
    std::int64_t uncountedLossCount = 0;
    std::int64_t cancelledPendingByteCount = 0; // unfinished message ended by a generation change or a stop
    std::int64_t pendingCallbackOwnedByteCount = 0;
    std::int64_t minimumCallbackByteCount = 0;
    std::int64_t maximumCallbackByteCount = 0;
    std::int64_t minimumPacketByteCount = 0;
    std::int64_t maximumPacketByteCount = 0;
    std::int64_t ringHighWaterMark = 0;
    std::int64_t queueHighWaterDescriptorCount = 0;
    // Running totals since the ingress was created; they wrap.
    std::uint64_t cumulativeCallbackCount = 0;
    std::uint64_t cumulativePacketCount = 0;
    std::uint64_t cumulativeObservedByteCount = 0;
    std::uint64_t cumulativeAcceptedByteCount = 0;
    std::uint64_t cumulativeFilteredRealtimeByteCount = 0;
    std::uint64_t cumulativeDroppedByteCount = 0;
    std::uint64_t cumulativeUncountedLossCount = 0;
    std::uint64_t cumulativeCancelledPendingByteCount = 0;
    std::uint64_t cumulativeDrainedByteCount = 0;
    // FNV-1a 64-bit hashes, when known.
    std::optional<std::uint64_t> observedFNV1a64{};
    std::optional<std::uint64_t> acceptedFNV1a64{};
    std::optional<std::uint64_t> drainedFNV1a64{};
    std::uint64_t maximumCallbackDurationNanoseconds = 0;
    std::uint64_t maximumCallbackGapNanoseconds = 0;
    std::uint64_t maximumWorkerLagNanoseconds = 0;
    Buckets callbackByteLengthBuckets{};
    Buckets packetByteLengthBuckets{};

    // Every observed byte is accounted for (accepted, filtered, dropped,
    // cancelled or still pending), everything accepted was drained, the
    // accepted and drained hashes agree (both absent counts as agreeing), and
    // the batch reports no loss of unknown size. The sums are taken modulo
    // 2^64, as the counters wrap; a negative pending count is not exact.
    bool ringConservationIsExact() const noexcept;

    friend bool operator==(const MIDIRawReceiveBatch&, const MIDIRawReceiveBatch&) = default;
};

} // namespace q7
