/*
 * Waits on the transport's worker queue until MIDI receive has stayed quiet for a set time, then
 * reports whether quiet was reached and how many bytes remain undecoded. drainPendingReceives
 * clamps the times and posts startReceiveDrain, which records the receive generation and the
 * ingress's callback-owned byte count. pollReceiveDrain then reschedules itself until the quiet
 * window, pending deliveries and deadline allow it to post confirmReceiveDrain behind queued
 * decode jobs. One shared DrainState travels through these steps, and completeReceiveDrain or the
 * state's destructor ends it.
 */
#include "midi/transport/CoreMIDITransport.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace q7 {
namespace {

// Interval between polls while the ingress still holds batches not yet delivered to the receive
// queue.
constexpr std::uint64_t deliveryPollNanoseconds = 2'000'000;
// Cap for unsigned counts and delays, so they convert to int64 and chrono nanoseconds without
// wrapping.
constexpr std::uint64_t largestSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// seconds limited to 0...limit (negative or not a number: 0), in nanoseconds.
std::uint64_t clampedNanoseconds(double seconds, double limit) {
    // The negated comparison also catches NaN, for which every comparison is false. Example: 0.25
    // s with limit 5 gives 250,000,000; 12 s gives 5,000,000,000.
    if (!(seconds > 0)) {
        return 0;
    }
    return static_cast<std::uint64_t>(std::min(seconds, limit) * 1'000'000'000.0);
}

std::uint64_t pendingBytes(const std::shared_ptr<NativeMIDIReceiveIngress>& ingress) {
    // A missing ingress counts as nothing pending, and a count above the int64 maximum is capped
    // at it.
    return ingress ? std::min(ingress->pendingCallbackOwnedByteCount(), largestSigned) : 0;
}

} // namespace

// The values one drain carries from step to step; only the receive queue
// touches them, and whoever lets go of the last step.
//
// The completion is called exactly once: by the step that finishes the
// drain, or, when the transport stops or goes away and its queue drops the
// drain's next step, as a drain that found no quiet and holds nothing.
struct CoreMIDITransport::DrainState {
    explicit DrainState(ReceiveDrainCompletion drainCompletion) : completion(std::move(drainCompletion)) {}
    DrainState(const DrainState&) = delete;
    DrainState& operator=(const DrainState&) = delete;
    // A drain dropped before any step completed it still reports once, as not quiet with zero
    // bytes.
    ~DrainState() { complete(MIDIReceiveDrainResult(false, 0)); }

    void complete(const MIDIReceiveDrainResult& result) {
        // Swapping the handler for null first makes any second call, the destructor's included, do
        // nothing.
        if (const ReceiveDrainCompletion call = std::exchange(completion, nullptr)) {
            call(result);
        }
    }

