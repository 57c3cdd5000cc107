/*
 * Writes test files byte by byte. ByteWriter appends integers, floats and text in a chosen byte
 * order. ChunkFileBuilder wraps chunks in a RIFF or FORM header. The free functions build the
 * contents of fmt, smpl, COMM, SSND, MARK and INST chunks to pass to chunk(). Writer and builder
 * methods return references so calls chain, and a ByteWriter converts to Bytes or ByteSpan so its
 * output can go straight into another writer or builder. Declared sizes and counts can differ from
 * the content given, which is how the malformed files are made.
 */
#pragma once

// Builds small WAV, AIFF and AIFC files chunk by chunk for the audio codec
// tests, including malformed ones.

#include "core/audio/AudioCodecError.hpp"
#include "core/base/Bytes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q7::test {

// Appends values to one growing byte buffer and returns itself from every method so writes chain;
// ByteWriter().be16(1).le16(1) yields 00 01 01 00.
class ByteWriter {
public:
    ByteWriter& u8(std::uint8_t v) { return put(v, 1, false); }
    ByteWriter& le16(std::uint64_t v) { return put(v, 2, false); }
    ByteWriter& le24(std::uint64_t v) { return put(v, 3, false); }
    ByteWriter& le32(std::uint64_t v) { return put(v, 4, false); }
    ByteWriter& be16(std::uint64_t v) { return put(v, 2, true); }
    ByteWriter& be24(std::uint64_t v) { return put(v, 3, true); }
    ByteWriter& be32(std::uint64_t v) { return put(v, 4, true); }
    // Floats are written as the bits of their object representation via bit_cast, so NaN,
    // infinities and -0.0 come out exactly as given.
    ByteWriter& f32le(float v) { return put(std::bit_cast<std::uint32_t>(v), 4, false); }
    ByteWriter& f64le(double v) { return put(std::bit_cast<std::uint64_t>(v), 8, false); }
    ByteWriter& f32be(float v) { return put(std::bit_cast<std::uint32_t>(v), 4, true); }
    ByteWriter& f64be(double v) { return put(std::bit_cast<std::uint64_t>(v), 8, true); }
    ByteWriter& text(std::string_view t) {
        bytes_.insert(bytes_.end(), t.begin(), t.end());
        return *this;
    }
    ByteWriter& raw(ByteSpan b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    ByteWriter& zeros(std::size_t n) {
        bytes_.insert(bytes_.end(), n, 0);
        return *this;
    }

    Bytes bytes() const { return bytes_; }
    operator Bytes() const { return bytes_; }
    operator ByteSpan() const { return bytes_; }

private:
    // Emits the low width bytes of v, from the top byte down for big-endian and from the bottom up
    // for little-endian: be24(0x123456) writes 12 34 56 and le24 writes 56 34 12. Bits above the
    // width are dropped, so le16(0x18000) writes 00 80.
    ByteWriter& put(std::uint64_t v, int width, bool bigEndian) {
        for (int i = 0; i < width; ++i) {
            const int shift = 8 * (bigEndian ? width - 1 - i : i);
            bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
        }
        return *this;
    }

    Bytes bytes_;
};

// A RIFF or FORM container. Its size field counts the bytes after it unless
// build() is given another value.
class ChunkFileBuilder {
public:
    // WAV uses little-endian sizes and AIFF/AIFC big-endian; the flag chosen here governs every
    // chunk and container size the builder writes.
    static ChunkFileBuilder wav() { return ChunkFileBuilder("RIFF", "WAVE", false); }
    static ChunkFileBuilder aiff() { return ChunkFileBuilder("FORM", "AIFF", true); }
    static ChunkFileBuilder aifc() { return ChunkFileBuilder("FORM", "AIFC", true); }
    // Lets tests write container and form tags a decoder should refuse, such as RIFX or 8SVX.
    static ChunkFileBuilder custom(std::string_view container, std::string_view form, bool bigEndian) {
        return ChunkFileBuilder(container, form, bigEndian);
    }

