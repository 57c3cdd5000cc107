/*
 * Checks the DigiPRO encoder. The sample count is validated before the position, and every
 * accepted input gives a frame of one fixed size that decodes back to its position and name. The
 * payload holds nine full-band cycles of halving length plus half-band cycles. Input width,
 * channel choice and build must not change the bytes, and fixed FNV-1a fingerprints pin them down.
 * The coefficient table that scales each level is checked too.
 */
#include "core/digipro/DigiPROCoefficientTable.hpp"
#include "core/digipro/DigiPROEncoder.hpp"
#include "core/digipro/DigiPROSpectrum.hpp"
#include "core/digipro/DigiPROWaveform.hpp"
#include "core/sysex/ElektronSysEx.hpp"
#include "support/ExpectError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace q7 {
namespace {

const SPS1UWFileName testName(Bytes{'T', 'E', 'S', 'T'});

// Seeded, so the same n and seed always give the same full-range 32-bit samples, which the
// fingerprint test relies on.
std::vector<std::int32_t> noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<std::int32_t> samples(n);
    for (auto& s : samples) {
        s = static_cast<std::int32_t>(generator());
    }
    return samples;
}

// One sine period over n samples at full 32-bit scale; at n = 1024 it matches level 0's cycle
// length.
std::vector<std::int32_t> sineCycle(std::size_t n) {
    std::vector<std::int32_t> samples(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        samples[i] = static_cast<std::int32_t>(std::lround(std::sin(phase) * 2147483647.0));
    }
    return samples;
}

// The payload's two sample streams, each 16-bit value as signed: the nine
// full-band cycles one after another (2,044 samples) and, from sample 1,024
// on, the half-band cycles of levels 1 to 8 (1,020 samples, then two zeros).
struct Cycles {
    std::vector<int> full;
    std::vector<int> halfBand;
};

// Reads the payload as 1,022 rows of six bytes, 6,132 in all. Bytes 0-1 and 3-4 are two
// consecutive full-band samples, and bytes 2 and 5 are the high and low halves of one half-band
// sample. Each pair is read as a signed 16-bit value.
Cycles cyclesOf(const Bytes& message) {
    const Bytes payload = DigiPROWaveform::decode(message).rawPayload();
    const auto value = [&](std::size_t high, std::size_t low) {
        return static_cast<int>(static_cast<std::int16_t>(payload[high] << 8 | payload[low]));
    };
    Cycles cycles;
    for (std::size_t m = 0; m < 1022; ++m) {
        const std::size_t row = 6 * m;
        cycles.full.push_back(value(row, row + 1));
        cycles.full.push_back(value(row + 3, row + 4));
        cycles.halfBand.push_back(value(row + 2, row + 5));
    }
    return cycles;
}

// 64-bit FNV-1a with the standard offset basis and prime, used only to fingerprint a whole
// message.
std::uint64_t fnv1a(const Bytes& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325;
    for (const std::uint8_t b : bytes) {
        hash = (hash ^ b) * 0x100000001b3;
    }
    return hash;
}

struct LevelLayout {
    std::size_t size;
    std::size_t step;
    std::size_t offset;
};
// Sizes halve from 1024 to 4, step is 2048 / size and indexes the coefficient table, and each
// offset is the sum of the earlier sizes, so the last level ends at 2040 + 4 = 2044.
constexpr LevelLayout levels[] = {{1024, 2, 0},  {512, 4, 1024}, {256, 8, 1536}, {128, 16, 1792}, {64, 32, 1920},
                                  {32, 64, 1984}, {16, 128, 2016}, {8, 256, 2032}, {4, 512, 2040}};

