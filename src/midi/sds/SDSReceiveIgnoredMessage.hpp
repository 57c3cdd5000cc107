#pragma once

#include "core/base/Bytes.hpp"

#include <string>

namespace q7 {

// Why the receive session passed a message over.
enum class SDSReceiveIgnoredReason {
    genericSysEx,      // a SysEx message that is not a universal non-real-time one, ignored by the receiver
    rejectedSDS,       // a universal non-real-time message the receiver ignored, or any message after a failed reply
    receiveFormatNone, // every message received in format none
};

inline std::string textualForm(SDSReceiveIgnoredReason reason) {
    switch (reason) {
    case SDSReceiveIgnoredReason::genericSysEx: return "genericSysEx";
    case SDSReceiveIgnoredReason::rejectedSDS: return "rejectedSDS";
    case SDSReceiveIgnoredReason::receiveFormatNone: return "receiveFormatNone";
    }
    return {};
}

struct SDSReceiveIgnoredMessage {
    Bytes data; // the whole message
    SDSReceiveIgnoredReason reason = SDSReceiveIgnoredReason::genericSysEx;

    friend bool operator==(const SDSReceiveIgnoredMessage&, const SDSReceiveIgnoredMessage&) = default;
};

} // namespace q7
