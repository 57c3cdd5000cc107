#pragma once

#include "core/base/Bytes.hpp"
#include "core/turbo/TurboFrameError.hpp"
#include "core/turbo/TurboMessage.hpp"
#include "core/turbo/TurboSpeed.hpp"

#include <cstdint>

namespace q7 {

// The three TM-1 frames: the TurboMIDI prefix F0 00 20 3C 04 00, a command
// byte (1 query, 2 response, 3 limit), the speed code for response and limit,
// and F7.
namespace TurboFrame {

inline constexpr std::uint8_t queryCommand = 1;
inline constexpr std::uint8_t responseCommand = 2;
inline constexpr std::uint8_t limitCommand = 3;

// F0 00 20 3C 04 00 01 F7
Bytes query();
// F0 00 20 3C 04 00 02 <code> F7
Bytes response(TurboSpeed speed);
// F0 00 20 3C 04 00 03 <code> F7
Bytes limit(TurboSpeed speed);

// Strict: accepts exactly the frames above. Throws TurboFrameError for the
// first failing check: envelope, family, then length and speed per command.
TurboMessage decode(ByteSpan frame);

} // namespace TurboFrame
} // namespace q7
