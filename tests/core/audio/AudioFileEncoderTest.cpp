/*
 * Pins the byte layout that AudioFileEncoder writes for WAV, AIFF and AIFC, then checks that
 * decoding undoes encoding. Most tests build an AudioSample, encode it, and compare fixed offsets
 * of the result with bytes assembled by ByteWriter, so any change to chunk order, chunk sizes,
 * padding or sample conversion shows up as a byte mismatch. Samples are 32-bit full scale;
 * narrower integer encodings keep the top bits, truncated toward zero, and float encodings write
 * fractions of 2^31. The last two tests run every case in the shared encodings table through the
 * decoder, once for exactness and once to show that re-encoding changes nothing.
 */
#include "AudioEncodingCases.hpp"
#include "AudioFileBuilder.hpp"

#include "core/audio/AudioCodecError.hpp"
#include "core/audio/AudioFileDecoder.hpp"
#include "core/audio/AudioFileEncoder.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <bit>
#include <random>

namespace q7 {
namespace {

using namespace q7::test;
using AudioFileEncoder::AIFFEncoding;
using AudioFileEncoder::WAVEncoding;
using Channel = AudioSample::Channel;

// The two extremes of the 32-bit full-scale convention, used to check truncation, clipping and
// float scaling at both ends.
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();

// Copies count bytes starting at offset; the caller must keep offset + count within the buffer,
// since the iterators are not checked.
Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

// Frame i holds i << 16 on the left and its negation on the right, so a 16-bit encoding stores
// exactly i and -i; frame 1 thus writes 0x0001 and 0xFFFF.
AudioSample stereoRamp(std::size_t frames, std::optional<AudioLoop> loop = std::nullopt) {
    Channel left(frames);
    Channel right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = static_cast<std::int32_t>(i) << 16;
        right[i] = -(static_cast<std::int32_t>(i) << 16);
    }
    return AudioSample(44100, {left, right}, 16, false, loop);
}

TEST(AudioFileEncoder, WritesTheWAVLayoutExactly) {
    const Bytes file = AudioFileEncoder::wav(stereoRamp(10), WAVEncoding::pcm16());
    // 10 frames of 2 channels at 2 bytes each make 40 data bytes; with the 44-byte header the file
    // is 84 bytes, and the RIFF size is 84 - 8 = 76.
    ASSERT_EQ(file.size(), 84u);
    // The byte rate 176400 is 44100 frames times a 4-byte block of two 16-bit samples.
    const Bytes header = ByteWriter()
                             .text("RIFF")
                             .le32(76)
                             .text("WAVE")
                             .text("fmt ")
                             .le32(16)
                             .le16(1)
                             .le16(2)
                             .le32(44100)
                             .le32(176400)
                             .le16(4)
                             .le16(16)
                             .text("data")
                             .le32(40);
    EXPECT_EQ(slice(file, 0, 44), header);
    // Frame 1: left 1, right -1, each little-endian.
    EXPECT_EQ(slice(file, 48, 4), (Bytes{0x01, 0x00, 0xFF, 0xFF}));
}

TEST(AudioFileEncoder, PutsTheWAVLoopBetweenFormatAndData) {
    // The smpl chunk adds an 8-byte header and a 60-byte body, 68 bytes in all, so both the file
    // size and the RIFF size grow by 68.
    const Bytes file = AudioFileEncoder::wav(stereoRamp(10, AudioLoop{2, 7}), WAVEncoding::pcm16());
    ASSERT_EQ(file.size(), 84u + 68u);
    EXPECT_EQ(slice(file, 4, 4), ByteWriter().le32(76 + 68).bytes());
    const Bytes sampler = ByteWriter()
                              .text("smpl")
                              .le32(60)
                              .le32(0)
                              .le32(0)
                              .le32(22676) // the period of 44.1 kHz in whole nanoseconds
                              .le32(60)
                              .le32(0)
                              .le32(0)
                              .le32(0)
                              .le32(1)
                              .le32(0)
                              .le32(0)
                              .le32(0)
                              .le32(2)
                              .le32(7)
                              .le32(0)
                              .le32(0);
    // The chunk sits at offset 36, right after the 12-byte RIFF header and the 24-byte fmt chunk,
    // and data follows at 36 + 68 = 104; the loop start 2 and end 7 are written unchanged.
    EXPECT_EQ(slice(file, 36, 68), sampler);
    EXPECT_EQ(slice(file, 104, 4), ByteWriter().text("data").bytes());

    // The optional third argument lands at offset 52, the field that otherwise holds 22676.
    const Bytes given = AudioFileEncoder::wav(stereoRamp(10, AudioLoop{2, 7}), WAVEncoding::pcm16(), 123456);
    EXPECT_EQ(slice(given, 52, 4), ByteWriter().le32(123456).bytes());
}

TEST(AudioFileEncoder, WritesWAVIntegersByTruncatingTowardZero) {
    // 8-bit WAV is unsigned, so 0 becomes 0x80, int32Min becomes 0x00 and int32Max becomes 0xFF.
    const AudioSample sample(8000, {{0, int32Min, int32Max}}, 8, false, std::nullopt);
    const Bytes eight = AudioFileEncoder::wav(sample, WAVEncoding::integerPCM(8));
    // Three data bytes and a pad byte outside the data size.
    EXPECT_EQ(slice(eight, 40, 4), ByteWriter().le32(3).bytes());
    EXPECT_EQ(slice(eight, 44, 4), (Bytes{0x80, 0x00, 0xFF, 0x00}));
    EXPECT_EQ(eight.size(), 48u);
    // The RIFF size counts the pad byte: 48 - 8 = 40.
    EXPECT_EQ(slice(eight, 4, 4), ByteWriter().le32(40).bytes());

    // Truncation toward zero, not an arithmetic shift: at 16 bits -65535 is less than one step
    // below zero and gives 0, -65536 gives -1 (FF FF), -1 and -256 give 0, and 0x12345678 keeps
    // 0x1234.
    const AudioSample small(8000, {{-65535, -65536, -1, -256, 0x12345678}}, 32, false, std::nullopt);
    const Bytes sixteen = AudioFileEncoder::wav(small, WAVEncoding::integerPCM(16));
    EXPECT_EQ(slice(sixteen, 44, 10), (Bytes{0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12}));
    // At 24 bits the step is 256: -65535 gives -255 (01 FF FF), -65536 gives -256 (00 FF FF), -1
    // gives 0, -256 gives -1 (FF FF FF) and 0x12345678 keeps 0x123456.
    const Bytes twentyFour = AudioFileEncoder::wav(small, WAVEncoding::integerPCM(24));
    EXPECT_EQ(slice(twentyFour, 44, 15), (Bytes{0x01, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                                0x56, 0x34, 0x12}));
}

TEST(AudioFileEncoder, WritesFloatsAsFractionsOfFullScale) {
    // Values are divided by 2^31, so int32Min is exactly -1.0 and 1 << 30 exactly 0.5, while
    // int32Max lies just below 1.0.
    const AudioSample sample(44100, {{int32Min, int32Max, 1 << 30}}, 32, true, std::nullopt);
    const Bytes wavFloat = AudioFileEncoder::wav(sample, WAVEncoding::float32());
    // Offset 20 is the fmt format tag, 3 for IEEE float.
    EXPECT_EQ(slice(wavFloat, 20, 2), (Bytes{3, 0}));
    // In 32-bit floats int32Max / 2^31 rounds to 1.0.
    EXPECT_EQ(slice(wavFloat, 44, 12), ByteWriter().f32le(-1.0f).f32le(1.0f).f32le(0.5f).bytes());

    const Bytes fl64 = AudioFileEncoder::aiff(sample, AIFFEncoding::aifcFloat64());
    // The sample data is the final 24 bytes, three doubles; 24 is even, so no pad byte follows.
    const std::size_t data = fl64.size() - 24;
    // A double holds int32Max / 2^31 exactly, so here it does not round up to 1.0 as in the
    // float32 cases.
    EXPECT_EQ(slice(fl64, data, 24), ByteWriter().f64be(-1.0).f64be(2147483647.0 / 2147483648.0).f64be(0.5).bytes());
    const Bytes fl32 = AudioFileEncoder::aiff(sample, AIFFEncoding::aifcFloat32());
    EXPECT_EQ(slice(fl32, fl32.size() - 12, 12), ByteWriter().f32be(-1.0f).f32be(1.0f).f32be(0.5f).bytes());
}

TEST(AudioFileEncoder, WritesTheAIFCLayoutExactly) {
    // sowt stores 16-bit samples little-endian: 0x12345678 keeps 0x1234, written 34 12, and
    // int32Min keeps 0x8000, written 00 80.
    const AudioSample sample(48000, {{0x12345678, int32Min}}, 16, false, std::nullopt);
    const Bytes file = AudioFileEncoder::aiff(sample, AIFFEncoding::aifcSowt16());
    // FORM size 56 counts the AIFC tag (4), COMM with its pad byte (8 + 23 + 1 = 32), the SSND
    // header with its offset and block-size fields (16) and the 4 data bytes; COMM's 23 bytes are
    // the channel, frame and size fields (8), the 10-byte rate, the sowt tag and an empty name's
    // length byte.
    const Bytes expected = ByteWriter()
                               .text("FORM")
                               .be32(4 + 32 + 16 + 4)
                               .text("AIFC")
                               .text("COMM")
                               .be32(23)
                               .be16(1)
                               .be32(2)
                               .be16(16)
                               .raw(Bytes{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0})
                               .text("sowt")
                               .u8(0)
                               .u8(0) // pad byte after the odd COMM
                               .text("SSND")
                               .be32(8 + 4)
                               .be32(0)
                               .be32(0)
                               .raw(Bytes{0x34, 0x12, 0x00, 0x80});
    EXPECT_EQ(file, expected);

    const Bytes bigEndian = AudioFileEncoder::aiff(sample, AIFFEncoding::pcm16());
    // Plain AIFF has no compression type or name, so COMM shrinks to 18 bytes and the samples are
    // big-endian.
    EXPECT_EQ(slice(bigEndian, 8, 4), ByteWriter().text("AIFF").bytes());
    EXPECT_EQ(slice(bigEndian, 16, 4), ByteWriter().be32(18).bytes());
    EXPECT_EQ(slice(bigEndian, bigEndian.size() - 4, 4), (Bytes{0x12, 0x34, 0x80, 0x00}));
}

TEST(AudioFileEncoder, WritesTheAIFFLoopAsMarkersAndASustainLoop) {
    // 100 silent 8-bit frames, looped from frame 10 through frame 99, the last one.
    const AudioSample sample(44100, {Channel(100, 0)}, 8, false, AudioLoop{10, 99});
    const Bytes file = AudioFileEncoder::aiff(sample, AIFFEncoding::integerPCM(8));
    // Offset 28 holds the 10-byte sample rate, after the 12-byte FORM header, the 8-byte COMM
    // header and the 8 bytes of channel, frame and size fields.
    EXPECT_EQ(slice(file, 28, 10), (Bytes{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
    // MARK size 18 is a 2-byte count plus two markers, each an id (2), a position (4) and an empty
    // name with its pad byte (2); marker 1 is the loop start and marker 2 its end.
    const Bytes loop = ByteWriter()
                           .text("MARK")
                           .be32(18)
                           .be16(2)
                           .be16(1)
                           .be32(10)
                           .be16(0)
                           .be16(2)
                           .be32(99) // the last looped frame itself
                           .be16(0)
                           .text("INST")
                           .be32(20)
                           .raw(Bytes{0x3C, 0x00, 0x00, 0x7F, 0x01, 0x7F, 0, 0, 0, 1, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0});
    // The loop chunks start at 38, right after the 18-byte COMM chunk, and SSND follows them
    // directly.
    EXPECT_EQ(slice(file, 38, loop.size()), loop);
    EXPECT_EQ(slice(file, 38 + loop.size(), 4), ByteWriter().text("SSND").bytes());
}

TEST(AudioFileEncoder, WritesPartialBytesWithTheirTrueSampleSize) {
    const AudioSample sample(44100, {{0x12345678}}, 32, false, std::nullopt);
    const Bytes twenty = AudioFileEncoder::aiff(sample, AIFFEncoding::integerPCM(20));
    // COMM at offset 26 carries the declared sample size, 20, rather than a whole number of bytes.
    EXPECT_EQ(slice(twenty, 26, 2), ByteWriter().be16(20).bytes());
    EXPECT_EQ(slice(twenty, twenty.size() - 4, 4), (Bytes{0x12, 0x34, 0x56, 0x00}));
    const Bytes twelve = AudioFileEncoder::aiff(sample, AIFFEncoding::integerPCM(12));
    // At 12 bits the data is the sample's two top bytes, 0x12 0x34; at 20 bits the last four bytes
    // begin with its three top bytes.
    EXPECT_EQ(slice(twelve, twelve.size() - 2, 2), (Bytes{0x12, 0x34}));
}

TEST(AudioFileEncoder, RefusesBitDepthsItCannotWrite) {
    // WAV refuses 7, 12 and 20 as well as 0 and 64, while AIFF refuses -1, 0 and 33 but writes 12
    // and 20 in the test above; each error carries the requested depth.
    const AudioSample sample(44100, {{0}}, 16, false, std::nullopt);
    for (const std::int64_t depth : {0, 7, 12, 20, 64}) {
        expectAudioCodecError([&] { AudioFileEncoder::wav(sample, WAVEncoding::integerPCM(depth)); },
                              AudioCodecError::unsupportedBitDepth(depth));
    }
    for (const std::int64_t bits : {-1, 0, 33}) {
        expectAudioCodecError([&] { AudioFileEncoder::aiff(sample, AIFFEncoding::integerPCM(bits)); },
                              AudioCodecError::unsupportedBitDepth(bits));
    }
}

TEST(AudioFileCodecs, EveryEncodingRoundTripsExactly) {
    constexpr std::size_t frames = 11; // odd, so 8-bit mono data needs its pad byte
    // No loop, a loop over every frame, and an inner loop, so loop chunks are tried at both edges
    // of the sample and away from them.
    const std::optional<AudioLoop> loops[] = {std::nullopt, AudioLoop{0, frames - 1}, AudioLoop{2, 7}};
    for (const auto& encoding : encodings) {
        for (const std::size_t channelCount : {1u, 2u}) {
            for (const auto& loop : loops) {
                SCOPED_TRACE(::testing::Message() << encoding.name << ", " << channelCount << " channels, loop "
                                                  << (loop ? loop->textualForm() : "none"));
                std::vector<Channel> channels;
                for (std::size_t c = 0; c < channelCount; ++c) {
                    channels.push_back(channelFor(encoding, frames, static_cast<std::uint32_t>(c + 1)));
                }
                const AudioSample sample(22050, channels, encoding.bitDepth, encoding.isFloat, loop);
                // AudioSample equality covers rate, samples, bit depth, float flag and loop, so
                // the decoder must recover every one of them.
                EXPECT_EQ(AudioFileDecoder::decode(encode(sample, encoding)), sample);
            }
        }
    }
}

TEST(AudioFileCodecs, ReencodingADecodedSampleChangesNothing) {
    // The fixed seed 7 gives the same noise on every run.
    std::mt19937 random(7);
    Channel left(64);
    Channel right(64);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<std::int32_t>(random());
        right[i] = static_cast<std::int32_t>(random());
    }
    // Frame 0 holds both extremes, so truncation and clipping at full scale are exercised.
    left[0] = int32Min;
    right[0] = int32Max;
    const AudioSample original(96000, {left, right}, 32, false, AudioLoop{3, 63});
    for (const auto& encoding : encodings) {
        SCOPED_TRACE(encoding.name);
        // Decoding once drops whatever bits the encoding cannot keep; encoding that result again
        // must then lose nothing.
        const AudioSample once = AudioFileDecoder::decode(encode(original, encoding));
        EXPECT_EQ(once.loop(), original.loop());
        EXPECT_EQ(once.sampleRate(), 96000);
        EXPECT_EQ(AudioFileDecoder::decode(encode(once, encoding)), once);
        for (std::size_t i = 0; i < left.size(); ++i) {
            // Kept bits only ever move a sample toward zero, by less than one step.
            const std::int64_t difference = std::int64_t{left[i]} - once.channels()[0][i];
            // countr_zero finds the lowest kept bit, so with only the top 16 bits of keptBits set
            // the step is 1 << 16 = 65536, one 16-bit quantum.
            const std::int64_t step = std::int64_t{1} << std::countr_zero(encoding.keptBits);
            // Float encodings get a fixed bound of 256 instead of a bit step.
            EXPECT_LT(std::abs(difference), encoding.isFloat ? 256 : step) << i;
        }
    }
}

} // namespace
} // namespace q7
