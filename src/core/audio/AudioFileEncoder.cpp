/*
 * Builds a complete WAV or AIFF/AIFC file in memory from an AudioSample. wav and aiff first pick a
 * SampleLayout that says how each left-justified 32-bit sample becomes stored bytes. They then
 * check every size against the 32-bit size fields and reserve the exact output length. Only after
 * that do they append the container header and each chunk through riffChunk, whose callback writes
 * the chunk's content. appendFrames interleaves the frames, and storeSample either keeps the
 * sample's top bytes or turns it into a float fraction. Every size, layout and rate check throws
 * AudioCodecError before the output buffer exists.
 */
#include "core/audio/AudioFileEncoder.hpp"

#include "core/audio/AudioCodecError.hpp"
#include "core/audio/AudioByteOrder.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <string_view>

namespace q7::AudioFileEncoder {
namespace {

using detail::appendBE;
using detail::appendLE;

// The largest value a 32-bit size or frame-count field can hold; sizes are computed in 64 bits and
// compared against it.
constexpr std::int64_t maximumUInt32 = 0xFFFF'FFFF;

enum class ByteOrder { little, big };

// How one 32-bit sample is stored.
enum class StoredKind { unsignedByte, littleInteger, bigInteger, littleFloat32, bigFloat32, bigFloat64 };

struct SampleLayout {
    StoredKind kind;
    std::int64_t sampleBytes;
};

// The top 8 * width bits of a sample as a signed number: a division that
// truncates toward zero, so -1 becomes 0 at 24 bits and -256 becomes -1.
std::uint32_t integerValue(std::int32_t sample, std::int64_t width) {
    // For width 2 the divisor is 2^16, so 0x12345678 gives 0x1234; width 4 gives divisor 1 and
    // leaves the sample unchanged. Every caller passes a width of 1 to 4.
    const std::int64_t divisor = std::int64_t{1} << (32 - 8 * width);
    // A negative quotient wraps to two's complement here; storeBytes keeps only its low bytes, so
    // -1 at width 3 is stored as FF FF FF.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(sample) / divisor);
}

// Writes the low width bytes of value and drops the rest: 0x1234 at width 2 becomes 34 12
// little-endian or 12 34 big-endian.
void storeBytes(std::uint8_t* p, std::uint64_t value, std::int64_t width, ByteOrder order) {
    for (std::int64_t i = 0; i < width; ++i) {
        const std::int64_t shift = 8 * (order == ByteOrder::little ? i : width - 1 - i);
        p[i] = static_cast<std::uint8_t>(value >> shift);
    }
}

// The sample as a fraction of full scale; exact in double precision.
double fraction(std::int32_t sample) { return std::ldexp(static_cast<double>(sample), -31); }

// p must have room for the layout's bytes; the float kinds write a fixed 4 or 8 bytes whatever
// sampleBytes says.
void storeSample(std::uint8_t* p, std::int32_t sample, SampleLayout layout) {
    switch (layout.kind) {
    case StoredKind::unsignedByte: {
        // The quotient lies in -128...127 already; the byte is offset by 128.
        const auto value = static_cast<std::int32_t>(integerValue(sample, 1));
        // WAV 8-bit data is unsigned, so -128 becomes 0, 0 becomes 128 and 127 becomes 255.
        p[0] = static_cast<std::uint8_t>(value + 128);
        return;
    }
    case StoredKind::littleInteger:
        storeBytes(p, integerValue(sample, layout.sampleBytes), layout.sampleBytes, ByteOrder::little);
        return;
    case StoredKind::bigInteger:
        storeBytes(p, integerValue(sample, layout.sampleBytes), layout.sampleBytes, ByteOrder::big);
        return;
    case StoredKind::littleFloat32:
        // Narrowing to float rounds to a 24-bit mantissa, so the largest sample, 1 - 2^-31, is
        // stored as exactly 1.0.
        storeBytes(p, std::bit_cast<std::uint32_t>(static_cast<float>(fraction(sample))), 4, ByteOrder::little);
        return;
    case StoredKind::bigFloat32:
        storeBytes(p, std::bit_cast<std::uint32_t>(static_cast<float>(fraction(sample))), 4, ByteOrder::big);
        return;
    case StoredKind::bigFloat64:
        // A double holds every 32-bit sample exactly, so 64-bit float output loses nothing.
        storeBytes(p, std::bit_cast<std::uint64_t>(fraction(sample)), 8, ByteOrder::big);
        return;
    }
}

// Every frame in order, each frame's channels left then right.
void appendFrames(Bytes& out, const AudioSample& sample, SampleLayout layout) {
    const auto frames = static_cast<std::size_t>(sample.frameCount());
    const auto start = out.size();
    // Grows the buffer once to frames × channels × sampleBytes bytes; the callers have already
    // bounded this product below 2^32.
    out.resize(start + frames * sample.channels().size() * static_cast<std::size_t>(layout.sampleBytes));
    std::uint8_t* p = out.data() + start;
    for (std::size_t f = 0; f < frames; ++f) {
        // The AudioSample constructor guarantees one or two channels of equal length, so
        // channel[f] is in range for every channel.
        for (const auto& channel : sample.channels()) {
            storeSample(p, channel[f], layout);
            p += layout.sampleBytes;
        }
    }
}

void appendText(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// One chunk: identifier, content size in the container's byte order, the
// content, and a pad byte after odd-sized content (not counted in the size).
template <typename WriteContent>
void riffChunk(Bytes& out, std::string_view id, std::int64_t size, ByteOrder order, WriteContent writeContent) {
    appendText(out, id);
    if (order == ByteOrder::little) {
        // Truncates to 32 bits; wav and aiff reject any body larger than maximumUInt32 before
        // calling this.
        appendLE(out, static_cast<std::uint32_t>(size));
    } else {
        appendBE(out, static_cast<std::uint32_t>(size));
    }
    // The callback must append exactly size bytes, because the size field has already been
    // written.
    writeContent();
    // An odd size such as AIFC's 23-byte COMM gets one zero pad byte so the next chunk starts on
    // an even offset.
    if (size % 2 != 0) {
        out.push_back(0);
    }
}

// The chunk's full footprint: 16 gives 24, and 23 gives 8 + 23 + 1 = 32.
std::int64_t chunkBytes(std::int64_t contentSize) { return 8 + contentSize + contentSize % 2; }

// These keep only the low bits without checking; callers rely on earlier size checks and
// AudioSample's ranges.
std::uint32_t u32(std::int64_t value) { return static_cast<std::uint32_t>(value); }
std::uint16_t u16(std::int64_t value) { return static_cast<std::uint16_t>(value); }

void wavLoopChunk(Bytes& out, const AudioLoop& loop, std::int64_t rate,
                  std::optional<std::uint32_t> samplePeriodNanoseconds) {
    // The default is 1e9 / rate rounded to the nearest nanosecond: 44100 Hz gives (1,000,000,000 +
    // 22,050) / 44,100 = 22,676. rate is at least 1, so the division is defined.
    const std::uint32_t period = samplePeriodNanoseconds.value_or(u32((1'000'000'000 + rate / 2) / rate));
    // Nine header words and one six-word loop record give 15 × 4 = 60 bytes, the size wav passes
    // for smpl.
    const std::array<std::uint32_t, 15> fields{
        0,      // manufacturer
        0,      // product
        period, // sample period in nanoseconds
        60,     // MIDI unity note
        0,      // pitch fraction
        0,      // SMPTE format
        0,      // SMPTE offset
        1,      // number of loops
        0,      // sampler data
        0,      // loop cue identifier
        0,      // loop type: forward
        u32(loop.start),
        u32(loop.end), // inclusive
        0,             // fraction
        0,             // play count: endless
    };
    for (const std::uint32_t field : fields) {
        appendLE(out, field);
    }
}

// An 80-bit IEEE extended number: exponent with bias 16383, then a 64-bit
// mantissa with an explicit leading bit.
std::array<std::uint8_t, 10> encodeExtended80(double rate) {
    // The negated comparison also rejects NaN, along with zero, negative and infinite rates.
    if (!(rate > 0.0) || !std::isfinite(rate)) {
        throw AudioCodecError::invalidSampleRate();
    }
    int exponent = 0;
    const double normalized = std::frexp(rate, &exponent); // rate = normalized * 2^exponent, normalized in [0.5, 1)
    // frexp puts the leading bit at 2^(exponent-1). For 44100, exponent is 16 and biased is 16398
    // (0x400E).
    const int biased = exponent - 1 + 16383;
    // Rates inside AudioSample's 1 to 768,000 range give biased values of 16383 to 16402, so this
    // check never fires for them.
    if (biased < 1 || biased > 32766) {
        throw AudioCodecError::invalidSampleRate();
    }
    const double scaled = std::ldexp(normalized, 64); // (rate / 2^floor(log2 rate)) * 2^63
    // A normalized value below 1 keeps scaled below 2^64, so the conversion to uint64 below is
    // defined.
    if (!(scaled < 18446744073709551616.0)) {
        throw AudioCodecError::invalidSampleRate();
    }
    // For 44100 (0xAC44) this is 44100 × 2^48 = 0xAC44000000000000, so the ten bytes are 40 0E AC
    // 44 followed by six zeros. The fractional bits of a non-integer rate are truncated.
    const auto mantissa = static_cast<std::uint64_t>(scaled);
    std::array<std::uint8_t, 10> bytes{};
    bytes[0] = static_cast<std::uint8_t>(biased >> 8);
    bytes[1] = static_cast<std::uint8_t>(biased);
    storeBytes(bytes.data() + 2, mantissa, 8, ByteOrder::big);
    return bytes;
}

// Writes a marker count of 2, then two 8-byte markers (id, frame position, empty name), giving 18
// bytes. Marker 1 is placed at the loop start.
void aiffMarkers(Bytes& out, const AudioLoop& loop) {
    appendBE(out, std::uint16_t{2});
    appendBE(out, std::uint16_t{1});
    appendBE(out, u32(loop.start));
    appendBE(out, std::uint16_t{0}); // empty name and its pad byte
    appendBE(out, std::uint16_t{2});
    appendBE(out, u32(loop.end)); // the last looped frame
    appendBE(out, std::uint16_t{0});
}

// Sustain loop forward between markers 1 and 2; no release loop.
constexpr std::array<std::uint8_t, 20> aiffInstrument{
    0x3C,       // base note 60
    0x00,       // detune
    0x00, 0x7F, // note range
    0x01, 0x7F, // velocity range
    0x00, 0x00, // gain
    0x00, 0x01, // sustain loop: forward
    0x00, 0x01, // begin marker
    0x00, 0x02, // end marker
    0x00, 0x00, // release loop: none
    0x00, 0x00, //
    0x00, 0x00, //
};

// The 2-byte count plus two 8-byte markers, as written by aiffMarkers.
constexpr std::int64_t markerContentBytes = 18;

SampleLayout wavLayout(WAVEncoding encoding) {
    switch (encoding.kind) {
    case WAVEncoding::Kind::integerPCM: {
        const std::int64_t depth = encoding.bitDepth;
        if (depth != 8 && depth != 16 && depth != 24 && depth != 32) {
            throw AudioCodecError::unsupportedBitDepth(depth);
        }
        // Eight bits maps to unsigned bytes; 16, 24 and 32 bits map to signed little-endian
        // integers of depth / 8 bytes.
        return {depth == 8 ? StoredKind::unsignedByte : StoredKind::littleInteger, depth / 8};
    }
    case WAVEncoding::Kind::pcm16: return {StoredKind::littleInteger, 2};
    case WAVEncoding::Kind::float32: return {StoredKind::littleFloat32, 4};
    }
    // Reached only for a kind value outside the enum's listed cases.
    return {StoredKind::littleInteger, 2};
}

struct AIFFLayout {
    SampleLayout samples;
    // The bit depth written to COMM; for integerPCM it may be less than sampleBytes × 8. For
    // example, 12 bits is stored in 2 bytes with the field set to 12.
    std::int64_t sampleSizeField;
    std::string_view compressionType; // empty for plain AIFF
};

AIFFLayout aiffLayout(AIFFEncoding encoding) {
    switch (encoding.kind) {
    case AIFFEncoding::Kind::integerPCM: {
        const std::int64_t bits = encoding.significantBits;
        if (bits < 1 || bits > 32) {
            throw AudioCodecError::unsupportedBitDepth(bits);
        }
        // Rounds up to whole bytes: 12 bits gives 2 and 24 bits gives 3.
        return {{StoredKind::bigInteger, (bits + 7) / 8}, bits, {}};
    }
    case AIFFEncoding::Kind::pcm16: return {{StoredKind::bigInteger, 2}, 16, {}};
    case AIFFEncoding::Kind::aifcSowt16: return {{StoredKind::littleInteger, 2}, 16, "sowt"};
    case AIFFEncoding::Kind::aifcFloat32: return {{StoredKind::bigFloat32, 4}, 32, "fl32"};
    case AIFFEncoding::Kind::aifcFloat64: return {{StoredKind::bigFloat64, 8}, 64, "fl64"};
    }
    return {{StoredKind::bigInteger, 2}, 16, {}};
}

} // namespace

Bytes wav(const AudioSample& sample, WAVEncoding encoding, std::optional<std::uint32_t> loopSamplePeriodNanoseconds) {
    const SampleLayout layout = wavLayout(encoding);
    const std::int64_t blockAlignment = layout.sampleBytes * sample.channelCount();
    // Dividing instead of multiplying keeps the comparison free of overflow; blockAlignment is at
    // least 1.
    if (sample.frameCount() > maximumUInt32 / blockAlignment) {
        throw AudioCodecError::excessiveSize();
    }
    const std::int64_t dataSize = blockAlignment * sample.frameCount();
    const std::int64_t bodySize =
        4 + chunkBytes(16) + (sample.loop() ? chunkBytes(60) : 0) + chunkBytes(dataSize);
    if (bodySize > maximumUInt32) {
        throw AudioCodecError::excessiveSize();
    }

    Bytes out;
    // The RIFF header adds 8 bytes to the body, so this is the exact final length.
    out.reserve(static_cast<std::size_t>(8 + bodySize));
    appendText(out, "RIFF");
    appendLE(out, u32(bodySize));
    appendText(out, "WAVE");
    riffChunk(out, "fmt ", 16, ByteOrder::little, [&] {
        // The format tag is 3 for float data and 1 for integer PCM.
        appendLE(out, u16(layout.kind == StoredKind::littleFloat32 ? 3 : 1));
        appendLE(out, u16(sample.channelCount()));
        appendLE(out, u32(sample.sampleRate()));
        appendLE(out, u32(blockAlignment * sample.sampleRate()));
        appendLE(out, u16(blockAlignment));
        appendLE(out, u16(layout.sampleBytes * 8));
    });
    if (const auto& loop = sample.loop()) {
        riffChunk(out, "smpl", 60, ByteOrder::little,
                  [&] { wavLoopChunk(out, *loop, sample.sampleRate(), loopSamplePeriodNanoseconds); });
    }
    riffChunk(out, "data", dataSize, ByteOrder::little, [&] { appendFrames(out, sample, layout); });
    return out;
}

Bytes aiff(const AudioSample& sample, AIFFEncoding encoding) {
    const AIFFLayout layout = aiffLayout(encoding);
    const std::int64_t frameBytes = layout.samples.sampleBytes * sample.channelCount();
    // COMM stores the frame count in 32 bits, and the SSND size must also fit.
    if (sample.frameCount() > maximumUInt32 || sample.frameCount() > maximumUInt32 / frameBytes) {
        throw AudioCodecError::excessiveSize();
    }
    // Encoded before the buffer is built, so an unencodable rate throws before any output exists.
    const auto rate = encodeExtended80(static_cast<double>(sample.sampleRate()));
    const bool isAIFC = !layout.compressionType.empty();
    // AIFC adds the compression type and the empty compression name's count byte.
    const std::int64_t commonSize = isAIFC ? 23 : 18;
    // The 8 extra bytes are SSND's offset and block-size words.
    const std::int64_t soundSize = 8 + frameBytes * sample.frameCount();
    const std::int64_t loopSize =
        sample.loop() ? chunkBytes(markerContentBytes) + chunkBytes(std::ssize(aiffInstrument)) : 0;
    const std::int64_t bodySize = 4 + chunkBytes(commonSize) + loopSize + chunkBytes(soundSize);
    if (bodySize > maximumUInt32) {
        throw AudioCodecError::excessiveSize();
    }

    Bytes out;
    out.reserve(static_cast<std::size_t>(8 + bodySize));
    appendText(out, "FORM");
    appendBE(out, u32(bodySize));
    // A layout with a compression type selects AIFC; plain integer layouts have none.
    appendText(out, isAIFC ? "AIFC" : "AIFF");
    riffChunk(out, "COMM", commonSize, ByteOrder::big, [&] {
        appendBE(out, u16(sample.channelCount()));
        appendBE(out, u32(sample.frameCount()));
        appendBE(out, u16(layout.sampleSizeField));
        out.insert(out.end(), rate.begin(), rate.end());
        if (isAIFC) {
            appendText(out, layout.compressionType);
            out.push_back(0);
        }
    });
    if (const auto& loop = sample.loop()) {
        riffChunk(out, "MARK", markerContentBytes, ByteOrder::big, [&] { aiffMarkers(out, *loop); });
        riffChunk(out, "INST", std::ssize(aiffInstrument), ByteOrder::big,
                  [&] { out.insert(out.end(), aiffInstrument.begin(), aiffInstrument.end()); });
    }
    riffChunk(out, "SSND", soundSize, ByteOrder::big, [&] {
        appendBE(out, std::uint32_t{0}); // offset
        appendBE(out, std::uint32_t{0}); // block size
        appendFrames(out, sample, layout.samples);
    });
    return out;
}

} // namespace q7::AudioFileEncoder
