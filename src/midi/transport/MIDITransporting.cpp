/*
 * Fallbacks for transports that cannot report progress, drain input or set a speed; each one acts
 * at once on the caller's thread.
 */
#include "midi/transport/MIDITransporting.hpp"

namespace q7 {

void MIDITransporting::send(ByteSpan sysEx, const SendProgressHandler& progress) {
    send(sysEx);
    if (progress) {
        const auto length = static_cast<std::int64_t>(sysEx.size());
        // The single (length, length) report comes only after send returns, so progress is never
        // called if send throws.
        progress(length, length);
    }
}

void MIDITransporting::drainPendingReceives(double, double, ReceiveDrainCompletion completion) {
    if (completion) {
        completion(MIDIReceiveDrainResult(true, 0));
    }
}

void MIDITransporting::configureMaximumSysExSpeed(std::optional<std::int64_t> bytesPerSecond) {
    if (bytesPerSecond) {
        throw MIDITransportError::maximumSysExSpeedUnsupported();
    }
}

} // namespace q7
