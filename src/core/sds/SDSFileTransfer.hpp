#pragma once

#include "core/base/Bytes.hpp"
#include "core/sds/SDSDumpHeaderMessage.hpp"

#include <cstdint>
#include <vector>

namespace q7 {

// One complete SDS dump as it was stored in a SysEx file, every message kept
// byte for byte: what a sender puts on the wire to send that dump again.
struct SDSFileTransfer {
    SDSDumpHeaderMessage header;
    // A leading SPS-1UW name (if any), the header message, then the SDS
    // sample-name and SPS-1UW name messages that followed it, in file order.
    std::vector<Bytes> preambleMessages;
    // The data packet messages, in file order.
    std::vector<Bytes> packetMessages;
    // The end-of-file message and a trailing SPS-1UW name, in the order found.
    std::vector<Bytes> completionMessages;
    // The sample words each packet carries: a full packet's worth for all but
    // the last, the remainder for the last.
    std::vector<std::int64_t> packetSampleWordCounts;

    std::int64_t totalSampleWords() const noexcept;
    // The bytes of every preamble, packet and completion message.
    std::int64_t wireByteCount() const noexcept;

    friend bool operator==(const SDSFileTransfer&, const SDSFileTransfer&) = default;
};

} // namespace q7
