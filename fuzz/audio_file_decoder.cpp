// Feeds any bytes to the audio file decoder. Whatever decodes must be bounded
// by the file, and must re-encode in its own encoding and decode to the same
// sample.

#include "core/audio/AudioCodecError.hpp"
#include "core/audio/AudioFileDecoder.hpp"
#include "core/audio/AudioFileEncoder.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

using q7::AudioSample;
using q7::AudioFileEncoder::AIFFEncoding;
using q7::AudioFileEncoder::WAVEncoding;

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "audio_file_decoder: %s\n", what);
        std::abort();
    }
}

void expectSameAfter(const AudioSample& sample, const q7::Bytes& file, const char* what) {
    require(q7::AudioFileDecoder::decode(file) == sample, what);
}

// Every encoding that keeps each bit of a decoded sample and its source depth.
void expectRoundTrips(const AudioSample& sample) {
    const std::int64_t bits = sample.sourceBitDepth();
    if (sample.sourceWasFloatingPoint()) {
        if (bits == 32) {
            expectSameAfter(sample, q7::AudioFileEncoder::wav(sample, WAVEncoding::float32()), "WAV float32");
            expectSameAfter(sample, q7::AudioFileEncoder::aiff(sample, AIFFEncoding::aifcFloat32()), "AIFC fl32");
        } else {
            expectSameAfter(sample, q7::AudioFileEncoder::aiff(sample, AIFFEncoding::aifcFloat64()), "AIFC fl64");
        }
        return;
    }
    if (bits % 8 == 0) {
        expectSameAfter(sample, q7::AudioFileEncoder::wav(sample, WAVEncoding::integerPCM(bits)), "WAV integer");
    }
    expectSameAfter(sample, q7::AudioFileEncoder::aiff(sample, AIFFEncoding::integerPCM(bits)), "AIFF integer");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<AudioSample> sample;
    try {
        sample = q7::AudioFileDecoder::decode(q7::ByteSpan(data, size));
    } catch (const q7::AudioCodecError&) {
        return 0;
    }
    // Every decoded sample was stored in at least one byte of the file.
    require(sample->frameCount() * sample->channelCount() <= static_cast<std::int64_t>(size),
            "more samples than the file holds");
    expectRoundTrips(*sample);
    return 0;
}
