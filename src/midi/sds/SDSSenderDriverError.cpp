/*
 * Builds sender-driver errors through factories, each pairing a Kind with one payload alternative
 * and a user sentence that becomes what(). textualForm renders the kind with its payload. For
 * transport errors it tells a MIDITransportError apart from a plain description.
 */
#include "midi/sds/SDSSenderDriverError.hpp"

#include "core/base/TextualForm.hpp"

#include <utility>

namespace q7 {

SDSSenderDriverError::SDSSenderDriverError(Kind kind, Payload payload, std::string description)
    : Error(std::move(description)), kind_(kind), payload_(std::move(payload)) {}

SDSSenderDriverError SDSSenderDriverError::transfer(SDSTransferFailure failure) {
    std::string sentence = failure.what(); // "SDS transfer failed: " and the failure's textual form
    return {Kind::transfer, std::move(failure), std::move(sentence)};
}

SDSSenderDriverError SDSSenderDriverError::transport(MIDITransportError error) {
    // The sentence is built before the error is moved into the payload.
    std::string sentence = "MIDI communication failed: " + error.description();
    return {Kind::transport, std::move(error), std::move(sentence)};
}

// A plain description, such as the what() text that the driver's catch-all passes, is wrapped in
// OtherTransportError. The variant can then tell it apart from a MIDITransportError under the same
// Kind.
SDSSenderDriverError SDSSenderDriverError::transport(std::string description) {
    std::string sentence = "MIDI communication failed: " + description;
    return {Kind::transport, OtherTransportError{std::move(description)}, std::move(sentence)};
}

SDSSenderDriverError SDSSenderDriverError::invalidStateMachineOutput(SysExParseError error) {
    std::string sentence = "Q7Desk could not prepare the SDS message: " + error.description();
    return {Kind::invalidStateMachineOutput, std::move(error), std::move(sentence)};
}

SDSSenderDriverError SDSSenderDriverError::alreadyActive() {
    return {Kind::alreadyActive, std::monostate{}, "An SDS send session is already active."};
}

std::string SDSSenderDriverError::textualForm() const {
    switch (kind_) {
    case Kind::transfer: return TextualForm("transfer").value(std::get<SDSTransferFailure>(payload_)).str();
    case Kind::transport:
        // Two payload alternatives share Kind::transport, so the alternative is tested rather than
        // assumed.
        if (const auto* error = std::get_if<MIDITransportError>(&payload_)) {
            return TextualForm("transport").value(*error).str();
        }
        return TextualForm("transport").value(std::get<OtherTransportError>(payload_).description).str();
    case Kind::invalidStateMachineOutput:
        return TextualForm("invalidStateMachineOutput").value(std::get<SysExParseError>(payload_)).str();
    case Kind::alreadyActive: return "alreadyActive";
    }
    // Reached only for a Kind value outside the enumerators, and then yields an empty string.
    return {};
}

} // namespace q7
