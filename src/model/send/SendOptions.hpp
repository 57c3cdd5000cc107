#pragma once

#include "model/state/AppPreferences.hpp"

#include <cstdint>

namespace q7 {

// The options of one send session, frozen from the preferences when Send is
// pressed and never changed afterwards.
struct SendOptions {
    std::int64_t delayNanoseconds = 0; // pause after each raw message
    bool useHandshake = false;
    bool useExtendedSDS = false;
    bool sendSPS1UWName = false;
    std::uint8_t deviceNumber = 0; // at most 127

    // The delay in ticks limited to 0...120 (one tick is 1/60 s), the device
    // number limited to 127.
    static SendOptions from(const AppPreferences& preferences);

    friend bool operator==(const SendOptions&, const SendOptions&) = default;
};

} // namespace q7
