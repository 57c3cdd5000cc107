#pragma once

#include "core/base/Bytes.hpp"

#include <cstdint>
#include <utility>
#include <variant>

namespace q7 {

// One input to the SDS receiver machine.
struct SDSReceiverEvent {
    struct Message { // one complete incoming SysEx message, F0 … F7
        Bytes bytes;
        friend bool operator==(const Message&, const Message&) = default;
    };
    struct Timeout { // a timer the machine asked for fired
        std::uint64_t id;
        friend bool operator==(const Timeout&, const Timeout&) = default;
    };
    struct Cancel { // the local user stops the receive
        friend bool operator==(const Cancel&, const Cancel&) = default;
    };
    using Value = std::variant<Message, Timeout, Cancel>;

    Value value;

    static SDSReceiverEvent message(Bytes bytes) { return {Message{std::move(bytes)}}; }
    static SDSReceiverEvent timeout(std::uint64_t id) { return {Timeout{id}}; }
    static SDSReceiverEvent cancel() { return {Cancel{}}; }

    friend bool operator==(const SDSReceiverEvent&, const SDSReceiverEvent&) = default;
};

} // namespace q7
