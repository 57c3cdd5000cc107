/*
 * Checks how a pending SDS receive is materialized into a completion record. Received words are
 * left-justified into 32-bit PCM and split per channel. The header supplies a sample rate and a
 * loop, and the raw messages are joined. The helpers build classic or extended headers with device
 * 0 and sample number 5. pending wraps a header and its words in a PendingSDSReceiveCompletion
 * with fixed id, wav format and next sample position 6, so each test varies only what it checks
 * before calling materialize() and comparing the resulting fields.
 */
#include "midi/sds/SDSReceiveCompletion.hpp"

#include "core/sds/SDSDumpHeader.hpp"
#include "core/sds/SDSExtendedDumpHeader.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace q7 {
namespace {

using Words = std::vector<std::int32_t>;
using Channels = std::vector<Words>;

// Loop type the loop table expects to yield no AudioLoop; both helpers default to it, so the other
// tests see no loop.
constexpr std::uint8_t loopOff = 0x7F;
constexpr std::uint32_t period44100 = 22'676; // ns; read back as 44,100 Hz

// Classic header with device 0 and sample number 5; length counts sample words, and the loop
// fields default to an off loop from 0 to 0.
SDSDumpHeaderMessage classic(std::uint8_t bits, std::uint32_t length, std::uint32_t period = period44100,
                             std::uint32_t loopStart = 0, std::uint32_t loopEnd = 0, std::uint8_t loopType = loopOff) {
    return SDSDumpHeaderMessage::classic(SDSDumpHeader(0, 5, bits, period, length, loopStart, loopEnd, loopType));
}

// Extended header whose rate is an integer part plus a fraction; the rate table treats 1U << 27 as
// one half, so the fraction counts units of 2^-28.
SDSDumpHeaderMessage extended(std::uint8_t bits, std::uint64_t length, std::uint8_t channels,
                              std::uint32_t rateInteger = 48'000, std::uint32_t rateFraction = 0) {
    return SDSDumpHeaderMessage::extended(
        SDSExtendedDumpHeader(0, 5, bits, rateInteger, rateFraction, length, 0, 0, loopOff, channels));
}

// Gives every completion id 1, wav format, no names and next sample position 6; raw defaults to no
// messages, which leaves rawData empty.
PendingSDSReceiveCompletion pending(SDSDumpHeaderMessage header, Words samples, std::vector<Bytes> raw = {}) {
    return PendingSDSReceiveCompletion{
        .id = 1,
        .format = SDSReceiveFormat::wav,
        .header = std::move(header),
        .sampleName = std::nullopt,
        .sps1UWName = std::nullopt,
        .samples = std::move(samples),
        .nextSamplePosition = 6,
        .endOfFilePacketNumber = 0,
        .rawMessages = std::move(raw),
    };
}

// Each word is shifted up so its top significant bit lands at bit 31. A 16-bit 1 becomes 1 << 16 =
// 65,536, an 8-bit 127 becomes 127 << 24 = 2,130,706,432, and a 28-bit 134,217,727 becomes
// 134,217,727 << 4 = 2,147,483,632.
TEST(SDSReceiveCompletion, LeftJustifiesEachWordFromItsSignificantBits) {
    struct Case {
        std::uint8_t bits;
        Words words;
        Words expected;
    };
    // The minimum is written as -2'147'483'647 - 1 because 2'147'483'648 does not fit an int
    // literal before it is negated.
    const Case cases[] = {
        {16, {0, 1, -1}, {0, 65'536, -65'536}},
        {8, {-128, 127}, {-2'147'483'647 - 1, 2'130'706'432}},
        {12, {-1, 2'047}, {-1'048'576, 2'146'435'072}},
        {28, {-134'217'728, 134'217'727}, {-2'147'483'647 - 1, 2'147'483'632}},
    };
    for (const Case& c : cases) {
        // A classic header is mono, so its length equals the word count and every word becomes one
        // frame.
        const auto completion = pending(classic(c.bits, static_cast<std::uint32_t>(c.words.size())), c.words).materialize();
        EXPECT_EQ(completion.normalizedPCMChannels, Channels{c.expected}) << int(c.bits) << " bits";
        EXPECT_EQ(completion.samples, c.words) << "the received words stay as they came";
        ASSERT_TRUE(completion.audioSample.has_value());
        EXPECT_EQ(completion.audioSample->channels(), Channels{c.expected});
        EXPECT_EQ(completion.audioSample->sourceBitDepth(), c.bits);
        EXPECT_FALSE(completion.audioSample->sourceWasFloatingPoint());
        EXPECT_EQ(completion.audioSample->sampleRate(), 44'100);
    }
}

TEST(SDSReceiveCompletion, SplitsInterleavedWordsIntoChannels) {
    // Words are interleaved: with two channels, 1, 2, 3, 4 become {1, 3} and {2, 4}, each shifted
    // up by 16.
    const auto stereo = pending(extended(16, 2, 2), {1, 2, 3, 4}).materialize();
    EXPECT_EQ(stereo.normalizedPCMChannels, (Channels{{65'536, 196'608}, {131'072, 262'144}}));
    ASSERT_TRUE(stereo.audioSample.has_value());
    EXPECT_EQ(stereo.audioSample->channelCount(), 2);

    // An odd word count leaves the channels unequal: no audio, but both lists.
    const auto odd = pending(extended(16, 3, 2), {1, 2, 3, 4, 5}).materialize();
    EXPECT_EQ(odd.normalizedPCMChannels, (Channels{{65'536, 196'608, 327'680}, {131'072, 262'144}}));
    EXPECT_FALSE(odd.audioSample.has_value());

    // Even with one word per channel, three channels give three normalized lists but no audio
    // sample.
    const auto three = pending(extended(8, 1, 3), {1, 2, 3}).materialize();
    EXPECT_EQ(three.normalizedPCMChannels.size(), 3u);
    EXPECT_FALSE(three.audioSample.has_value());
}

TEST(SDSReceiveCompletion, TakesTheRateFromEitherHeaderWithinTheAudioRange) {
    struct Case {
        const char* what;
        SDSDumpHeaderMessage header;
        std::optional<std::int64_t> rate;
    };
    // 22,049 plus a fraction of exactly one half is 22,049.5 and rounds up to 22,050, while one
    // unit less stays at 22,049. Rates outside 1 to 768,000 Hz and a classic period of 0 leave no
    // audio sample.
    const Case cases[] = {
        {"fraction one half rounds up", extended(16, 1, 1, 22'049, 1U << 27), 22'050},
        {"fraction just below one half", extended(16, 1, 1, 22'049, (1U << 27) - 1), 22'049},
        {"largest rate", extended(16, 1, 1, 768'000), 768'000},
        {"zero", extended(16, 1, 1, 0, 0), std::nullopt},
        {"below one hertz", extended(16, 1, 1, 0, 1U << 27), std::nullopt},
        {"above the range", extended(16, 1, 1, 768'001), std::nullopt},
        {"classic 44.1 kHz", classic(16, 1), 44'100},
        {"classic 48 kHz", classic(16, 1, 20'833), 48'000},
        {"classic period 0", classic(16, 1, 0), std::nullopt},
    };
    for (const Case& c : cases) {
        // A single silent word, so only the rate decides whether an audio sample exists.
        const auto completion = pending(c.header, {0}).materialize();
        ASSERT_EQ(completion.audioSample.has_value(), c.rate.has_value()) << c.what;
        if (c.rate) {
            EXPECT_EQ(completion.audioSample->sampleRate(), *c.rate) << c.what;
        }
    }
}

TEST(SDSReceiveCompletion, KeepsTheHeaderLoopOnlyWhenItIsOnAndFitsTheFrames) {
    struct Case {
        std::uint32_t loopStart;
        std::uint32_t loopEnd;
        std::uint8_t loopType;
        std::optional<AudioLoop> expected;
    };
    // With four frames a loop is kept only when its type is not loopOff, start <= end and end <=
    // 3; the one-frame loop {2, 2} counts.
    const Case cases[] = {
        {0, 3, 0x00, AudioLoop{0, 3}}, // end one below the frame count
        {2, 2, 0x01, AudioLoop{2, 2}},
        {0, 3, loopOff, std::nullopt},
        {0, 4, 0x00, std::nullopt}, // end equal to the frame count
        {3, 2, 0x00, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto completion =
            pending(classic(16, 4, period44100, c.loopStart, c.loopEnd, c.loopType), {1, 2, 3, 4}).materialize();
        ASSERT_TRUE(completion.audioSample.has_value());
        EXPECT_EQ(completion.audioSample->loop(), c.expected) << c.loopStart << "-" << c.loopEnd;
    }
}

TEST(SDSReceiveCompletion, ADumpWithoutWordsMakesAnEmptySampleWithoutLoop) {
    // Loop type 0x00 is on, but with zero frames the end 0 is not below the frame count 0, so no
    // loop survives; the two channels still come back as two empty lists.
    auto header = SDSDumpHeaderMessage::extended(SDSExtendedDumpHeader(0, 5, 16, 44'100, 0, 0, 0, 0, 0x00, 2));
    const auto completion = pending(header, {}).materialize();
    EXPECT_TRUE(completion.samples.empty());
    EXPECT_EQ(completion.normalizedPCMChannels, (Channels{{}, {}}));
    ASSERT_TRUE(completion.audioSample.has_value());
    EXPECT_EQ(completion.audioSample->frameCount(), 0);
    EXPECT_EQ(completion.audioSample->loop(), std::nullopt);
}

TEST(SDSReceiveCompletion, CarriesTheRecordAndJoinsTheRawMessagesBackToBack) {
    const Bytes first{0xF0, 0x7E, 0x00, 0x01, 0x05, 0xF7};
    const Bytes second{0xF0, 0x7E, 0x00, 0x02, 0x00, 0xF7};
    auto source = pending(classic(16, 2), {1, 2}, {first, second});
    source.sampleName = SDSSampleNameMessage(0, 5, "KICK");
    source.sps1UWName = SPS1UWFileNameMessage(0, 5, SPS1UWFileName(Bytes{'K', 'I', 'C', 'K'}));
    const auto copied = source.materialize();
    EXPECT_EQ(copied.format, SDSReceiveFormat::wav);
    EXPECT_EQ(copied.header, source.header);
    EXPECT_EQ(copied.sampleName, source.sampleName);
    EXPECT_EQ(copied.sps1UWName, source.sps1UWName);
    EXPECT_EQ(copied.nextSamplePosition, 6);
    EXPECT_EQ(copied.rawMessages, (std::vector<Bytes>{first, second}));
    // rawData is the raw messages concatenated in order with nothing between them: 6 + 6 bytes
    // give 12.
    EXPECT_EQ(copied.rawData, (Bytes{0xF0, 0x7E, 0x00, 0x01, 0x05, 0xF7, 0xF0, 0x7E, 0x00, 0x02, 0x00, 0xF7}));

    // The rvalue overload may take the words over, but it must produce a record equal to the
    // copying one.
    EXPECT_EQ(std::move(source).materialize(), copied) << "taking the words over gives the same record";
    EXPECT_TRUE(pending(classic(16, 0), {}).materialize().rawData.empty());
}

} // namespace
} // namespace q7
