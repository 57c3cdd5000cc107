#include "core/audio/AudioFileDecoder.hpp"

#include "core/audio/AudioCodecError.hpp"
#include "core/audio/AudioByteOrder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <optional>
#include <string>

namespace q7::AudioFileDecoder {
namespace {

using detail::AudioByteReader;
using Channels = std::vector<AudioSample::Channel>;

// Offsets into the file, end exclusive; always computed in 64 bits.
struct ByteRange {
    std::int64_t start = 0;
    std::int64_t end = 0;

    std::int64_t length() const noexcept { return end - start; }
};

enum class ByteOrder { little, big };

// How one stored sample becomes a 32-bit sample.
enum class SampleKind {
    unsignedByte,  // WAV 8-bit: 128 is silence
    littleInteger, // WAV 16/24/32-bit and AIFC sowt, left-justified
    bigInteger,    // AIFF and AIFC NONE, left-justified
    littleFloat,   // WAV float
    bigFloat,      // AIFC fl32 and fl64
};

struct WAVFormat {
    bool isFloat = false;
    std::int64_t channelCount = 0;
    std::int64_t sampleRate = 0;
    std::int64_t blockAlignment = 0;
    std::int64_t bitsPerSample = 0;
};

struct AIFFFormat {
    SampleKind kind = SampleKind::bigInteger;
    std::int64_t channelCount = 0;
    std::int64_t frameCount = 0;
    std::int64_t sampleSize = 0;
    std::int64_t sampleRate = 0;
};

struct MarkerPair {
    std::uint16_t begin = 0;
    std::uint16_t end = 0;
};

// A double sample to the 32-bit scale: +-1.0 and beyond clamp, the rest is
// v * 2^31 truncated toward zero. Non-finite values never reach a conversion.
std::int32_t normalizedInt32(double value) {
    if (!std::isfinite(value)) {
        throw AudioCodecError::invalidChunk("non-finite sample");
    }
    if (value >= 1.0) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= -1.0) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value * 2147483648.0);
}

template <int Width>
std::int32_t leftJustified(std::uint64_t stored) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(stored << (32 - 8 * Width)));
}

// The conversions of one stored sample, each with the number of bytes a
// sample takes. They read from the block buffer below, which always has one
// byte more after its last sample.
template <int Width>
struct LittleInteger {
    static constexpr std::size_t bytes = Width;
    std::int32_t operator()(const std::uint8_t* p) const { return leftJustified<Width>(detail::loadLE<Width>(p)); }
};

template <int Width>
struct BigInteger {
    static constexpr std::size_t bytes = Width;
    std::int32_t operator()(const std::uint8_t* p) const { return leftJustified<Width>(detail::loadBE<Width>(p)); }
};

// A 24-bit sample is read as 32 bits, the byte after it included and then
// dropped: one load instead of three byte loads.
template <>
struct LittleInteger<3> {
    static constexpr std::size_t bytes = 3;
    std::int32_t operator()(const std::uint8_t* p) const { return leftJustified<3>(detail::loadLE<4>(p) & 0xFFFFFF); }
};

template <>
struct BigInteger<3> {
    static constexpr std::size_t bytes = 3;
    std::int32_t operator()(const std::uint8_t* p) const { return leftJustified<3>(detail::loadBE<4>(p) >> 8); }
};

struct UnsignedByte {
    static constexpr std::size_t bytes = 1;
    std::int32_t operator()(const std::uint8_t* p) const { return leftJustified<1>(p[0] ^ 0x80u); }
};

template <int Width, ByteOrder Order>
struct Float {
    static constexpr std::size_t bytes = Width;
    std::int32_t operator()(const std::uint8_t* p) const {
        const std::uint64_t bits = Order == ByteOrder::little ? detail::loadLE<Width>(p) : detail::loadBE<Width>(p);
        if constexpr (Width == 4) {
            return normalizedInt32(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits))));
        } else {
            return normalizedInt32(std::bit_cast<double>(bits));
        }
    }
};

// Frames are converted a block at a time through two small buffers: the
// block's stored frames, copied next to each other, and its converted
// samples, appended from there to each channel. So the file is read once
// whatever the channel count, each channel is written once and never
// zero-filled first, and the conversion loop, with a fixed count and stride
// between buffers the compiler can tell apart, may convert several samples
// per instruction. Longer blocks measured slower on large files (1024
// frames: up to half as long again on 100 MiB), shorter ones spend more on
// appending.
constexpr std::size_t blockFrames = 256;

