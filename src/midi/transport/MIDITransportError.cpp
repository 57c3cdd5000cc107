/*
 * Each named factory builds a transport error from a kind, a user-facing sentence handed to the
 * Error base, and the diagnostic fields text_, value_ and observed_. textualForm renders those
 * fields in a compact form chosen by kind. The meaning of each field depends on the kind, and only
 * coreMIDI also records the platform call.
 */
#include "midi/transport/MIDITransportError.hpp"

#include "core/base/TextualForm.hpp"
#include "platform/LocaleNumberFormat.hpp"
#include "platform/midi/MIDIPlatformFailure.hpp"

#include <fmt/format.h>

namespace q7 {

// value_ holds the status for coreMIDI, the endpoint id, the size limit or the speed, depending on
// the kind.
MIDITransportError::MIDITransportError(Kind kind, std::string text, std::int64_t value, std::int64_t observed,
                                       std::string sentence)
    : Error(std::move(sentence)), kind_(kind), text_(std::move(text)), value_(value), observed_(observed) {}

MIDITransportError MIDITransportError::coreMIDI(std::string operation, std::int32_t status, std::string call) {
    // The sentence embeds the platform call and status as technical details, while the operation
    // name is kept only for diagnostics in text_.
    std::string sentence =
        "Linux could not complete the MIDI operation. Check that the MIDI device is connected, then try again. "
        "Technical details: " +
        MIDIPlatformFailure::technicalDetails(call, status) + ".";
    MIDITransportError error{Kind::coreMIDI, std::move(operation), status, 0, std::move(sentence)};
    // The call is stored after construction because the constructor takes no call. textualForm
    // omits an empty call.
    error.platformCall_ = std::move(call);
    return error;
}

MIDITransportError MIDITransportError::endpointUnavailable(std::int32_t endpointID) {
    // The endpoint id is kept for diagnostics only; the sentence does not show it.
    return {Kind::endpointUnavailable, {}, endpointID, 0,
            "Q7Desk can\u2019t find a previously selected MIDI port. Reconnect the MIDI device or choose another "
            "input or output in Settings."};
}

MIDITransportError MIDITransportError::invalidSysEx(std::string reason) {
    // The reason is spliced between "because" and a closing period, so it must read as a clause.
    // It is also kept in text_.
    std::string sentence = "This SysEx message can\u2019t be sent because " + reason + ".";
    return {Kind::invalidSysEx, std::move(reason), 0, 0, std::move(sentence)};
}

MIDITransportError MIDITransportError::messageTooLarge(std::int64_t limit) {
    // The limit goes into value_ for diagnostics and into the sentence for the user.
    return {Kind::messageTooLarge, {}, limit, 0,
            "This MIDI message is too large to send. The maximum size is " + localeGroupedInteger(limit) + " bytes."};
}

MIDITransportError MIDITransportError::invalidMaximumSysExSpeed(std::int64_t bytesPerSecond) {
    return {Kind::invalidMaximumSysExSpeed, {}, bytesPerSecond, 0,
            fmt::format("Q7Desk could not apply the requested Turbo MIDI speed ({} bytes per second).",
                        bytesPerSecond)};
}

MIDITransportError MIDITransportError::maximumSysExSpeedVerificationFailed(std::int64_t requested,
                                                                           std::int64_t observed) {
    // This is the only kind that fills observed_: the requested speed goes into value_ and the
    // driver's reported speed into observed_.
    return {Kind::maximumSysExSpeedVerificationFailed, {}, requested, observed,
            fmt::format("The MIDI driver did not retain the requested Turbo MIDI speed. Q7Desk requested {} bytes "
                        "per second, but the driver reported {} bytes per second. Reconnect the TM-1 and negotiate "
                        "Turbo again.",
                        requested, observed)};
}

MIDITransportError MIDITransportError::noOutputSelected() {
    return {Kind::noOutputSelected, {}, 0, 0, "No MIDI output is selected. Choose one in Settings before sending."};
}

MIDITransportError MIDITransportError::maximumSysExSpeedUnsupported() {
    return {Kind::maximumSysExSpeedUnsupported, {}, 0, 0,
            "The selected MIDI output does not support the speed setting required for Turbo MIDI."};
}

MIDITransportError MIDITransportError::receiveIngressAllocationFailed() {
    return {Kind::receiveIngressAllocationFailed, {}, 0, 0,
            "Q7Desk could not reserve its bounded MIDI receive buffers. Close other memory-intensive apps and try "
            "again."};
}

MIDITransportError MIDITransportError::cancelled() {
    return {Kind::cancelled, {}, 0, 0, "The MIDI send was cancelled."};
}

MIDITransportError MIDITransportError::eventListConstructionFailed() {
    return {Kind::eventListConstructionFailed, {}, 0, 0, "Q7Desk could not prepare the MIDI data for sending. Try again."};
}

std::string MIDITransportError::textualForm() const {
    switch (kind_) {
    // The operation, status and, when set, the call are rendered. The other kinds show only what
    // their factory stored, and those without fields render as bare names.
    case Kind::coreMIDI: {
        TextualForm form("coreMIDI");
        form.field("operation", text_).field("status", value_);
        if (!platformCall_.empty()) {
            form.field("call", platformCall_);
        }
        return form.str();
    }
    case Kind::endpointUnavailable: return TextualForm("endpointUnavailable").value(value_).str();
    case Kind::invalidSysEx: return TextualForm("invalidSysEx").value(text_).str();
    case Kind::messageTooLarge: return TextualForm("messageTooLarge").field("limit", value_).str();
    case Kind::invalidMaximumSysExSpeed: return TextualForm("invalidMaximumSysExSpeed").value(value_).str();
    case Kind::maximumSysExSpeedVerificationFailed:
        return TextualForm("maximumSysExSpeedVerificationFailed")
            .field("requested", value_)
            .field("observed", observed_)
            .str();
    case Kind::noOutputSelected: return "noOutputSelected";
    case Kind::maximumSysExSpeedUnsupported: return "maximumSysExSpeedUnsupported";
    case Kind::receiveIngressAllocationFailed: return "receiveIngressAllocationFailed";
    case Kind::cancelled: return "cancelled";
    case Kind::eventListConstructionFailed: return "eventListConstructionFailed";
    }
    // Reached only for a Kind value outside the enumerators.
    return {};
}

} // namespace q7
