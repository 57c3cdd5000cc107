/*
 * Tests the audio codec's byte-order helpers. AudioByteReader reads fixed-width integers and
 * four-character codes at signed offsets, in both byte orders, and rejects any read reaching
 * outside the buffer with AudioCodecError. appendLE and appendBE add integers to the end of an
 * existing byte vector.
 */
#include "AudioFileBuilder.hpp"

#include "core/audio/AudioByteOrder.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace q7 {
namespace {

using detail::AudioByteReader;

TEST(AudioByteReader, ReadsEachWidthInBothOrders) {
    const Bytes bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    const AudioByteReader reader(bytes);
    // Reading at offset 1 takes bytes 02 03: little-endian gives 0x0302, big-endian gives 0x0203.
    EXPECT_EQ(reader.uint16LE(1), 0x0302u);
    EXPECT_EQ(reader.uint16BE(1), 0x0203u);
    EXPECT_EQ(reader.uint32LE(0), 0x04030201u);
    EXPECT_EQ(reader.uint32BE(0), 0x01020304u);
    EXPECT_EQ(reader.uint64LE(1), 0x0908070605040302u);
    EXPECT_EQ(reader.uint64BE(1), 0x0203040506070809u);
}

TEST(AudioByteReader, RefusesEveryReadPastEitherEnd) {
    const Bytes bytes(10, 0xAB);
    const AudioByteReader reader(bytes);
    const std::int64_t count = reader.count();
    // With 10 bytes, a 4-byte read at 6 covers bytes 6 to 9, while one at 7 would need byte 10.
    EXPECT_NO_THROW(reader.uint32LE(count - 4));
    EXPECT_THROW(reader.uint32LE(count - 3), AudioCodecError);
    EXPECT_NO_THROW(reader.uint16BE(count - 2));
    EXPECT_THROW(reader.uint16BE(count - 1), AudioCodecError);
    // An 8-byte read at offset 3 would need bytes 3 to 10, one past the end.
    EXPECT_THROW(reader.uint64BE(count - 7), AudioCodecError);
    EXPECT_THROW(reader.uint64LE(count), AudioCodecError);
    EXPECT_THROW(reader.fourCC(count - 3), AudioCodecError);
    EXPECT_THROW(reader.uint16LE(-1), AudioCodecError);
    // Offsets near the top of the range must not wrap around into the buffer.
    EXPECT_THROW(reader.uint32LE(std::numeric_limits<std::int64_t>::max()), AudioCodecError);
    EXPECT_THROW(reader.uint32LE(std::numeric_limits<std::int64_t>::min()), AudioCodecError);
    EXPECT_THROW(reader.at(2, std::numeric_limits<std::int64_t>::max()), AudioCodecError);
    // The error must be the truncated kind specifically, not only some AudioCodecError.
    test::expectAudioCodecError([&] { reader.uint32LE(count - 3); }, AudioCodecError::truncated());
}

TEST(AudioByteReader, FourCCIsASCIIOrQuestionMarks) {
    const Bytes bytes{0x52, 0x49, 0x46, 0x46, 0x52, 0x49, 0x46, 0xE9};
    const AudioByteReader reader(bytes);
    EXPECT_EQ(reader.fourCC(0), "RIFF");
    // A single non-ASCII byte, 0xE9, turns the whole code into four question marks, not just its
    // own character.
    EXPECT_EQ(reader.fourCC(4), "????");
    // Offset 2 reads bytes 2 to 5 with no alignment requirement.
    EXPECT_EQ(reader.fourCC(2), "FFRI");
}

TEST(AudioByteWriters, AppendInTheirByteOrder) {
    // The leading 0xEE stays first, which shows that the writers append rather than overwrite.
    Bytes out{0xEE};
    detail::appendLE(out, std::uint32_t{0x01020304});
    detail::appendLE(out, std::uint16_t{0x0506});
    detail::appendBE(out, std::uint16_t{0x0708});
    detail::appendBE(out, std::uint32_t{0x090A0B0C});
    detail::appendBE(out, std::uint64_t{0x1112131415161718});
    EXPECT_EQ(out, (Bytes{0xEE, 0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x11, 0x12,
                          0x13, 0x14, 0x15, 0x16, 0x17, 0x18}));
}

} // namespace
} // namespace q7
