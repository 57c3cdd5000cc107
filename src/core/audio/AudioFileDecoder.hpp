#pragma once

#include "core/audio/AudioSample.hpp"
#include "core/base/Bytes.hpp"

#include <cstdint>

namespace q7::AudioFileDecoder {

// The largest file that is decoded (512 MiB); bounds the memory of one decode.
inline constexpr std::int64_t maximumFileBytes = 536'870'912;

// Reads a whole WAV (integer PCM of 8, 16, 24 or 32 bits, float of 32 or 64
// bits, plain or extensible), AIFF (integer of 1 to 32 bits) or AIFC (NONE,
// sowt, fl32, fl64) file, mono or stereo, with the first loop of a WAV smpl
// chunk or the AIFF sustain loop. Throws AudioCodecError and returns nothing
// partial.
AudioSample decode(ByteSpan file);

} // namespace q7::AudioFileDecoder
