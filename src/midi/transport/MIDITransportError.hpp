#pragma once

#include "core/base/Error.hpp"

#include <cstdint>
#include <string>

namespace q7 {

// Every failure of a transport operation; what() is the sentence shown to the user.
class MIDITransportError final : public Error {
public:
    enum class Kind {
        coreMIDI,                            // a platform MIDI call failed
        endpointUnavailable,                 // the identifier is not listed
        invalidSysEx,                        // the message cannot be sent as it is
        messageTooLarge,                     // the message exceeds the size limit
        invalidMaximumSysExSpeed,            // a speed outside 1...2,147,483,647
        maximumSysExSpeedVerificationFailed, // the driver reported another speed
        noOutputSelected,
        maximumSysExSpeedUnsupported,
        receiveIngressAllocationFailed,
        cancelled,
        eventListConstructionFailed,
    };

    // call: the backend's own call that failed beneath the operation
    // ("snd_seq_open"), empty when the platform layer found the failure itself.
    static MIDITransportError coreMIDI(std::string operation, std::int32_t status, std::string call = {});
    static MIDITransportError endpointUnavailable(std::int32_t endpointID);
    static MIDITransportError invalidSysEx(std::string reason);
    // The limit appears with the digit grouping of the user's locale.
    static MIDITransportError messageTooLarge(std::int64_t limit);
    static MIDITransportError invalidMaximumSysExSpeed(std::int64_t bytesPerSecond);
    static MIDITransportError maximumSysExSpeedVerificationFailed(std::int64_t requested, std::int64_t observed);
    static MIDITransportError noOutputSelected();
    static MIDITransportError maximumSysExSpeedUnsupported();
    static MIDITransportError receiveIngressAllocationFailed();
    static MIDITransportError cancelled();
    static MIDITransportError eventListConstructionFailed();

    Kind kind() const noexcept { return kind_; }
    // The platform call of coreMIDI, the reason of invalidSysEx.
    const std::string& text() const noexcept { return text_; }
    // The backend call of coreMIDI, when known.
    const std::string& platformCall() const noexcept { return platformCall_; }
    // The status of coreMIDI, the identifier of endpointUnavailable, the limit
    // of messageTooLarge, the speed of invalidMaximumSysExSpeed, the requested
    // speed of maximumSysExSpeedVerificationFailed.
    std::int64_t value() const noexcept { return value_; }
    // The observed speed of maximumSysExSpeedVerificationFailed.
    std::int64_t observed() const noexcept { return observed_; }

    std::string textualForm() const;
    friend bool operator==(const MIDITransportError& a, const MIDITransportError& b) noexcept {
        return a.kind_ == b.kind_ && a.text_ == b.text_ && a.value_ == b.value_ && a.observed_ == b.observed_ &&
               a.platformCall_ == b.platformCall_;
    }

private:
    MIDITransportError(Kind kind, std::string text, std::int64_t value, std::int64_t observed, std::string sentence);

    Kind kind_;
    std::string text_;
    std::string platformCall_;
    std::int64_t value_;
    std::int64_t observed_;
};

} // namespace q7