// Copies count frames of frameBytes each, which lie frameStride bytes apart
// from first, to out, dropping the padding bytes that some WAV frames carry.
void gatherFrames(const std::uint8_t* first, std::size_t count, std::size_t frameStride, std::size_t frameBytes,
                  std::uint8_t* out) {
    if (frameStride == frameBytes) {
        std::memcpy(out, first, count * frameBytes);
        return;
    }
    for (std::size_t f = 0; f < count; ++f) {
        std::memcpy(out + f * frameBytes, first + f * frameStride, frameBytes);
    }
}

// Asks for the cache lines that the next count samples appended to a channel
// will fill (all within its reserved length), a block ahead of the writes. A
// write to a line not yet in the cache waits for it, and so does any load
// whose address shares its low 12 bits with a waiting write: with the block
// buffers at such offsets from the channels, which depends on where the stack
// and the heap happen to lie, a 100 MiB decode took up to twice as long.
void prepareToAppend(const AudioSample::Channel& channel, std::size_t count) {
    constexpr std::size_t cacheLineBytes = 64;
    const auto* next = reinterpret_cast<const char*>(channel.data() + channel.size());
    for (std::size_t offset = 0; offset < count * sizeof(std::int32_t); offset += cacheLineBytes) {
        __builtin_prefetch(next + offset, 1);
    }
}

// Converts frameCount frames laid out from first, frameStride bytes apart,
// channel c at c * Load::bytes within a frame. The caller has checked that
// every byte lies inside the buffer.
template <typename Load, std::size_t ChannelCount>
Channels convertBlocks(const std::uint8_t* first, std::size_t frameCount, std::size_t frameStride) {
    constexpr std::size_t frameBytes = ChannelCount * Load::bytes;
    std::array<std::uint8_t, blockFrames * frameBytes + 1> stored{};
    std::array<std::array<std::int32_t, blockFrames>, ChannelCount> converted;
    Channels channels(ChannelCount);
    for (auto& channel : channels) {
        channel.reserve(frameCount);
    }
    for (std::size_t start = 0; start < frameCount; start += blockFrames) {
        const std::size_t count = std::min(blockFrames, frameCount - start);
        gatherFrames(first + start * frameStride, count, frameStride, frameBytes, stored.data());
        // Frames past the end of a short last block are zero, which every conversion takes.
        std::fill(stored.begin() + static_cast<std::ptrdiff_t>(count * frameBytes), stored.end(), 0);
        for (std::size_t f = 0; f < blockFrames; ++f) {
            for (std::size_t c = 0; c < ChannelCount; ++c) {
                converted[c][f] = Load{}(&stored[f * frameBytes + c * Load::bytes]);
            }
        }
        for (std::size_t c = 0; c < ChannelCount; ++c) {
            channels[c].insert(channels[c].end(), converted[c].begin(),
                               converted[c].begin() + static_cast<std::ptrdiff_t>(count));
            prepareToAppend(channels[c], std::min(blockFrames, frameCount - channels[c].size()));
        }
    }
    return channels;
}

template <typename Load>
Channels convertWith(const std::uint8_t* first, std::int64_t frameCount, std::int64_t frameStride,
                     std::int64_t channelCount) {
    const auto frames = static_cast<std::size_t>(frameCount);
    const auto stride = static_cast<std::size_t>(frameStride);
    if (channelCount == 1) {
        return convertBlocks<Load, 1>(first, frames, stride);
    }
    return convertBlocks<Load, 2>(first, frames, stride);
}

template <template <int> class Integer>
Channels convertInteger(const std::uint8_t* first, std::int64_t frames, std::int64_t stride, std::int64_t channels,
                        std::int64_t sampleBytes) {
    switch (sampleBytes) {
    case 1: return convertWith<Integer<1>>(first, frames, stride, channels);
    case 2: return convertWith<Integer<2>>(first, frames, stride, channels);
    case 3: return convertWith<Integer<3>>(first, frames, stride, channels);
    default: return convertWith<Integer<4>>(first, frames, stride, channels);
    }
}

template <ByteOrder Order>
Channels convertFloat(const std::uint8_t* first, std::int64_t frames, std::int64_t stride, std::int64_t channels,
                      std::int64_t sampleBytes) {
    if (sampleBytes == 4) {
        return convertWith<Float<4, Order>>(first, frames, stride, channels);
    }
    return convertWith<Float<8, Order>>(first, frames, stride, channels);
}

