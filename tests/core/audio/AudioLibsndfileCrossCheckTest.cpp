// Checks our audio decoder and encoder against libsndfile, which no one here
// wrote: on files SoX made (tests/fixtures/audio), on files libsndfile writes
// itself, and on the files our encoder writes.

#include "AudioEncodingCases.hpp"
#include "support/SndfileMemory.hpp"

#include "core/audio/AudioFileDecoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>

namespace q7 {
namespace {

using namespace q7::test;

// What libsndfile reads from a file, in our sample convention.
struct SndfileReading {
    int sampleRate = 0;
    int channels = 0;
    sf_count_t frames = 0;
    // Frame-major order as libsndfile reads it: every channel of frame 0, then every channel of
    // frame 1.
    std::vector<std::int32_t> interleaved;
    std::optional<AudioLoop> loop; // libsndfile's own loop end, as it reports it
};

// Only the subtype bits decide, so float and double data count as float in WAV, WAVEX and AIFF
// containers alike.
bool isFloatFormat(int format) {
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

// libsndfile hands floats over unchanged; they reach our scale by the rule
// that our decoder documents: clamp at +-1.0, else v * 2^31 toward zero.
std::int32_t fullScale(double value) {
    // For example 0.5 gives 1073741824 and -0.5 gives -1073741824, while 1.25 from an overdriven
    // signal clamps to the int32 maximum.
    if (value >= 1.0) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= -1.0) {
        return std::numeric_limits<std::int32_t>::min();
    }
    // The cast truncates toward zero, so any part of a value below one 2^-31 step is dropped
    // rather than rounded.
    return static_cast<std::int32_t>(value * 2147483648.0);
}

// Reads the bytes through SndfileMemory; on an open error it records a test failure and returns
// the zeroed reading, so the caller's comparisons fail instead of reading from a failed handle.
SndfileReading readWithLibsndfile(const Bytes& file) {
    SndfileMemory memory(file);
    SndfileHandle handle = memory.openForReading();
    SndfileReading reading;
    if (handle.error() != 0) {
        ADD_FAILURE() << "libsndfile cannot read the file: " << handle.strError();
        return reading;
    }
    reading.sampleRate = handle.samplerate();
    reading.channels = handle.channels();
    reading.frames = handle.frames();
    // frames * channels samples in all, read by a single readf call.
    const auto count = static_cast<std::size_t>(reading.frames * reading.channels);
    // Float files are read as doubles and scaled by fullScale; integer files go through
    // libsndfile's int read, which fills the 32-bit range.
    if (isFloatFormat(handle.format())) {
        std::vector<double> values(count);
        // readf must return the full frame count; a short read shows up as a failure here.
        EXPECT_EQ(handle.readf(values.data(), reading.frames), reading.frames);
        for (const double value : values) {
            reading.interleaved.push_back(fullScale(value));
        }
    } else {
        reading.interleaved.resize(count);
        EXPECT_EQ(handle.readf(reading.interleaved.data(), reading.frames), reading.frames);
    }
    SF_INSTRUMENT instrument{};
    // Only the first instrument loop is kept, and only when libsndfile reports at least one;
    // otherwise loop stays empty.
    if (handle.command(SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE && instrument.loop_count > 0) {
        reading.loop = AudioLoop{instrument.loops[0].start, instrument.loops[0].end};
    }
    return reading;
}

// Turns our channel-major sample into frame-major order so it can be compared element by element
// with SndfileReading::interleaved.
std::vector<std::int32_t> interleaved(const AudioSample& sample) {
    std::vector<std::int32_t> out;
    for (std::int64_t f = 0; f < sample.frameCount(); ++f) {
        for (const auto& channel : sample.channels()) {
            out.push_back(channel[static_cast<std::size_t>(f)]);
        }
    }
    return out;
}

// Rate, channel count, frame count and every sample value must match; callers check the bit depth,
// float flag and loop themselves.
void expectSameSamples(const AudioSample& ours, const SndfileReading& theirs) {
    EXPECT_EQ(ours.sampleRate(), theirs.sampleRate);
    EXPECT_EQ(ours.channelCount(), theirs.channels);
    EXPECT_EQ(ours.frameCount(), theirs.frames);
    EXPECT_EQ(interleaved(ours), theirs.interleaved);
}

Bytes readFixture(const std::string& name) {
    // Fixtures are looked up under Q7_TEST_SOURCE_DIR/fixtures/audio; a missing file fails the
    // expectation and yields empty bytes.
    std::ifstream in(std::string(Q7_TEST_SOURCE_DIR) + "/fixtures/audio/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(AudioLibsndfileCrossCheck, DecodesSoXFilesAsLibsndfileDoes) {
    // Each fixture lists the source bit depth and float flag our decoder must report; the expected
    // samples come from libsndfile's reading of the same bytes.
    const struct {
        const char* file;
        std::int64_t bitDepth;
        bool isFloat;
    } fixtures[] = {
        {"sox-u8-mono.wav", 8, false},        {"sox-s16-stereo.wav", 16, false},
        {"sox-s24-mono.wav", 24, false},      {"sox-s32-stereo.wav", 32, false},
        {"sox-f32-mono.wav", 32, true},       {"sox-f64-stereo.wav", 64, true},
        {"sox-extensible-s24-stereo.wav", 24, false}, {"sox-s8-mono.aiff", 8, false},
        {"sox-s16-stereo.aiff", 16, false},   {"sox-s24-mono.aiff", 24, false},
        {"sox-s32-stereo.aiff", 32, false},   {"sox-none-mono.aifc", 16, false},
        {"sox-fl32-mono.aifc", 32, true},     {"sox-fl64-stereo.aifc", 64, true},
    };
    for (const auto& fixture : fixtures) {
        SCOPED_TRACE(fixture.file);
        const Bytes file = readFixture(fixture.file);
        const AudioSample ours = AudioFileDecoder::decode(file);
        EXPECT_EQ(ours.sourceBitDepth(), fixture.bitDepth);
        EXPECT_EQ(ours.sourceWasFloatingPoint(), fixture.isFloat);
        // A non-empty decode keeps the sample comparison from passing on two empty readings.
        EXPECT_GT(ours.frameCount(), 0);
        expectSameSamples(ours, readWithLibsndfile(file));
    }
}

// A signal with both extremes, silence and noise; floats also run past full scale.
std::vector<double> testSignal(std::size_t count, bool isFloat) {
    // Seed 42 gives the same signal on every run.
    std::mt19937 random(42);
    // Float noise runs to plus or minus 1.25, so the clamps in fullScale and in our decoder are
    // exercised.
    std::uniform_real_distribution<double> noise(isFloat ? -1.25 : -1.0, isFloat ? 1.25 : 1.0);
    // The fixed head gives full-scale extremes, silence and halves before the noise begins.
    std::vector<double> signal{1.0, -1.0, 0.0, 0.5, -0.5};
    while (signal.size() < count) {
        signal.push_back(noise(random));
    }
    return signal;
}

// Each format is written by libsndfile into memory, then read by both our decoder and libsndfile,
// and the two readings must agree.
TEST(AudioLibsndfileCrossCheck, DecodesFilesLibsndfileWritesAsLibsndfileDoes) {
    constexpr int frames = 37;
    const struct {
        const char* name;
        int format;
        int channels;
        std::int64_t bitDepth;
    } formats[] = {
        {"WAV u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8},
        {"WAV 16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 16},
        {"WAV 24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 24},
        {"WAV 32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 32},
        {"WAV float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 32},
        {"WAV double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 64},
        {"WAVEX 16", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 1, 16},
        {"WAVEX 24", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, 24},
        {"WAVEX float", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 2, 32},
        {"AIFF s8", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 1, 8},
        {"AIFF 16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 16},
        {"AIFF 24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, 24},
        {"AIFF 32", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 2, 32},
        {"AIFC sowt", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 2, 16},
        {"AIFC fl32", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1, 32},
        {"AIFC fl64", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, 2, 64},
    };
    for (const auto& format : formats) {
        SCOPED_TRACE(format.name);
        const bool isFloat = isFloatFormat(format.format);
        // WAVEX counts as WAV here, since only AIFF is excluded.
        const bool isWAV = (format.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_AIFF;
        SndfileMemory memory;
        {
            SndfileHandle handle = memory.openForWriting(format.format, format.channels, 22050);
            ASSERT_EQ(handle.error(), 0) << handle.strError();
            SF_INSTRUMENT instrument{};
            instrument.basenote = 60;
            instrument.loop_count = 1;
            // A forward loop from frame 4 to frame 30; only WAV formats get it, and only they are
            // checked for a loop below.
            instrument.loops[0] = {SF_LOOP_FORWARD, 4, 30, 0};
            if (isWAV) {
                handle.command(SFC_SET_INSTRUMENT, &instrument, sizeof instrument);
            }
            const auto signal = testSignal(static_cast<std::size_t>(frames * format.channels), isFloat);
            // libsndfile converts the doubles into each target format as it writes.
            ASSERT_EQ(handle.writef(signal.data(), frames), frames);
        }
        const AudioSample ours = AudioFileDecoder::decode(memory.bytes());
        EXPECT_EQ(ours.sourceBitDepth(), format.bitDepth);
        EXPECT_EQ(ours.sourceWasFloatingPoint(), isFloat);
        const SndfileReading theirs = readWithLibsndfile(memory.bytes());
        expectSameSamples(ours, theirs);
        if (isWAV) {
            // libsndfile reports a WAV loop's end one frame after the last looped frame.
            ASSERT_TRUE(theirs.loop.has_value());
            EXPECT_EQ(ours.loop(), (AudioLoop{theirs.loop->start, theirs.loop->end - 1}));
        }
    }
}

TEST(AudioLibsndfileCrossCheck, LibsndfileReadsOurFilesBackUnchanged) {
    constexpr std::size_t frames = 29;
    for (const auto& encoding : encodings) {
        if (encoding.bitDepth < 8) {
            continue; // libsndfile reads no AIFF sample narrower than a byte
        }
        for (const std::size_t channelCount : {1u, 2u}) {
            SCOPED_TRACE(::testing::Message() << encoding.name << ", " << channelCount << " channels");
            std::vector<AudioSample::Channel> channels;
            for (std::size_t c = 0; c < channelCount; ++c) {
                channels.push_back(channelFor(encoding, frames, static_cast<std::uint32_t>(c + 11)));
            }
            // 32 kHz, 29 frames and a loop from 3 through 20, with the encoding's own source depth
            // and float flag.
            const AudioSample sample(32000, channels, encoding.bitDepth, encoding.isFloat, AudioLoop{3, 20});
            const SndfileReading theirs = readWithLibsndfile(encode(sample, encoding));
            // libsndfile must read back exactly the samples we wrote, not merely what our own
            // decoder reads.
            expectSameSamples(sample, theirs);
            ASSERT_TRUE(theirs.loop.has_value());
            // libsndfile reads an AIFF end marker as we write it, and a WAV loop end one frame later.
            EXPECT_EQ(theirs.loop, (AudioLoop{3, encoding.wav ? 21 : 20}));
        }
    }
}

// Lengths around powers of two, and one far from them, so that a decoder
// that converts a file piece by piece meets every way a piece can end.
TEST(AudioLibsndfileCrossCheck, DecodesLongFilesOfEveryEncodingAsLibsndfileDoes) {
    for (const auto& encoding : encodings) {
        if (encoding.bitDepth < 8) {
            continue; // libsndfile reads no AIFF sample narrower than a byte
        }
        for (const std::size_t channelCount : {1u, 2u}) {
            for (const std::size_t frames : {63u, 64u, 65u, 255u, 256u, 257u, 1023u, 1024u, 1025u, 4097u, 5003u}) {
                SCOPED_TRACE(::testing::Message() << encoding.name << ", " << channelCount << " channels, " << frames
                                                  << " frames");
                std::vector<AudioSample::Channel> channels;
                for (std::size_t c = 0; c < channelCount; ++c) {
                    channels.push_back(channelFor(encoding, frames, static_cast<std::uint32_t>(frames + c)));
                }
                const AudioSample sample(44100, channels, encoding.bitDepth, encoding.isFloat, std::nullopt);
                const Bytes file = encode(sample, encoding);
                const AudioSample ours = AudioFileDecoder::decode(file);
                // Our decoder must first reproduce the sample exactly, then agree with libsndfile
                // on the same file.
                EXPECT_EQ(ours, sample);
                expectSameSamples(ours, readWithLibsndfile(file));
            }
        }
    }
}

} // namespace
} // namespace q7
