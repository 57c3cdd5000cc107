#pragma once

#include "core/base/Error.hpp"
#include "core/sds/SDSTransferFailure.hpp"
#include "core/sysex/SysExParseError.hpp"
#include "midi/transport/MIDITransportError.hpp"

#include <string>
#include <variant>

namespace q7 {

// Why an SDS send through the sender driver did not succeed; what() is the
// sentence shown to the user.
class SDSSenderDriverError final : public Error {
public:
    enum class Kind {
        transfer,                  // the sender machine reported a protocol failure or a cancel
        transport,                 // sending a message failed
        invalidStateMachineOutput, // the machine's bytes did not split into SysEx messages
        alreadyActive,             // start while another send runs
    };

    // A transport failure that is not a MIDITransportError carries only its description.
    struct OtherTransportError {
        std::string description;
        friend bool operator==(const OtherTransportError&, const OtherTransportError&) = default;
    };
    using Payload =
        std::variant<std::monostate, SDSTransferFailure, MIDITransportError, OtherTransportError, SysExParseError>;

    static SDSSenderDriverError transfer(SDSTransferFailure failure);
    static SDSSenderDriverError transport(MIDITransportError error);
    static SDSSenderDriverError transport(std::string description);
    static SDSSenderDriverError invalidStateMachineOutput(SysExParseError error);
    static SDSSenderDriverError alreadyActive();

    Kind kind() const noexcept { return kind_; }
    const Payload& payload() const noexcept { return payload_; }

    // transfer(remoteCancelled), transport("..."), alreadyActive.
    std::string textualForm() const;
    friend bool operator==(const SDSSenderDriverError& a, const SDSSenderDriverError& b) noexcept {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_;
    }

private:
    SDSSenderDriverError(Kind kind, Payload payload, std::string description);

    Kind kind_;
    Payload payload_;
};

} // namespace q7