TEST(DigiPROEncoder, ValidatesCountThenPosition) {
    struct Case {
        std::size_t count;
        int position;
        DigiPROEncodingError expected;
    };
    // The count is checked first, so an empty or 16,385-sample input reports its count error even
    // when the position is also bad.
    const Case cases[] = {
        {0, 0, DigiPROEncodingError::emptySample()},
        {0, 64, DigiPROEncodingError::emptySample()},
        {16385, 0, DigiPROEncodingError::tooManySamples(16385, 16384)},
        {16385, -1, DigiPROEncodingError::tooManySamples(16385, 16384)},
        {1, 64, DigiPROEncodingError::invalidPosition(64)},
        {1, -1, DigiPROEncodingError::invalidPosition(-1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.textualForm());
        EXPECT_THROWS_ERROR(DigiPROEncoder::encode(std::vector<std::int32_t>(c.count), c.position, testName),
                            c.expected);
        EXPECT_THROWS_ERROR(DigiPROEncoder::encode(std::vector<std::int16_t>(c.count), c.position, testName),
                            c.expected);
    }
    // 16,384 samples and position 63 are both at their limits and are accepted.
    EXPECT_NO_THROW(DigiPROEncoder::encode(std::vector<std::int32_t>(16384), 63, testName));
}

TEST(DigiPROEncoder, ErrorTexts) {
    EXPECT_STREQ(DigiPROEncodingError::tooManySamples(16385, 16384).what(),
                 "The DigiPRO source has 16385 samples; the maximum is 16384.");
    EXPECT_STREQ(DigiPROEncodingError::invalidPosition(-1).what(),
                 "DigiPRO position -1 is outside the recovered 0...63 range.");
    EXPECT_STREQ(DigiPROEncodingError::emptySample().what(), "A DigiPRO waveform requires at least one sample.");
}

TEST(DigiPROEncoder, EveryMessageDecodesWithItsPositionAndName) {
    // Sizes below, at and above the level lengths, up to the maximum; the frame size never depends
    // on the count.
    for (const std::size_t n : {1u, 2u, 3u, 5u, 700u, 1023u, 1024u, 1025u, 2048u, 4097u, 16384u}) {
        SCOPED_TRACE(n);
        const int position = static_cast<int>(n % 64);
        const Bytes message = DigiPROEncoder::encode(noise(n, static_cast<std::uint32_t>(n)), position, testName);
        ASSERT_EQ(message.size(), DigiPROEncoder::frameByteCount);
        const DigiPROWaveform waveform = DigiPROWaveform::decode(message);
        EXPECT_EQ(waveform.position(), position);
        EXPECT_EQ(waveform.name(), testName);
        EXPECT_EQ(ElektronSysEx::family(message), ElektronSysExFamily::digiPROWaveform());
    }
}

// Any constant input, even INT32_MIN or INT32_MAX, gives 6,132 zero bytes.
TEST(DigiPROEncoder, ConstantSignalsGiveASilentPayload) {
    for (const auto& [n, value] : std::vector<std::pair<std::size_t, std::int32_t>>{
             {1, 123456789}, {1, INT32_MIN}, {700, -5}, {1024, INT32_MAX}, {16384, INT32_MIN}}) {
        SCOPED_TRACE(n);
        const Bytes message = DigiPROEncoder::encode(std::vector<std::int32_t>(n, value), 0, testName);
        EXPECT_EQ(DigiPROWaveform::decode(message).rawPayload(), Bytes(6132, 0x00));
    }
}

TEST(DigiPROEncoder, SineCycleGivesOneWeightedSineCyclePerLevel) {
    const Cycles cycles = cyclesOf(DigiPROEncoder::encode(sineCycle(1024), 0, testName));
    const auto& c = DigiPROCoefficientTable::values;
    for (std::size_t level = 0; level < 9; ++level) {
        SCOPED_TRACE(level);
        const LevelLayout& l = levels[level];
        // Each level's peak is 32767 times that level's coefficient over the peak scale. Level 0
        // uses c[2], which gives the 3,106 checked below.
        const double peak = 32767.0 * c[l.step] / DigiPROSpectrum::peakScale;
        for (std::size_t m = 0; m < l.size; ++m) {
            const double expected = peak * std::sin(2.0 * std::numbers::pi * static_cast<double>(m) /
                                                    static_cast<double>(l.size));
            ASSERT_NEAR(cycles.full[l.offset + m], expected, 1.0) << m;
            // The half band keeps harmonic 1 wherever a level has room for it.
            if (level >= 1 && m + l.offset - 1024 < 1020) {
                ASSERT_NEAR(cycles.halfBand[l.offset - 1024 + m], l.size >= 8 ? expected : 0.0, 1.0) << m;
            }
        }
    }
    // Level 0's peak: 32767 * 0.866451 / 9.14025, truncated.
    EXPECT_EQ(cycles.full[256], 3106);
    // Indices 1,020 and 1,021 are the two zeros that pad the half-band stream to 1,022 samples.
    EXPECT_EQ(cycles.halfBand[1020], 0);
    EXPECT_EQ(cycles.halfBand[1021], 0);
}

TEST(DigiPROEncoder, SixteenBitSamplesAreWidened) {
    for (const std::size_t n : {3u, 1024u, 3000u}) {
        SCOPED_TRACE(n);
        std::vector<std::int16_t> narrow(n);
        std::vector<std::int32_t> wide(n);
        std::mt19937 generator(static_cast<std::uint32_t>(n));
        for (std::size_t i = 0; i < n; ++i) {
            narrow[i] = static_cast<std::int16_t>(generator());
            // Multiplying by 65,536 puts a 16-bit value at 32-bit scale, and INT16_MIN becomes
            // exactly INT32_MIN, so both overloads must give the same bytes.
            wide[i] = narrow[i] * 65536;
        }
        narrow[0] = INT16_MIN;
        wide[0] = INT32_MIN;
        EXPECT_EQ(DigiPROEncoder::encode(narrow, 9, testName), DigiPROEncoder::encode(wide, 9, testName));
    }
}

TEST(DigiPROEncoder, SampleOverloadEncodesTheChosenChannel) {
    const std::vector<std::int32_t> left{0, 1 << 30, 1 << 29, -(1 << 30), 7};
    const std::vector<std::int32_t> right{-5, 1 << 20, -(1 << 29), 1 << 30, 3};
    const AudioSample stereo(44'100, {left, right}, 24, false, std::nullopt);
    for (const AudioChannelSelection channel : allAudioChannelSelections) {
        // The AudioSample overload must equal encoding stereo.mono(channel), and it still rejects
        // position 64.
        EXPECT_EQ(DigiPROEncoder::encode(stereo, 4, testName, channel),
                  DigiPROEncoder::encode(stereo.mono(channel), 4, testName));
    }
    EXPECT_NE(DigiPROEncoder::encode(stereo, 4, testName, AudioChannelSelection::left),
              DigiPROEncoder::encode(stereo, 4, testName, AudioChannelSelection::right));
    EXPECT_THROWS_ERROR(DigiPROEncoder::encode(stereo, 64, testName, AudioChannelSelection::left),
                        DigiPROEncodingError::invalidPosition(64));
}

// Fixed fingerprints of the encoder's bytes: every build (optimised,
// sanitised, clang) and every machine must give exactly these.
TEST(DigiPROEncoder, BytesAreTheSameInEveryBuild) {
    struct Case {
        std::size_t n;
        std::uint64_t fingerprint;
    };
    const Case cases[] = {
        {5, 0xa3c7149d5dcda36f},
        {700, 0x558735a8a6f34f2d},
        {1024, 0xd823169c5ccde4e1},
        {2048, 0xf8abf26cfaa8c7f5},
        {16383, 0xad933bfdfd76d335},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        const auto samples = noise(c.n, 2024);
        const Bytes first = DigiPROEncoder::encode(samples, 1, testName);
        // Encoding twice must give equal bytes. A failing fingerprint is printed in hex.
        EXPECT_EQ(DigiPROEncoder::encode(samples, 1, testName), first);
        EXPECT_EQ(fnv1a(first), c.fingerprint) << std::hex << fnv1a(first);
    }
}

TEST(DigiPROCoefficientTable, RisesStrictlyThroughTheFixedRows) {
    const auto& c = DigiPROCoefficientTable::values;
    for (std::size_t k = 1; k < c.size(); ++k) {
        ASSERT_LT(c[k - 1], c[k]) << k;
    }
    const std::pair<std::size_t, double> rows[] = {
        {0, 0.866444},    {2, 0.866451},    {4, 0.866472},    {8, 0.866555},    {16, 0.86689},    {32, 0.868229},
        {64, 0.873608},   {128, 0.895491},  {192, 0.933306},  {256, 0.98921},   {320, 1.066533},  {384, 1.170145},
        {448, 1.307031},  {512, 1.487171},  {576, 1.724913},  {640, 2.041122},  {704, 2.466638},  {768, 3.047923},
        {832, 3.856568},  {896, 5.005748},  {960, 6.679657},  {992, 7.802956},  {1008, 8.458626}, {1016, 8.813579},
        {1020, 8.99835},  {1022, 9.092629}, {1023, 9.14025},
    };
    for (const auto& [k, value] : rows) {
        // EXPECT_EQ compares the doubles exactly, so each sampled row must equal its decimal as
        // written, and the last row must equal peakScale.
        EXPECT_EQ(c[k], value) << k;
    }
    EXPECT_EQ(c[1023], DigiPROSpectrum::peakScale);
}

} // namespace
} // namespace q7
