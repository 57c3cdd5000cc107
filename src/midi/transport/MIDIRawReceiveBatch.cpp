/*
 * Checks whether a batch's cumulative counters conserve bytes exactly: every observed byte falls
 * in one bucket, and the accepted and drained streams match in count and hash.
 */
#include "midi/transport/MIDIRawReceiveBatch.hpp"

namespace q7 {

bool MIDIRawReceiveBatch::ringConservationIsExact() const noexcept {
    if (pendingCallbackOwnedByteCount < 0 || uncountedLossCount != 0) {
        return false;
    }
    // Unsigned arithmetic: the sum wraps exactly as the counters do.
    const std::uint64_t accountedFor = cumulativeAcceptedByteCount + cumulativeFilteredRealtimeByteCount +
                                       cumulativeDroppedByteCount + cumulativeCancelledPendingByteCount +
                                       static_cast<std::uint64_t>(pendingCallbackOwnedByteCount);
    // Comparing the optional hashes also checks presence, so one known hash and one absent hash do
    // not agree.
    return accountedFor == cumulativeObservedByteCount && cumulativeAcceptedByteCount == cumulativeDrainedByteCount &&
           acceptedFNV1a64 == drainedFNV1a64;
}

} // namespace q7
