#pragma once

#include "core/audio/AudioSample.hpp"
#include "core/base/Bytes.hpp"
#include "core/sds/SDSDumpHeaderMessage.hpp"
#include "core/sds/SDSSampleNameMessage.hpp"
#include "core/sysex/SPS1UWFileNameMessage.hpp"
#include "midi/sds/SDSReceiveFormat.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace q7 {

// One finished sample handed to the owner of a receive session.
struct SDSReceiveCompletion {
    SDSReceiveFormat format = SDSReceiveFormat::rawSDS; // never none
    SDSDumpHeaderMessage header;
    std::optional<SDSSampleNameMessage> sampleName;
    std::optional<SPS1UWFileNameMessage> sps1UWName;
    std::vector<std::int32_t> samples; // the words as received, channels interleaved
    // The words split into channels and left-justified to 32 bits.
    std::vector<std::vector<std::int32_t>> normalizedPCMChannels;
    // Present when the header and channels make a valid audio sample.
    std::optional<AudioSample> audioSample;
    std::uint16_t nextSamplePosition = 0;
    std::vector<Bytes> rawMessages; // the dump's messages as received, in order
    Bytes rawData;                  // rawMessages back to back

    // Channels of the header's rate and loop, or none when they cannot make an
    // audio sample: not 1 or 2 channels, a rate outside 1 to 768,000 Hz,
    // channels of unequal length. A loop that does not fit is left out.
    static std::optional<AudioSample> makeAudioSample(const SDSDumpHeaderMessage& header,
                                                      const std::vector<std::vector<std::int32_t>>& channels);

    friend bool operator==(const SDSReceiveCompletion&, const SDSReceiveCompletion&) = default;
};

// A finished dump that the receive session holds back for a short grace
// period, so that a trailing end-of-file or SPS-1UW name still joins it.
struct PendingSDSReceiveCompletion {
    std::uint64_t id = 0; // never 0; lets a late grace timer recognise its own completion
    SDSReceiveFormat format = SDSReceiveFormat::rawSDS;
    SDSDumpHeaderMessage header;
    std::optional<SDSSampleNameMessage> sampleName;
    std::optional<SPS1UWFileNameMessage> sps1UWName;
    std::vector<std::int32_t> samples;
    std::uint16_t nextSamplePosition = 0;
    std::uint8_t endOfFilePacketNumber = 0; // of the last accepted data packet; a trailing end-of-file carries it
    std::vector<Bytes> rawMessages;

    // The completion record: channels split and left-justified, the audio
    // sample where the header allows, the raw messages also back to back.
    SDSReceiveCompletion materialize() const&;
    // The same, taking the words and messages over instead of copying them.
    SDSReceiveCompletion materialize() &&;

    friend bool operator==(const PendingSDSReceiveCompletion&, const PendingSDSReceiveCompletion&) = default;
};

} // namespace q7
