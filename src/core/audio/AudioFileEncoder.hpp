#pragma once

#include "core/audio/AudioSample.hpp"
#include "core/base/Bytes.hpp"

#include <cstdint>
#include <optional>

namespace q7::AudioFileEncoder {

// How samples are stored in a WAV file.
struct WAVEncoding {
    enum class Kind {
        integerPCM, // bitDepth bits, which must be 8, 16, 24 or 32
        pcm16,
        float32,
    };

    Kind kind = Kind::pcm16;
    std::int64_t bitDepth = 16;

    static WAVEncoding integerPCM(std::int64_t bitDepth) { return {Kind::integerPCM, bitDepth}; }
    static WAVEncoding pcm16() { return {Kind::pcm16, 16}; }
    static WAVEncoding float32() { return {Kind::float32, 32}; }

    friend bool operator==(const WAVEncoding&, const WAVEncoding&) = default;
};

// How samples are stored in an AIFF or AIFC file.
struct AIFFEncoding {
    enum class Kind {
        integerPCM,  // AIFF, significantBits of 1 to 32 in whole bytes, big-endian
        pcm16,       // AIFF, 16-bit big-endian
        aifcSowt16,  // AIFC "sowt", 16-bit little-endian
        aifcFloat32, // AIFC "fl32"
        aifcFloat64, // AIFC "fl64"
    };

    Kind kind = Kind::pcm16;
    std::int64_t significantBits = 16;

    static AIFFEncoding integerPCM(std::int64_t significantBits) { return {Kind::integerPCM, significantBits}; }
    static AIFFEncoding pcm16() { return {Kind::pcm16, 16}; }
    static AIFFEncoding aifcSowt16() { return {Kind::aifcSowt16, 16}; }
    static AIFFEncoding aifcFloat32() { return {Kind::aifcFloat32, 32}; }
    static AIFFEncoding aifcFloat64() { return {Kind::aifcFloat64, 64}; }

    friend bool operator==(const AIFFEncoding&, const AIFFEncoding&) = default;
};

// A complete WAV file: fmt, then smpl when the sample has a loop, then data.
// The smpl chunk's sample period defaults to the sample rate's period,
// rounded to whole nanoseconds. Throws AudioCodecError (unsupportedBitDepth,
// excessiveSize).
Bytes wav(const AudioSample& sample, WAVEncoding encoding,
          std::optional<std::uint32_t> loopSamplePeriodNanoseconds = std::nullopt);

// A complete AIFF or AIFC file: COMM, then MARK and INST when the sample has a
// loop, then SSND. The loop's end marker stands on its last frame. Throws
// AudioCodecError (unsupportedBitDepth, excessiveSize, invalidSampleRate).
Bytes aiff(const AudioSample& sample, AIFFEncoding encoding);

} // namespace q7::AudioFileEncoder
