#pragma once

#include "core/turbo/TurboSpeed.hpp"

#include <cstdint>
#include <vector>

namespace q7 {

// How long the messages of one raw SysEx item occupy the MIDI wire at a
// speed, with a pause after each message: the pacing of a raw send.
struct RawSysExWireEstimate {
    // In send order, each at least 1; an empty list becomes {1}.
    std::vector<std::int64_t> messageByteCounts;
    std::int64_t totalBytes = 0;
    TurboSpeed turboSpeed = TurboSpeed::legacy;
    // Seconds after each message, at least 0.
    double interMessageDelay = 0;
    bool hasFollowingItem = false;
    // Seconds from the start of the item.
    std::vector<double> messageStartTimes;
    std::vector<double> messageEndTimes;
    // Bytes of all earlier messages of the item.
    std::vector<std::int64_t> precedingMessageBytes;
    // The whole item, with the pause after the last message when another item follows.
    double modeledDuration = 0;

    RawSysExWireEstimate(std::vector<std::int64_t> messageByteCounts, TurboSpeed turboSpeed, double interMessageDelay,
                         bool hasFollowingItem);

    friend bool operator==(const RawSysExWireEstimate&, const RawSysExWireEstimate&) = default;
};

} // namespace q7