// Channels are 1 or 2, as the format parsers have checked.
Channels convertFrames(const std::uint8_t* first, std::int64_t frames, std::int64_t stride, std::int64_t channels,
                       SampleKind kind, std::int64_t sampleBytes) {
    switch (kind) {
    case SampleKind::unsignedByte: return convertWith<UnsignedByte>(first, frames, stride, channels);
    case SampleKind::littleInteger: return convertInteger<LittleInteger>(first, frames, stride, channels, sampleBytes);
    case SampleKind::bigInteger: return convertInteger<BigInteger>(first, frames, stride, channels, sampleBytes);
    case SampleKind::littleFloat: return convertFloat<ByteOrder::little>(first, frames, stride, channels, sampleBytes);
    case SampleKind::bigFloat: return convertFloat<ByteOrder::big>(first, frames, stride, channels, sampleBytes);
    }
    return {};
}

std::int64_t bytesPerSample(std::int64_t bits) { return (bits + 7) / 8; }

// Walks the chunks of a RIFF or FORM container and hands each one's
// identifier and content to handle. Every size is checked against the
// container before it is used.
template <typename Handle>
void walkChunks(const AudioByteReader& reader, ByteOrder order, Handle handle) {
    const auto size32 = [&](std::int64_t offset) -> std::int64_t {
        return order == ByteOrder::little ? reader.uint32LE(offset) : reader.uint32BE(offset);
    };
    const std::int64_t containerSize = size32(4);
    if (containerSize < 4 || reader.count() < containerSize + 8) {
        throw AudioCodecError::truncated();
    }
    const std::int64_t containerEnd = containerSize + 8;
    std::int64_t offset = 12;
    while (offset + 8 <= containerEnd) {
        const std::string id = reader.fourCC(offset);
        const std::int64_t size = size32(offset + 4);
        if (size > containerSize - offset) {
            throw AudioCodecError::invalidChunk(id);
        }
        handle(id, ByteRange{offset + 8, offset + 8 + size});
        // An odd-sized chunk is followed by one pad byte, which must lie inside the container.
        offset += 8 + size + size % 2;
        if (offset > containerEnd) {
            throw AudioCodecError::truncated();
        }
    }
}

WAVFormat parseWAVFormat(const AudioByteReader& reader, ByteRange content) {
    if (content.length() < 16) {
        throw AudioCodecError::invalidChunk("fmt");
    }
    std::int64_t formatCode = reader.uint16LE(content.start);
    WAVFormat format;
    format.channelCount = reader.uint16LE(content.start + 2);
    format.sampleRate = reader.uint32LE(content.start + 4);
    format.blockAlignment = reader.uint16LE(content.start + 12);
    format.bitsPerSample = reader.uint16LE(content.start + 14);
    if (formatCode == 0xFFFE) {
        if (content.length() < 40) {
            throw AudioCodecError::invalidChunk("extensible fmt");
        }
        // The first two bytes of the sub-format identifier are the real format code.
        formatCode = reader.uint16LE(content.start + 24);
    }
    if (formatCode != 1 && formatCode != 3) {
        throw AudioCodecError::unsupportedEncoding(fmt::format("WAV format {}", formatCode));
    }
    format.isFloat = formatCode == 3;
    if (format.channelCount != 1 && format.channelCount != 2) {
        throw AudioCodecError::unsupportedChannelLayout();
    }
    if (format.sampleRate < AudioSample::minimumSampleRate || format.sampleRate > AudioSample::maximumSampleRate) {
        throw AudioCodecError::invalidSampleRate();
    }
    if (format.bitsPerSample == 0 ||
        format.blockAlignment < bytesPerSample(format.bitsPerSample) * format.channelCount) {
        throw AudioCodecError::invalidChunk("fmt block alignment");
    }
    const std::int64_t bits = format.bitsPerSample;
    const bool supported =
        format.isFloat ? (bits == 32 || bits == 64) : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    if (!supported) {
        throw AudioCodecError::unsupportedBitDepth(bits);
    }
    return format;
}

// The first loop of a sampler chunk, its end taken as the last looped frame.
std::optional<AudioLoop> parseWAVLoop(const AudioByteReader& reader, ByteRange content) {
    if (content.length() < 36) {
        throw AudioCodecError::invalidChunk("smpl");
    }
    if (reader.uint32LE(content.start + 28) == 0) {
        return std::nullopt;
    }
    if (content.length() < 60) {
        throw AudioCodecError::invalidChunk("smpl loop");
    }
    return AudioLoop{reader.uint32LE(content.start + 44), reader.uint32LE(content.start + 48)};
}

