/*
 * Freezes the preferences into send options, turning the clamped tick delay into nanoseconds: 30
 * ticks give 30 × 10^9 / 60 = 500,000,000 ns.
 */
#include "model/send/SendOptions.hpp"

#include <algorithm>

namespace q7 {

SendOptions SendOptions::from(const AppPreferences& preferences) {
    const std::int64_t ticks = std::clamp<std::int64_t>(preferences.delayTicks, 0, 120);
    return {
        ticks * 1'000'000'000 / 60,
        preferences.useHandshake,
        preferences.useExtendedSDS,
        preferences.sendSPS1UWName,
        std::min<std::uint8_t>(preferences.deviceNumber, 127),
    };
}

} // namespace q7
