/*
 * Turns the message sizes of one raw SysEx item into a timeline on the wire. Each message lasts
 * its byte count divided by the nominal rate of the turbo speed, and the next message starts after
 * the pause.
 */
#include "model/send/RawSysExWireEstimate.hpp"

#include <algorithm>
#include <cmath>

namespace q7 {

RawSysExWireEstimate::RawSysExWireEstimate(std::vector<std::int64_t> counts, TurboSpeed speed, double delay,
                                           bool followingItem)
    : messageByteCounts(std::move(counts)),
      turboSpeed(speed),
      interMessageDelay(std::isnan(delay) ? 0 : std::max(delay, 0.0)),
      hasFollowingItem(followingItem) {
    if (messageByteCounts.empty()) {
        messageByteCounts.push_back(1);
    }
    for (std::int64_t& count : messageByteCounts) {
        count = std::max<std::int64_t>(count, 1);
        totalBytes += count;
    }

    const auto rate = static_cast<double>(nominalBytesPerSecond(turboSpeed));
    double time = 0;
    std::int64_t bytes = 0;
    // Example with counts {10, 20}, rate r and delay d: message 0 runs from 0 to 10/r. Message 1
    // starts at 10/r + d, ends at 30/r + d and has 10 preceding bytes.
    for (std::size_t j = 0; j < messageByteCounts.size(); ++j) {
        const double end = time + static_cast<double>(messageByteCounts[j]) / rate;
        messageStartTimes.push_back(time);
        messageEndTimes.push_back(end);
        precedingMessageBytes.push_back(bytes);
        bytes += messageByteCounts[j];
        time = end + interMessageDelay;
    }
    modeledDuration = messageEndTimes.back() + (hasFollowingItem ? interMessageDelay : 0);
}

} // namespace q7
