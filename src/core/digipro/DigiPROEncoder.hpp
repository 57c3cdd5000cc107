#pragma once

#include "core/audio/AudioSample.hpp"
#include "core/base/Bytes.hpp"
#include "core/digipro/DigiPROEncodingError.hpp"
#include "core/sysex/SPS1UWFileName.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

// Turns one cycle of mono audio (1 to 16,384 samples) into a complete DigiPRO
// waveform message. The cycle's spectrum is brought onto 1,024 bins,
// band-limited, normalised and resynthesised at nine sizes from 1,024 down to
// 4 samples, each with the harmonics it can hold, weighted from
// DigiPROCoefficientTable. The same input always gives the same bytes.
namespace q7::DigiPROEncoder {

inline constexpr std::size_t maximumSampleCount = 16384;
inline constexpr std::size_t frameByteCount = 7027;
inline constexpr std::size_t rawPayloadByteCount = 6132;
inline constexpr std::size_t packedPayloadByteCount = 7008;
// Positions run from 0 to positionCount - 1.
inline constexpr int positionCount = 64;
// The message's length field: the bytes from the name through the closing F7.
inline constexpr std::int64_t encodedLength = 7017;

// Full-scale signed 32-bit samples. Throws DigiPROEncodingError: emptySample,
// then tooManySamples, then invalidPosition.
Bytes encode(std::span<const std::int32_t> monoPCM32, int position, const SPS1UWFileName& name);

// Signed 16-bit samples, each widened to value * 65536.
Bytes encode(std::span<const std::int16_t> monoPCM16, int position, const SPS1UWFileName& name);

// The chosen channel of a decoded sample (its mean, for a mix of stereo).
Bytes encode(const AudioSample& sample, int position, const SPS1UWFileName& name, AudioChannelSelection channel);

} // namespace q7::DigiPROEncoder