AudioSample decodeWAV(const AudioByteReader& reader) {
    if (reader.fourCC(8) != "WAVE") {
        throw AudioCodecError::invalidContainer();
    }
    std::optional<WAVFormat> format;
    std::optional<ByteRange> data;
    bool sawSampler = false;
    std::optional<AudioLoop> loop;
    walkChunks(reader, ByteOrder::little, [&](const std::string& id, ByteRange content) {
        if (id == "fmt ") {
            if (format) {
                throw AudioCodecError::invalidChunk("duplicate fmt");
            }
            format = parseWAVFormat(reader, content);
        } else if (id == "data") {
            if (data) {
                throw AudioCodecError::invalidChunk("duplicate data");
            }
            data = content;
        } else if (id == "smpl") {
            if (sawSampler) {
                throw AudioCodecError::invalidChunk("duplicate smpl");
            }
            sawSampler = true;
            loop = parseWAVLoop(reader, content);
        }
    });
    if (!format || !data) {
        throw AudioCodecError::invalidChunk("fmt/data");
    }
    if (data->length() % format->blockAlignment != 0) {
        throw AudioCodecError::invalidChunk("data");
    }
    const std::int64_t frames = data->length() / format->blockAlignment;
    const std::int64_t bits = format->bitsPerSample;
    const SampleKind kind = format->isFloat ? SampleKind::littleFloat
                            : bits == 8     ? SampleKind::unsignedByte
                                            : SampleKind::littleInteger;
    Channels channels = convertFrames(reader.data() + data->start, frames, format->blockAlignment,
                                      format->channelCount, kind, bytesPerSample(bits));
    return AudioSample(format->sampleRate, std::move(channels), bits, format->isFloat, loop);
}

// An 80-bit IEEE extended number: sign and 15-bit exponent, then a 64-bit
// mantissa with an explicit leading bit.
double decodeExtended80(const AudioByteReader& reader, std::int64_t offset) {
    reader.at(offset, 10);
    const std::uint16_t signAndExponent = reader.uint16BE(offset);
    const std::uint64_t mantissa = reader.uint64BE(offset + 2);
    const int exponent = signAndExponent & 0x7FFF;
    if (exponent == 0x7FFF) {
        throw AudioCodecError::invalidSampleRate();
    }
    if (exponent == 0 && mantissa == 0) {
        return 0.0;
    }
    // 16446 = 16383 (bias) + 63 (the mantissa's binary point).
    const double magnitude = std::ldexp(static_cast<double>(mantissa), exponent - 16446);
    return (signAndExponent & 0x8000) != 0 ? -magnitude : magnitude;
}

// A whole number of frames per second, within 0.01 of the stored rate.
std::int64_t wholeSampleRate(double rate) {
    const double nearest = std::round(rate);
    if (!(nearest >= static_cast<double>(AudioSample::minimumSampleRate) &&
          nearest <= static_cast<double>(AudioSample::maximumSampleRate)) ||
        std::fabs(rate - nearest) >= 0.01) {
        throw AudioCodecError::invalidSampleRate();
    }
    return static_cast<std::int64_t>(nearest);
}

SampleKind aifcSampleKind(const std::string& compressionType) {
    if (compressionType == "NONE") {
        return SampleKind::bigInteger;
    }
    if (compressionType == "sowt") {
        return SampleKind::littleInteger;
    }
    if (compressionType == "fl32" || compressionType == "FL32" || compressionType == "fl64" ||
        compressionType == "FL64") {
        return SampleKind::bigFloat;
    }
    throw AudioCodecError::unsupportedEncoding("AIFC " + compressionType);
}

AIFFFormat parseAIFFFormat(const AudioByteReader& reader, ByteRange content, bool isAIFC) {
    if (content.length() < (isAIFC ? 22 : 18)) {
        throw AudioCodecError::invalidChunk("COMM");
    }
    AIFFFormat format;
    format.channelCount = reader.uint16BE(content.start);
    format.frameCount = reader.uint32BE(content.start + 2);
    format.sampleSize = reader.uint16BE(content.start + 6);
    format.sampleRate = wholeSampleRate(decodeExtended80(reader, content.start + 8));
    if (format.channelCount != 1 && format.channelCount != 2) {
        throw AudioCodecError::unsupportedChannelLayout();
    }
    format.kind = isAIFC ? aifcSampleKind(reader.fourCC(content.start + 18)) : SampleKind::bigInteger;
    if (format.kind == SampleKind::bigFloat) {
        // The sample size alone says whether the floats are single or double precision.
        if (format.sampleSize != 32 && format.sampleSize != 64) {
            throw AudioCodecError::unsupportedBitDepth(format.sampleSize);
        }
    } else if (format.sampleSize < 1 || format.sampleSize > 32) {
        throw AudioCodecError::unsupportedBitDepth(format.sampleSize);
    }
    return format;
}

