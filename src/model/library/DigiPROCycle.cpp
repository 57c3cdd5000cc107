/*
 * Cuts a channel down to its loop for a DigiPRO waveform. With no loop, the channel comes back
 * whole. Otherwise start and end are inclusive sample indices, checked against the channel length
 * before copying.
 */
#include "model/library/DigiPROCycle.hpp"

#include "model/state/AppModelError.hpp"

namespace q7 {

AudioSample::Channel digiPROCycle(const AudioSample::Channel& channel, const std::optional<AudioLoop>& loop,
                                  std::string_view itemName) {
    if (!loop) {
        return channel;
    }
    const auto count = static_cast<std::int64_t>(channel.size());
    if (loop->start < 0 || loop->end < loop->start || loop->end >= count) {
        throw AppModelError::conversionLoopOutOfRange(std::string(itemName), loop->start, loop->end, count);
    }
    return AudioSample::Channel(channel.begin() + loop->start, channel.begin() + loop->end + 1);
}

} // namespace q7
