#pragma once

#include "core/base/Bytes.hpp"
#include "core/sds/SDSTransferFailure.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace q7 {

// The action cases that the SDS sender and receiver machines share: sending
// bytes, their numbered timers and the end of a failed transfer. A driver
// performs them in the order the machine returns them.
namespace SDSActions {

// One byte buffer to send; it may hold several complete SysEx messages.
struct Send {
    Bytes bytes;
    std::string textualForm() const;
    friend bool operator==(const Send&, const Send&) = default;
};

// Arm the one-shot timer id; when it fires, hand timeout(id) back to the machine.
struct ScheduleTimeout {
    std::uint64_t id;
    std::chrono::nanoseconds delay;
    std::string textualForm() const;
    friend bool operator==(const ScheduleTimeout&, const ScheduleTimeout&) = default;
};

struct CancelTimeout {
    std::uint64_t id;
    std::string textualForm() const;
    friend bool operator==(const CancelTimeout&, const CancelTimeout&) = default;
};

struct Failed {
    SDSTransferFailure failure;
    std::string textualForm() const;
    friend bool operator==(const Failed&, const Failed&) = default;
};

// A timer that no longer belongs to the running frame or packet fired.
struct IgnoredTimeout {
    std::uint64_t id;
    std::string textualForm() const;
    friend bool operator==(const IgnoredTimeout&, const IgnoredTimeout&) = default;
};

// Bytes as upper-case hexadecimal pairs separated by spaces: "F0 7E 00 7F 00 F7".
std::string hexBytes(ByteSpan bytes);

} // namespace SDSActions
} // namespace q7