// Marker identifier to frame position.
std::map<std::uint16_t, std::int64_t> parseAIFFMarkers(const AudioByteReader& reader, ByteRange content) {
    if (content.length() < 2) {
        throw AudioCodecError::invalidChunk("MARK");
    }
    const std::uint16_t count = reader.uint16BE(content.start);
    std::map<std::uint16_t, std::int64_t> positions;
    std::int64_t offset = content.start + 2;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (content.end - offset < 7) {
            throw AudioCodecError::invalidChunk("MARK");
        }
        const std::uint16_t id = reader.uint16BE(offset);
        const std::int64_t position = reader.uint32BE(offset + 2);
        const std::int64_t nameLength = *reader.at(offset + 6, 1);
        // The count byte and the name together take an even number of bytes.
        const std::int64_t next = offset + 7 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
        if (next > content.end) {
            throw AudioCodecError::invalidChunk("MARK name");
        }
        if (!positions.emplace(id, position).second) {
            throw AudioCodecError::invalidChunk("duplicate MARK identifier");
        }
        offset = next;
    }
    return positions;
}

AudioSample decodeAIFF(const AudioByteReader& reader) {
    const std::string formType = reader.fourCC(8);
    if (formType != "AIFF" && formType != "AIFC") {
        throw AudioCodecError::invalidContainer();
    }
    const bool isAIFC = formType == "AIFC";
    std::optional<AIFFFormat> format;
    std::optional<ByteRange> sound;
    std::optional<std::map<std::uint16_t, std::int64_t>> markers;
    bool sawInstrument = false;
    std::optional<MarkerPair> sustainLoop;
    walkChunks(reader, ByteOrder::big, [&](const std::string& id, ByteRange content) {
        if (id == "COMM") {
            if (format) {
                throw AudioCodecError::invalidChunk("duplicate COMM");
            }
            format = parseAIFFFormat(reader, content, isAIFC);
        } else if (id == "SSND") {
            if (sound) {
                throw AudioCodecError::invalidChunk("duplicate SSND");
            }
            if (content.length() < 8) {
                throw AudioCodecError::invalidChunk("SSND");
            }
            const std::int64_t dataStart = content.start + 8 + reader.uint32BE(content.start);
            if (dataStart > content.end) {
                throw AudioCodecError::invalidChunk("SSND offset");
            }
            sound = ByteRange{dataStart, content.end};
        } else if (id == "MARK") {
            if (markers) {
                throw AudioCodecError::invalidChunk("duplicate MARK");
            }
            markers = parseAIFFMarkers(reader, content);
        } else if (id == "INST") {
            if (sawInstrument) {
                throw AudioCodecError::invalidChunk("duplicate INST");
            }
            sawInstrument = true;
            if (content.length() < 20) {
                throw AudioCodecError::invalidChunk("INST");
            }
            if (reader.uint16BE(content.start + 8) != 0) {
                sustainLoop = MarkerPair{reader.uint16BE(content.start + 10), reader.uint16BE(content.start + 12)};
            }
        }
    });
    if (!format || !sound) {
        throw AudioCodecError::invalidChunk("COMM/SSND");
    }
    const std::int64_t sampleBytes = bytesPerSample(format->sampleSize);
    const std::int64_t frameBytes = sampleBytes * format->channelCount;
    if (sound->length() / frameBytes < format->frameCount) {
        throw AudioCodecError::truncated();
    }
    Channels channels = convertFrames(reader.data() + sound->start, format->frameCount, frameBytes,
                                      format->channelCount, format->kind, sampleBytes);
    std::optional<AudioLoop> loop;
    if (sustainLoop && markers) {
        const auto begin = markers->find(sustainLoop->begin);
        const auto end = markers->find(sustainLoop->end);
        if (begin != markers->end() && end != markers->end()) {
            // The end marker stands on the last looped frame.
            loop = AudioLoop{begin->second, end->second};
        }
    }
    return AudioSample(format->sampleRate, std::move(channels), format->sampleSize,
                       format->kind == SampleKind::bigFloat, loop);
}

} // namespace

AudioSample decode(ByteSpan file) {
    if (file.size() > static_cast<std::size_t>(maximumFileBytes)) {
        throw AudioCodecError::excessiveSize();
    }
    if (file.size() < 12) {
        throw AudioCodecError::truncated();
    }
    const AudioByteReader reader(file);
    const std::string container = reader.fourCC(0);
    if (container == "RIFF") {
        return decodeWAV(reader);
    }
    if (container == "FORM") {
        return decodeAIFF(reader);
    }
    throw AudioCodecError::invalidContainer();
}

} // namespace q7::AudioFileDecoder
