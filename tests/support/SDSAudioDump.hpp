#pragma once

// An audio sample as the words and header of one SDS dump, the way a sender
// prepares it, and test audio to send. Test-only.

#include "core/audio/AudioSample.hpp"
#include "core/sds/SDSDumpHeader.hpp"
#include "core/sds/SDSDumpHeaderMessage.hpp"
#include "core/sds/SDSExtendedDumpHeader.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace q7::test {

struct SDSAudioDump {
    SDSDumpHeaderMessage header;
    std::vector<std::int32_t> words; // channels interleaved, at the header's significant bits
};

// The sample's words at its source bit depth under a classic header (mono
// only) or an extended one, with its loop (forward) or loop off.
inline SDSAudioDump sdsAudioDump(const AudioSample& sample, bool extendedHeader, std::uint8_t deviceID,
                                 std::uint16_t sampleNumber) {
    const auto bits = static_cast<std::uint8_t>(sample.sourceBitDepth());
    const auto frames = static_cast<std::size_t>(sample.frameCount());
    const auto channels = static_cast<std::size_t>(sample.channelCount());
    std::vector<std::int32_t> words;
    words.reserve(frames * channels);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (std::size_t channel = 0; channel < channels; ++channel) {
            words.push_back(sample.channels()[channel][frame] >> (32 - bits));
        }
    }
    const std::optional<AudioLoop> loop = sample.loop();
    const auto loopStart = static_cast<std::uint32_t>(loop ? loop->start : 0);
    const auto loopEnd = static_cast<std::uint32_t>(loop ? loop->end : 0);
    const std::uint8_t loopType = loop ? 0x00 : 0x7F;
    const auto rate = static_cast<double>(sample.sampleRate());
    if (extendedHeader) {
        return {SDSDumpHeaderMessage::extended(SDSExtendedDumpHeader::fromSampleRate(
                    deviceID, sampleNumber, bits, rate, frames, loopStart, loopEnd, loopType,
                    static_cast<std::uint8_t>(channels))),
                std::move(words)};
    }
    return {SDSDumpHeaderMessage::classic(SDSDumpHeader::fromSampleRate(deviceID, sampleNumber, bits, rate,
                                                                         static_cast<std::uint32_t>(frames), loopStart,
                                                                         loopEnd, loopType)),
            std::move(words)};
}

// Audio at bits (left-justified) that reaches both ends of the range, with a
// loop over all but the first ten frames.
inline AudioSample testAudio(std::int64_t sampleRate, std::size_t channelCount, std::size_t frames, int bits) {
    const std::int64_t half = std::int64_t{1} << (bits - 1);
    std::vector<AudioSample::Channel> channels(channelCount, AudioSample::Channel(frames));
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (std::size_t channel = 0; channel < channelCount; ++channel) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            std::int64_t value = static_cast<std::int64_t>(state >> 33) % (2 * half) - half;
            if (frame == 0) {
                value = channel == 0 ? -half : half - 1;
            }
            channels[channel][frame] = static_cast<std::int32_t>(value * (std::int64_t{1} << (32 - bits)));
        }
    }
    const std::optional<AudioLoop> loop =
        frames > 10 ? std::optional<AudioLoop>(AudioLoop{10, static_cast<std::int64_t>(frames) - 1}) : std::nullopt;
    return AudioSample(sampleRate, std::move(channels), bits, false, loop);
}

} // namespace q7::test
