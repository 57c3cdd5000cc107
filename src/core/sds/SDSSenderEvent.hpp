#pragma once

#include "core/sds/SDSControlMessage.hpp"

#include <cstdint>
#include <variant>

namespace q7 {

// One input to the SDS sender machine.
struct SDSSenderEvent {
    struct Control { // an ACK, NAK, WAIT, CANCEL or EOF from the receiver
        SDSControlMessage message;
        friend bool operator==(const Control&, const Control&) = default;
    };
    struct Timeout { // a timer the machine asked for fired
        std::uint64_t id;
        friend bool operator==(const Timeout&, const Timeout&) = default;
    };
    struct Start {
        friend bool operator==(const Start&, const Start&) = default;
    };
    struct Cancel { // the local user stops the send
        friend bool operator==(const Cancel&, const Cancel&) = default;
    };
    using Value = std::variant<Control, Timeout, Start, Cancel>;

    Value value;

    static SDSSenderEvent control(SDSControlMessage message) { return {Control{message}}; }
    static SDSSenderEvent timeout(std::uint64_t id) { return {Timeout{id}}; }
    static SDSSenderEvent start() { return {Start{}}; }
    static SDSSenderEvent cancel() { return {Cancel{}}; }

    friend bool operator==(const SDSSenderEvent&, const SDSSenderEvent&) = default;
};

} // namespace q7
