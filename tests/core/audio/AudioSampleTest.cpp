/*
 * Checks the rules AudioSample enforces when built and the helpers around it. Construction refuses
 * a bad sample rate, channel layout, bit depth or loop and reports the first broken rule in that
 * order, while rates 1 to 768000, one or two equal-length channels, depths 1 to 64 and a loop
 * inside the frames are accepted. Further tests cover field-by-field equality, mono down-mixing,
 * loop resolution by selection, the raw texts and JSON forms of the selection enums and of
 * AudioLoop, and the sentence and textual form of each AudioCodecError.
 */
#include "AudioFileBuilder.hpp"

#include "core/audio/AudioCodecError.hpp"
#include "core/audio/AudioSample.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace q7 {
namespace {

using Channel = AudioSample::Channel;
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();

// A silent channel of n frames; only the length matters to the rules under test.
Channel frames(std::size_t n) { return Channel(n, 0); }

// One constructor call that must fail, with the error it must raise.
struct RefusedSample {
    const char* name;
    std::int64_t rate;
    std::vector<Channel> channels;
    std::int64_t bits;
    std::optional<AudioLoop> loop;
    AudioCodecError expected;
};

TEST(AudioSample, RefusesTheFirstBrokenRuleInOrder) {
    // Rows named "before" break several rules at once; rate 0 with unequal channels, depth 0 and a
    // reversed loop raises only the rate error, which fixes the order rate, layout, bit depth,
    // loop. A loop needs 0 <= start <= end < frame count, so an end of 100 in 100 frames, or any
    // loop on no frames, is refused.
    const RefusedSample cases[] = {
        {"rate 0", 0, {frames(4)}, 16, std::nullopt, AudioCodecError::invalidSampleRate()},
        {"rate above 768000", 768'001, {frames(4)}, 16, std::nullopt, AudioCodecError::invalidSampleRate()},
        {"rate before layout", 0, {frames(10), frames(11)}, 0, AudioLoop{5, 1}, AudioCodecError::invalidSampleRate()},
        {"no channel", 44100, {}, 16, std::nullopt, AudioCodecError::unsupportedChannelLayout()},
        {"three channels", 44100, {frames(2), frames(2), frames(2)}, 16, std::nullopt,
         AudioCodecError::unsupportedChannelLayout()},
        {"layout before bit depth", 44100, {frames(10), frames(11)}, 0, std::nullopt,
         AudioCodecError::unsupportedChannelLayout()},
        {"bit depth 0", 44100, {frames(4)}, 0, std::nullopt, AudioCodecError::unsupportedBitDepth(0)},
        {"bit depth 65", 44100, {frames(4)}, 65, AudioLoop{9, 9}, AudioCodecError::unsupportedBitDepth(65)},
        {"end at frame count", 44100, {frames(100)}, 16, AudioLoop{0, 100}, AudioCodecError::invalidLoop()},
        {"start after end", 44100, {frames(100)}, 16, AudioLoop{1, 0}, AudioCodecError::invalidLoop()},
        {"negative start", 44100, {frames(100)}, 16, AudioLoop{-1, 5}, AudioCodecError::invalidLoop()},
        {"loop on no frames", 44100, {frames(0)}, 16, AudioLoop{0, 0}, AudioCodecError::invalidLoop()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::expectAudioCodecError([&] { AudioSample(c.rate, c.channels, c.bits, false, c.loop); }, c.expected);
    }
}

TEST(AudioSample, AcceptsTheLimitsOfEveryRule) {
    // Rate 1, bit depth 1 and a loop over every frame are the lowest values accepted.
    const AudioSample whole(1, {frames(100)}, 1, false, AudioLoop{0, 99});
    EXPECT_EQ(whole.frameCount(), 100);
    EXPECT_EQ(whole.channelCount(), 1);
    EXPECT_EQ(whole.loop(), (AudioLoop{0, 99}));

    // Rate 768000 and 64 bits are the highest accepted; channels may hold no frames when both have
    // the same length and no loop is given.
    const AudioSample empty(768'000, {frames(0), frames(0)}, 64, true, std::nullopt);
    EXPECT_EQ(empty.frameCount(), 0);
    EXPECT_EQ(empty.channelCount(), 2);
    EXPECT_TRUE(empty.sourceWasFloatingPoint());
}

TEST(AudioSample, EqualityComparesEveryField) {
    // Each comparison changes one field: rate, a sample value, bit depth, float flag, loop start,
    // or whether a loop exists.
    const AudioSample base(44100, {{1, 2, 3}}, 16, false, AudioLoop{0, 2});
    EXPECT_EQ(base, AudioSample(44100, {{1, 2, 3}}, 16, false, AudioLoop{0, 2}));
    EXPECT_NE(base, AudioSample(48000, {{1, 2, 3}}, 16, false, AudioLoop{0, 2}));
    EXPECT_NE(base, AudioSample(44100, {{1, 2, 4}}, 16, false, AudioLoop{0, 2}));
    EXPECT_NE(base, AudioSample(44100, {{1, 2, 3}}, 24, false, AudioLoop{0, 2}));
    EXPECT_NE(base, AudioSample(44100, {{1, 2, 3}}, 16, true, AudioLoop{0, 2}));
    EXPECT_NE(base, AudioSample(44100, {{1, 2, 3}}, 16, false, AudioLoop{1, 2}));
    EXPECT_NE(base, AudioSample(44100, {{1, 2, 3}}, 16, false, std::nullopt));
}

TEST(AudioSample, MonoPicksOrMixesChannelsWithoutOverflow) {
    // Frames 0 and 3 hold equal extremes in both channels, whose 32-bit sum would overflow, yet
    // the mix returns int32Max and int32Min unchanged.
    const AudioSample stereo(44100, {{int32Max, -1, -3, int32Min, 7}, {int32Max, 0, 0, int32Min, -8}}, 32, false,
                             std::nullopt);
    EXPECT_EQ(stereo.mono(AudioChannelSelection::left), (Channel{int32Max, -1, -3, int32Min, 7}));
    EXPECT_EQ(stereo.mono(AudioChannelSelection::right), (Channel{int32Max, 0, 0, int32Min, -8}));
    // Truncation toward zero: -1 and 0 give 0, -3 and 0 give -1, 7 and -8 give 0.
    EXPECT_EQ(stereo.mono(AudioChannelSelection::mix), (Channel{int32Max, 0, -1, int32Min, 0}));

    // A mono sample returns its only channel whatever the selection.
    const AudioSample mono(44100, {{5, 6}}, 16, false, std::nullopt);
    for (const auto selection : allAudioChannelSelections) {
        EXPECT_EQ(mono.mono(selection), (Channel{5, 6})) << rawValue(selection);
    }
}

TEST(AudioSample, ResolvedLoopFollowsTheSelection) {
    // forceOn loops the whole sample, 0 through frameCount - 1, ignoring the file's loop, and
    // forceOff drops the loop.
    const AudioSample looped(44100, {frames(10)}, 16, false, AudioLoop{2, 7});
    EXPECT_EQ(looped.resolvedLoop(AudioLoopSelection::sourceFile), (AudioLoop{2, 7}));
    EXPECT_EQ(looped.resolvedLoop(AudioLoopSelection::forceOn), (AudioLoop{0, 9}));
    EXPECT_EQ(looped.resolvedLoop(AudioLoopSelection::forceOff), std::nullopt);

    const AudioSample single(44100, {frames(1)}, 16, false, std::nullopt);
    EXPECT_EQ(single.resolvedLoop(AudioLoopSelection::sourceFile), std::nullopt);
    // One frame gives the loop 0 through 0.
    EXPECT_EQ(single.resolvedLoop(AudioLoopSelection::forceOn), (AudioLoop{0, 0}));

    const AudioSample empty(44100, {frames(0)}, 16, false, std::nullopt);
    // With no frames there is nothing to loop, so even forceOn yields no loop.
    EXPECT_EQ(empty.resolvedLoop(AudioLoopSelection::forceOn), std::nullopt);
}

TEST(AudioSelections, RawTextsAreExactAndCaseSensitive) {
    // Each raw text parses back to its own value.
    for (const auto selection : allAudioChannelSelections) {
        EXPECT_EQ(audioChannelSelection(rawValue(selection)), selection);
    }
    for (const auto selection : allAudioLoopSelections) {
        EXPECT_EQ(audioLoopSelection(rawValue(selection)), selection);
    }
    EXPECT_EQ(rawValue(AudioChannelSelection::mix), "mix");
    EXPECT_EQ(rawValue(AudioLoopSelection::sourceFile), "sourceFile");
    // Parsing needs the exact text: another case or an empty string yields nullopt.
    EXPECT_EQ(audioChannelSelection("Mix"), std::nullopt);
    EXPECT_EQ(audioLoopSelection("forceon"), std::nullopt);
    EXPECT_EQ(audioLoopSelection(""), std::nullopt);
}

TEST(AudioSelections, JSONCodingUsesRawTextsAndLoopKeys) {
    // JSON writes the same raw texts as strings and throws nlohmann's exception on another case or
    // a non-string value.
    EXPECT_EQ(nlohmann::json(AudioChannelSelection::right).dump(), "\"right\"");
    EXPECT_EQ(nlohmann::json(AudioLoopSelection::forceOff).dump(), "\"forceOff\"");
    EXPECT_EQ(nlohmann::json::parse("\"left\"").get<AudioChannelSelection>(), AudioChannelSelection::left);
    EXPECT_EQ(nlohmann::json::parse("\"forceOn\"").get<AudioLoopSelection>(), AudioLoopSelection::forceOn);
    EXPECT_THROW(nlohmann::json::parse("\"Left\"").get<AudioChannelSelection>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json::parse("3").get<AudioLoopSelection>(), nlohmann::json::exception);

    // AudioLoop is an object with start and end keys, and both keys are required.
    EXPECT_EQ(nlohmann::json(AudioLoop{3, 9}), nlohmann::json::parse(R"({"start": 3, "end": 9})"));
    // Decoding does not check the loop against anything.
    EXPECT_EQ(nlohmann::json::parse(R"({"start": 9, "end": -2})").get<AudioLoop>(), (AudioLoop{9, -2}));
    EXPECT_THROW(nlohmann::json::parse(R"({"start": 1})").get<AudioLoop>(), nlohmann::json::exception);
}

TEST(AudioCodecError, EveryCaseHasItsSentence) {
    // Each case's what() text is a fixed sentence, with the argument spliced in where the case has
    // one.
    const std::pair<AudioCodecError, const char*> cases[] = {
        {AudioCodecError::invalidChunk("fmt"), "The audio file has an invalid fmt chunk."},
        {AudioCodecError::unsupportedEncoding("WAV format 2"), "Unsupported audio encoding: WAV format 2."},
        {AudioCodecError::unsupportedBitDepth(12), "Unsupported 12-bit audio."},
        {AudioCodecError::truncated(), "The audio file is truncated."},
        {AudioCodecError::invalidContainer(), "The file is not a supported WAV, AIFF, or AIFC container."},
        {AudioCodecError::unsupportedChannelLayout(), "Only mono and stereo audio are supported."},
        {AudioCodecError::invalidSampleRate(), "The audio sample rate is invalid or unsupported."},
        {AudioCodecError::invalidLoop(), "The audio loop points are outside the sample."},
        {AudioCodecError::excessiveSize(), "The audio file exceeds the bounded decoder limit."},
    };
    for (const auto& [error, sentence] : cases) {
        EXPECT_STREQ(error.what(), sentence);
    }
    // textualForm names the case and its argument, quoting a string; equality compares the
    // argument too.
    EXPECT_EQ(AudioCodecError::invalidChunk("duplicate SSND").textualForm(), "invalidChunk(\"duplicate SSND\")");
    EXPECT_EQ(AudioCodecError::unsupportedBitDepth(20).textualForm(), "unsupportedBitDepth(20)");
    EXPECT_NE(AudioCodecError::invalidChunk("fmt"), AudioCodecError::invalidChunk("data"));
    EXPECT_NE(AudioCodecError::unsupportedBitDepth(12), AudioCodecError::unsupportedBitDepth(20));
}

} // namespace
} // namespace q7
