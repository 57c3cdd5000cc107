#pragma once

#include <cstdint>

namespace q7 {

// One accepted data packet of a received dump.
struct SDSReceiveProgress {
    std::uint8_t packetNumber = 0;         // 0-127
    std::int64_t receivedSampleWords = 0;  // words received so far in this dump
    std::int64_t totalSampleWords = 0;     // words the header announced

    friend bool operator==(const SDSReceiveProgress&, const SDSReceiveProgress&) = default;
};

} // namespace q7