    // A chunk whose size is its content's, padded when odd.
    ChunkFileBuilder& chunk(std::string_view id, ByteSpan content) {
        // The declared size excludes the pad byte, so 13 bytes of content declare 13 but add 8 +
        // 13 + 1 = 22 bytes to the body.
        sizedChunk(id, static_cast<std::uint32_t>(content.size()), content);
        if (content.size() % 2 != 0) {
            body_.push_back(0);
        }
        return *this;
    }

    // A chunk that declares any size and carries exactly the given bytes, unpadded.
    ChunkFileBuilder& sizedChunk(std::string_view id, std::uint32_t declaredSize, ByteSpan content) {
        // The header goes through its own writer so the size follows the container's byte order;
        // declaredSize is never checked against content, which lets tests claim sizes past the end
        // or ones that wrap 32 bits.
        ByteWriter header;
        header.text(id);
        bigEndian_ ? header.be32(declaredSize) : header.le32(declaredSize);
        const Bytes h = header;
        body_.insert(body_.end(), h.begin(), h.end());
        body_.insert(body_.end(), content.begin(), content.end());
        return *this;
    }

    // Appends bytes with no chunk header, for trailing fragments a chunk walk must cope with.
    ChunkFileBuilder& raw(ByteSpan bytes) {
        body_.insert(body_.end(), bytes.begin(), bytes.end());
        return *this;
    }

    // The default size counts the form tag plus the body: one chunk with 2 bytes of content makes
    // a 10-byte body and a size of 14. An explicit containerSize is written as given, even when it
    // is shorter or longer than what follows.
    Bytes build(std::optional<std::uint32_t> containerSize = std::nullopt) const {
        ByteWriter out;
        out.text(container_);
        const auto size = containerSize.value_or(static_cast<std::uint32_t>(4 + body_.size()));
        bigEndian_ ? out.be32(size) : out.le32(size);
        out.text(form_).raw(body_);
        return out;
    }

private:
    // Only the factories call this, so each builder's tags and byte order are fixed at creation.
    ChunkFileBuilder(std::string_view container, std::string_view form, bool bigEndian)
        : container_(container), form_(form), bigEndian_(bigEndian) {}

