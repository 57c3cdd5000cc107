#pragma once

// Every encoding of the WAV and AIFF writers, for tables of codec tests.

#include "core/audio/AudioFileEncoder.hpp"

#include <limits>
#include <optional>
#include <random>

namespace q7::test {

using AudioFileEncoder::AIFFEncoding;
using AudioFileEncoder::WAVEncoding;

// Each encoding with the bit depth it records and the bits of a sample it keeps.
struct EncodingCase {
    const char* name;
    std::optional<WAVEncoding> wav;
    std::optional<AIFFEncoding> aiff;
    std::int64_t bitDepth;
    bool isFloat;
    std::uint32_t keptBits;
};

inline const EncodingCase encodings[] = {
    {"WAV 8", WAVEncoding::integerPCM(8), std::nullopt, 8, false, 0xFF000000},
    {"WAV 16", WAVEncoding::integerPCM(16), std::nullopt, 16, false, 0xFFFF0000},
    {"WAV pcm16", WAVEncoding::pcm16(), std::nullopt, 16, false, 0xFFFF0000},
    {"WAV 24", WAVEncoding::integerPCM(24), std::nullopt, 24, false, 0xFFFFFF00},
    {"WAV 32", WAVEncoding::integerPCM(32), std::nullopt, 32, false, 0xFFFFFFFF},
    {"WAV float32", WAVEncoding::float32(), std::nullopt, 32, true, 0xFFFFFF00},
    {"AIFF 1", std::nullopt, AIFFEncoding::integerPCM(1), 1, false, 0xFF000000},
    {"AIFF 8", std::nullopt, AIFFEncoding::integerPCM(8), 8, false, 0xFF000000},
    {"AIFF 12", std::nullopt, AIFFEncoding::integerPCM(12), 12, false, 0xFFFF0000},
    {"AIFF pcm16", std::nullopt, AIFFEncoding::pcm16(), 16, false, 0xFFFF0000},
    {"AIFF 20", std::nullopt, AIFFEncoding::integerPCM(20), 20, false, 0xFFFFFF00},
    {"AIFF 24", std::nullopt, AIFFEncoding::integerPCM(24), 24, false, 0xFFFFFF00},
    {"AIFF 32", std::nullopt, AIFFEncoding::integerPCM(32), 32, false, 0xFFFFFFFF},
    {"AIFC sowt16", std::nullopt, AIFFEncoding::aifcSowt16(), 16, false, 0xFFFF0000},
    {"AIFC fl32", std::nullopt, AIFFEncoding::aifcFloat32(), 32, true, 0xFFFFFF00},
    {"AIFC fl64", std::nullopt, AIFFEncoding::aifcFloat64(), 64, true, 0xFFFFFFFF},
};

inline Bytes encode(const AudioSample& sample, const EncodingCase& encoding) {
    return encoding.wav ? AudioFileEncoder::wav(sample, *encoding.wav)
                        : AudioFileEncoder::aiff(sample, *encoding.aiff);
}

// Random samples, the extremes and small values near zero, reduced to the
// bits that the encoding keeps.
inline AudioSample::Channel channelFor(const EncodingCase& encoding, std::size_t frames, std::uint32_t seed) {
    std::mt19937 random(seed);
    constexpr auto int32Min = std::numeric_limits<std::int32_t>::min();
    constexpr auto int32Max = std::numeric_limits<std::int32_t>::max();
    AudioSample::Channel channel{int32Min, int32Max, 0, -1, 1, -256, 255};
    while (channel.size() < frames) {
        channel.push_back(static_cast<std::int32_t>(random()));
    }
    channel.resize(frames);
    for (auto& value : channel) {
        // Floats keep 24 significant bits, and full scale clamps back to int32Max.
        if (!(encoding.isFloat && value == int32Max)) {
            value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) & encoding.keptBits);
        }
    }
    return channel;
}

} // namespace q7::test