    // Receive generation at the start; any later change ends the drain as not quiet.
    std::uint64_t generation = 0;
    std::uint64_t startedNanoseconds = 0;
    std::uint64_t quietNanoseconds = 0;
    std::uint64_t deadlineNanoseconds = 0;
    // Callback-owned byte count seen at the last check; a change in it counts as native activity.
    std::uint64_t observedPendingByteCount = 0;
    // Last time the pending byte count was seen to change; it starts at the drain's start time.
    std::uint64_t nativeActivityNanoseconds = 0;

private:
    ReceiveDrainCompletion completion;
};

void CoreMIDITransport::drainPendingReceives(double quietFor, double timeout, ReceiveDrainCompletion completion) {
    // Quiet is capped at 5 s and the timeout at 30 s, and the limit never falls below the quiet
    // window. Example: quietFor 0.2 and timeout 0.1 give a 200 ms limit.
    const std::uint64_t quiet = clampedNanoseconds(quietFor, 5.0);
    const std::uint64_t limit = std::max(clampedNanoseconds(timeout, 30.0), quiet);
    auto drain = std::make_shared<DrainState>(std::move(completion));
    drain->quietNanoseconds = quiet;
    // If the transport is gone when the job runs, the drain state is released and its destructor
    // completes it.
    workerQueue_->async([weak = weak_from_this(), limit, drain = std::move(drain)]() mutable {
        if (const auto transport = weak.lock()) {
            transport->startReceiveDrain(std::move(drain), limit);
        }
    });
}

void CoreMIDITransport::startReceiveDrain(std::shared_ptr<DrainState> drain, std::uint64_t timeoutNanoseconds) {
    drain->generation = receiveGeneration();
    drain->startedNanoseconds = uptimeNanoseconds();
    drain->deadlineNanoseconds = drain->startedNanoseconds + timeoutNanoseconds;
    // The baseline count is taken here, so only changes after the start count as activity.
    drain->observedPendingByteCount = pendingBytes(selectedIngress(drain->generation));
    drain->nativeActivityNanoseconds = drain->startedNanoseconds;
    pollReceiveDrain(std::move(drain));
}

void CoreMIDITransport::pollReceiveDrain(std::shared_ptr<DrainState> drain) {
    if (receiveGeneration() != drain->generation) {
        drain->complete(MIDIReceiveDrainResult(false, 0));
        return;
    }
    const std::uint64_t now = uptimeNanoseconds();
    const std::shared_ptr<NativeMIDIReceiveIngress> ingress = selectedIngress(drain->generation);
    const std::uint64_t count = pendingBytes(ingress);
    if (count != drain->observedPendingByteCount) {
        drain->nativeActivityNanoseconds = now;
    }
    drain->observedPendingByteCount = count;

    // Quiet is measured from the latest of the drain start, the last decoded activity and the last
    // native byte-count change. Example: started at 0, quiet 100 ms, decode activity at 50 ms, now
    // 120 ms: quietUntil is 150 ms, so the next poll comes 30 ms later unless the deadline is
    // nearer.
    const std::uint64_t quietUntil =
        std::max({drain->startedNanoseconds, lastReceiveActivityNanoseconds_, drain->nativeActivityNanoseconds}) +
        drain->quietNanoseconds;
    if (now < quietUntil) {
        if (now < drain->deadlineNanoseconds) {
            const std::uint64_t delay = std::min(drain->deadlineNanoseconds - now, quietUntil - now);
            scheduleReceiveDrainPoll(delay, std::move(drain));
        } else {
            completeReceiveDrain(*drain, false);
        }
        return;
    }
    // Even after quiet, batches still awaiting delivery would yet reach the decoder, so polling
    // goes on every 2 ms until they are gone or the deadline passes.
    if (ingress && ingress->pendingDeliveryCount() != 0) {
        if (now < drain->deadlineNanoseconds) {
            const std::uint64_t delay = std::min(drain->deadlineNanoseconds - now, deliveryPollNanoseconds);
            scheduleReceiveDrainPoll(delay, std::move(drain));
        } else {
            completeReceiveDrain(*drain, false);
        }
        return;
    }
    // Confirmed behind every decode job already queued.
    const std::uint64_t sequence = receiveActivitySequence_;
    workerQueue_->async([weak = weak_from_this(), drain = std::move(drain), sequence] {
        if (const auto transport = weak.lock()) {
            transport->confirmReceiveDrain(drain, sequence);
        }
    });
}

void CoreMIDITransport::scheduleReceiveDrainPoll(std::uint64_t afterNanoseconds, std::shared_ptr<DrainState> drain) {
    // Delays above the int64 maximum are capped before the chrono duration is built.
    const auto delay = std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(afterNanoseconds, largestSigned)));
    workerQueue_->asyncAfter(delay, [weak = weak_from_this(), drain = std::move(drain)] {
        if (const auto transport = weak.lock()) {
            transport->pollReceiveDrain(drain);
        }
    });
}

void CoreMIDITransport::confirmReceiveDrain(std::shared_ptr<DrainState> drain, std::uint64_t activitySequence) {
    const std::shared_ptr<NativeMIDIReceiveIngress> ingress = selectedIngress(drain->generation);
    const std::uint64_t count = pendingBytes(ingress);
    // Quiet is confirmed only if nothing moved since the poll: same generation, no decode
    // activity, same pending byte count and no undelivered batches.
    if (receiveGeneration() == drain->generation && receiveActivitySequence_ == activitySequence &&
        count == drain->observedPendingByteCount && (!ingress || ingress->pendingDeliveryCount() == 0)) {
        completeReceiveDrain(*drain, true);
        return;
    }
    // Otherwise a changed byte count restarts the quiet window, and the poll decides again, ending
    // the drain if the generation moved.
    if (count != drain->observedPendingByteCount) {
        drain->nativeActivityNanoseconds = uptimeNanoseconds();
        drain->observedPendingByteCount = count;
    }
    pollReceiveDrain(std::move(drain));
}

void CoreMIDITransport::completeReceiveDrain(DrainState& drain, bool didReachQuiescence) {
    std::uint64_t incomplete = 0;
    // Only decoders of the drain's generation count, and a negative active byte count adds
    // nothing.
    for (const auto& [key, decoder] : receiveDecoders_) {
        if (key.generation == drain.generation) {
            incomplete += static_cast<std::uint64_t>(std::max<std::int64_t>(decoder.activeByteCount(), 0));
        }
    }
    // Bytes the ingress still holds count as incomplete too, so the result is partial decoder
    // bytes plus undelivered bytes, capped at the int64 maximum.
    incomplete += pendingBytes(selectedIngress(drain.generation));
    drain.complete(
        MIDIReceiveDrainResult(didReachQuiescence, static_cast<std::int64_t>(std::min(incomplete, largestSigned))));
}

} // namespace q7
