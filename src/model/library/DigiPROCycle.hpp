#pragma once

#include "core/audio/AudioSample.hpp"

#include <optional>
#include <string_view>

namespace q7 {

// The samples of one channel a DigiPRO waveform is made from: all of them,
// or with a loop exactly those from its start through its end. A loop that
// does not lie within the channel throws
// AppModelError::conversionLoopOutOfRange naming the item; nothing outside
// the channel is ever read.
AudioSample::Channel digiPROCycle(const AudioSample::Channel& channel, const std::optional<AudioLoop>& loop,
                                  std::string_view itemName);

} // namespace q7