    std::string container_;
    std::string form_;
    bool bigEndian_;
    Bytes body_;
};

// The 16-byte fmt body: format code, channels, rate, byte rate, block alignment and bits. The byte
// rate is rate times blockAlign in 64 bits, then cut to 32 by le32; 44100 with blockAlign 2 gives
// 88200.
inline Bytes wavFormat(std::uint16_t code, std::uint16_t channels, std::uint32_t rate, std::uint16_t blockAlign,
                       std::uint16_t bits) {
    return ByteWriter().le16(code).le16(channels).le32(rate).le32(std::uint64_t{rate} * blockAlign).le16(blockAlign).le16(bits);
}

// WAVE_FORMAT_EXTENSIBLE, whose sub-format GUID starts with the real format code.
inline Bytes wavExtensibleFormat(std::uint16_t subFormat, std::uint16_t channels, std::uint32_t rate,
                                 std::uint16_t blockAlign, std::uint16_t bits) {
    // Appends a 22-byte extension to the 16-byte base: its size field, the valid bits, a 32-bit
    // field that depends on the channel count, the sub-format code and 14 fixed bytes, for 40
    // bytes in all.
    return ByteWriter()
        .raw(wavFormat(0xFFFE, channels, rate, blockAlign, bits))
        .le16(22)
        .le16(bits)
        .le32(channels == 2 ? 3 : 4)
        .le16(subFormat)
        .raw(std::array<std::uint8_t, 14>{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38,
                                          0x9B, 0x71});
}

// A sampler chunk with the given loops as (start, end) pairs.
inline Bytes wavSampler(std::vector<std::array<std::uint32_t, 2>> loops, std::uint32_t declaredLoops) {
    // Nine 32-bit header fields with the declared loop count eighth, then six fields per loop with
    // start and end third and fourth. The count need not match the records, so declaredLoops 1
    // with no records gives a chunk too short for its loops.
    ByteWriter w;
    w.le32(0).le32(0).le32(22676).le32(60).le32(0).le32(0).le32(0).le32(declaredLoops).le32(0);
    for (const auto& loop : loops) {
        w.le32(0).le32(0).le32(loop[0]).le32(loop[1]).le32(0).le32(0);
    }
    return w;
}
// Declares exactly as many loops as are given.
inline Bytes wavSampler(std::vector<std::array<std::uint32_t, 2>> loops) {
    const auto count = static_cast<std::uint32_t>(loops.size());
    return wavSampler(std::move(loops), count);
}

using Extended80 = std::array<std::uint8_t, 10>;
// Used as the COMM rate unless a test passes another Extended80.
inline constexpr Extended80 rate44100{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

// 18 bytes: channels, frame count, sample size and the 10-byte rate. The frame count is
// independent of any SSND data, so tests can declare more or fewer frames than exist.
inline Bytes aiffCommon(std::uint16_t channels, std::uint32_t frames, std::uint16_t sampleSize,
                        const Extended80& rate = rate44100) {
    return ByteWriter().be16(channels).be32(frames).be16(sampleSize).raw(rate);
}

inline Bytes aifcCommon(std::uint16_t channels, std::uint32_t frames, std::uint16_t sampleSize,
                        std::string_view compression, const Extended80& rate = rate44100) {
    // Adds the 4-character compression type and two zero bytes for 24 bytes in all, so a plain
    // aiffCommon inside an AIFC is 6 bytes short.
    return ByteWriter().raw(aiffCommon(channels, frames, sampleSize, rate)).text(compression).u8(0).u8(0);
}

inline Bytes aiffSound(ByteSpan data, std::uint32_t offset = 0) {
    // Offset and block-size fields, then offset filler bytes before the data:
    // aiffSound(Bytes{0x40}, 3) is 8 + 3 + 1 = 12 bytes with the sample last.
    return ByteWriter().be32(offset).be32(0).zeros(offset).raw(data);
}

struct Marker {
    std::uint16_t id;
    std::uint32_t position;
    std::string name;
};

// A 16-bit count, then for each marker its id, position and a length-prefixed name, with a zero
// added when the name length is even so each name field has even size: "a" takes 2 bytes, "" takes
// 2 and "abc" takes 4.
inline Bytes aiffMarkers(const std::vector<Marker>& markers) {
    ByteWriter w;
    w.be16(markers.size());
    for (const auto& m : markers) {
        w.be16(m.id).be32(m.position).u8(static_cast<std::uint8_t>(m.name.size())).text(m.name);
        if (m.name.size() % 2 == 0) {
            w.u8(0);
        }
    }
    return w;
}

inline Bytes aiffInstrument(std::uint16_t playMode, std::uint16_t begin, std::uint16_t end) {
    // begin and end are marker identifiers matched against MARK entries, as the sustain-loop test
    // shows; playMode selects whether a loop is taken, and the other fields are fixed.
    return ByteWriter().u8(60).u8(0).u8(0).u8(127).u8(1).u8(127).be16(0).be16(playMode).be16(begin).be16(end).be16(0).be16(0).be16(0);
}

// Expects operation to throw exactly the given error.
template <typename Operation>
void expectAudioCodecError(Operation operation, const AudioCodecError& expected) {
    // Exceptions of other types are not caught here and escape to the enclosing test; an
    // AudioCodecError that differs fails through EXPECT_EQ.
    try {
        operation();
        ADD_FAILURE() << "no error; expected " << expected.textualForm();
    } catch (const AudioCodecError& error) {
        EXPECT_EQ(error, expected);
    }
}

} // namespace q7::test
