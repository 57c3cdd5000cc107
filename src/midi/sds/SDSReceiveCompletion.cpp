/*
 * Turns a finished SDS dump into a completion record: the raw messages are joined, the interleaved
 * words are split into channels and left-justified to 32 bits, and an audio sample is built when
 * the header allows it. The helpers read loop, channel and rate fields from the extended header
 * when there is one and from the classic header otherwise. Any reason an audio sample cannot be
 * made becomes an empty optional, not an error.
 */
#include "midi/sds/SDSReceiveCompletion.hpp"

#include "core/audio/AudioCodecError.hpp"

#include <cmath>

namespace q7 {
namespace {

struct LoopFields {
    std::uint64_t start;
    std::uint64_t end;
    std::uint8_t type;
};

LoopFields loopFields(const SDSDumpHeaderMessage& header) {
    if (const auto* extended = header.extendedHeader()) {
        return {extended->loopStart(), extended->loopEnd(), extended->loopType()};
    }
    // Without an extended header, the classic header is taken to be present.
    const auto& classic = *header.classicHeader();
    return {classic.loopStart(), classic.loopEnd(), classic.loopType()};
}

std::size_t channelCount(const SDSDumpHeaderMessage& header) {
    const auto* extended = header.extendedHeader();
    // A classic header always means one channel.
    return extended ? extended->channelCount() : 1;
}

std::optional<std::int64_t> sampleRate(const SDSDumpHeaderMessage& header) {
    std::int64_t rate = 0;
    if (const auto* extended = header.extendedHeader()) {
        // The fraction counts units of 2^-28: integer 44,100 with fraction 2^27 gives 44,100.5,
        // which llround turns into 44,101.
        const double x = static_cast<double>(extended->sampleRateInteger()) +
                         static_cast<double>(extended->sampleRateFraction()) * std::ldexp(1.0, -28);
        if (!(x >= 1.0 && x <= 768'000.0)) { // also false for a value that is not a number
            return std::nullopt;
        }
        rate = std::llround(x); // halves away from zero
    } else {
        const auto legacy = header.classicHeader()->legacyReceiveSampleRate();
        if (!legacy) {
            return std::nullopt;
        }
        rate = *legacy;
    }
    if (rate < AudioSample::minimumSampleRate || rate > AudioSample::maximumSampleRate) {
        return std::nullopt;
    }
    return rate;
}

// The inclusive loop of the header when it is on and lies within the first channel.
std::optional<AudioLoop> loop(const SDSDumpHeaderMessage& header, const std::vector<std::int32_t>& firstChannel) {
    constexpr std::uint8_t loopOff = 0x7F;
    const LoopFields fields = loopFields(header);
    const auto start = static_cast<std::int64_t>(fields.start);
    const auto end = static_cast<std::int64_t>(fields.end);
    // A loop type of loopOff turns the loop off. Fields above the int64 range become negative in
    // the cast and are rejected. The end must lie inside the first channel, so an empty channel
    // never gets a loop.
    if (fields.type == loopOff || start < 0 || end < 0 || end < start || firstChannel.empty() ||
        end >= static_cast<std::int64_t>(firstChannel.size())) {
        return std::nullopt;
    }
    return AudioLoop{start, end};
}

} // namespace

std::optional<AudioSample> SDSReceiveCompletion::makeAudioSample(
    const SDSDumpHeaderMessage& header, const std::vector<std::vector<std::int32_t>>& channels) {
    // Only mono or stereo can make an audio sample; a header with more channels still has its
    // split channels returned in the completion.
    if (channels.size() != 1 && channels.size() != 2) {
        return std::nullopt;
    }
    const auto rate = sampleRate(header);
    if (!rate) {
        return std::nullopt;
    }
    try {
        return AudioSample(*rate, channels, header.significantBits(), false, loop(header, channels.front()));
    } catch (const AudioCodecError&) {
        return std::nullopt; // channels of unequal length
    }
}

namespace {

SDSReceiveCompletion materialized(PendingSDSReceiveCompletion pending) {
    Bytes rawData;
    std::size_t rawSize = 0;
    // The sizes are summed first so that rawData is allocated only once.
    for (const Bytes& message : pending.rawMessages) {
        rawSize += message.size();
    }
    rawData.reserve(rawSize);
    for (const Bytes& message : pending.rawMessages) {
        rawData.insert(rawData.end(), message.begin(), message.end());
    }

    const std::size_t count = channelCount(pending.header);
    std::vector<std::vector<std::int32_t>> channels(count);
    // A channel count of zero leaves channels empty and skips the split, so the division and the
    // modulo below never divide by zero.
    if (count > 0) {
        for (auto& channel : channels) {
            channel.reserve(pending.samples.size() / count);
        }
        // Words hold significantBits (8 to 28) signed bits, so the product
        // stays within 32 bits.
        const std::int64_t scale = std::int64_t{1} << (32 - pending.header.significantBits());
        for (std::size_t i = 0; i < pending.samples.size(); ++i) {
            // Words are dealt out round-robin, so with two channels the even indexes fill the
            // first channel. A trailing partial frame leaves the first channel longer, and
            // makeAudioSample then yields none.
            channels[i % count].push_back(static_cast<std::int32_t>(pending.samples[i] * scale));
        }
    }

    // Built before the initializer below moves channels away.
    auto audioSample = SDSReceiveCompletion::makeAudioSample(pending.header, channels);
    return SDSReceiveCompletion{
        .format = pending.format,
        .header = pending.header,
        .sampleName = std::move(pending.sampleName),
        .sps1UWName = pending.sps1UWName,
        .samples = std::move(pending.samples),
        .normalizedPCMChannels = std::move(channels),
        .audioSample = std::move(audioSample),
        .nextSamplePosition = pending.nextSamplePosition,
        .rawMessages = std::move(pending.rawMessages),
        .rawData = std::move(rawData),
    };
}

} // namespace

SDSReceiveCompletion PendingSDSReceiveCompletion::materialize() const& {
    return materialized(*this);
}

SDSReceiveCompletion PendingSDSReceiveCompletion::materialize() && {
    return materialized(std::move(*this));
}

} // namespace q7
