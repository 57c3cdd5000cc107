/*
 * Checks SDSCodec, which turns signed sample words into the 7-bit data bytes of sample dump
 * packets and back, along with the packet checksum, packet number wrapping and
 * SDSSamplePositionCounter. Widths from 8 to 28 significant bits map to 2, 3 or 4 bytes per word,
 * and a packet payload holds as many words as fit its fixed data byte count. Errors are compared
 * as SDSError values caught by sdsErrorOf. Several tests pin the order in which checks fire, so
 * the first rule that fails decides the error.
 */
#include "core/sds/SDSCodec.hpp"
#include "core/sds/SDSSamplePositionCounter.hpp"

#include "core/sds/SDSTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace q7 {
namespace {

using test::ByteList;
using test::hex;
using test::sdsErrorOf;

struct PackingVector {
    std::uint8_t bits;
    std::int32_t word;
    const char* bytes;
};

// Offset binary, left-justified, most significant 7-bit group first.
const std::vector<PackingVector> packingVectors = {
    {8, -128, "00 00"},        {8, 0, "40 00"},           {8, 127, "7F 40"},          {8, -1, "3F 40"},
    {14, -8192, "00 00"},      {14, 8191, "7F 7F"},       {14, 1, "40 01"},
    {15, -16384, "00 00 00"},  {15, 0, "40 00 00"},       {15, 16383, "7F 7F 40"},
    {16, -32768, "00 00 00"},  {16, 0, "40 00 00"},       {16, 32767, "7F 7F 60"},    {16, 0x1234, "49 0D 00"},
    {21, -1048576, "00 00 00"}, {21, -1, "3F 7F 7F"},     {21, 1048575, "7F 7F 7F"},
    {22, -2097152, "00 00 00 00"}, {22, 0, "40 00 00 00"}, {22, 2097151, "7F 7F 7F 40"},
    {24, -8388608, "00 00 00 00"}, {24, 0x123456, "49 0D 0A 60"}, {24, 8388607, "7F 7F 7F 70"},
    {28, -134217728, "00 00 00 00"}, {28, 0, "40 00 00 00"}, {28, 134217727, "7F 7F 7F 7F"},
};

// Worked example: at 8 bits, word 0 becomes 128 in offset binary; shifting it left 6 to fill 14
// bits gives 0x2000, whose 7-bit groups are 40 and 00.
TEST(SDSCodec, PacksAndUnpacksWordsAtEveryWidth) {
    for (const auto& v : packingVectors) {
        const std::vector<std::int32_t> words = {v.word};
        EXPECT_EQ(SDSCodec::packSamples(words, v.bits), hex(v.bytes)) << int{v.bits} << " bits, " << v.word;
        EXPECT_EQ(SDSCodec::unpackSamples(hex(v.bytes), v.bits), words) << int{v.bits} << " bits, " << v.bytes;
    }
}

// The run is four 16-bit vectors back to back at 3 bytes each; a word count argument decodes only
// that many leading words, and 0 decodes none.
TEST(SDSCodec, PacksAWholeRunInOrder) {
    const std::vector<std::int32_t> words = {-32768, 0, 32767, 0x1234};
    const Bytes bytes = hex("00 00 00 40 00 00 7F 7F 60 49 0D 00");
    EXPECT_EQ(SDSCodec::packSamples(words, 16), bytes);
    EXPECT_EQ(SDSCodec::unpackSamples(bytes, 16), words);
    EXPECT_EQ(SDSCodec::unpackSamples(bytes, 16, 2), std::vector<std::int32_t>({-32768, 0}));
    EXPECT_TRUE(SDSCodec::unpackSamples(bytes, 16, 0).empty());
}

// The accepted range is -limit to limit-1, so limit and -limit-1 are the first values outside it;
// at 16 bits those are 32768 and -32769. A valid 0 leads each run so the error must come from the
// second word.
TEST(SDSCodec, RefusesWordsOutsideTheSignedRange) {
    for (const std::uint8_t bits : ByteList{8, 14, 15, 16, 21, 22, 24, 28}) {
        const std::int32_t limit = std::int32_t{1} << (bits - 1);
        for (const std::int32_t word : {limit, -limit - 1, std::numeric_limits<std::int32_t>::max(),
                                        std::numeric_limits<std::int32_t>::min()}) {
            const std::vector<std::int32_t> words = {0, word};
            EXPECT_EQ(sdsErrorOf([&] { SDSCodec::packSamples(words, bits); }),
                      SDSError::signedSampleOutOfRange(word, bits));
        }
    }
}

TEST(SDSCodec, WordSizesFollowSignificantBits) {
    struct Case {
        std::uint8_t bits;
        std::size_t bytesPerSample;
        std::size_t samplesPerPacket;
    };
    // Samples per packet follow from 120 data bytes divided by the bytes per word: 60, 40 or 30.
    for (const Case c : {Case{8, 2, 60}, Case{14, 2, 60}, Case{15, 3, 40}, Case{21, 3, 40}, Case{22, 4, 30},
                         Case{28, 4, 30}}) {
        EXPECT_EQ(SDSCodec::bytesPerSample(c.bits), c.bytesPerSample) << int{c.bits};
        EXPECT_EQ(SDSCodec::samplesPerPacket(c.bits), c.samplesPerPacket) << int{c.bits};
    }
    const std::vector<std::function<void(std::uint8_t)>> checked = {
        [](std::uint8_t b) { SDSCodec::bytesPerSample(b); },
        [](std::uint8_t b) { SDSCodec::samplesPerPacket(b); },
        [](std::uint8_t b) { SDSCodec::packSamples({}, b); },
        [](std::uint8_t b) { SDSCodec::unpackSamples({}, b); },
        [](std::uint8_t b) { SDSCodec::packetPayload({}, b); },
    };
    // Every entry point rejects these widths even with empty input, so the width is checked before
    // anything else.
    for (const std::uint8_t bits : ByteList{0, 7, 29, 255}) {
        for (const auto& call : checked) {
            EXPECT_EQ(sdsErrorOf([&] { call(bits); }), SDSError::valueOutOfRange("significantBits", bits, 28));
        }
    }
}

// At 16 bits a word carries 21 payload bits, leaving 5 low padding bits that must be zero; at 8
// bits there are 6.
TEST(SDSCodec, UnpackChecksInOrder) {
    Bytes packet(120, 0x00);
    packet[119] = 0x01; // padding bit set in the last word
    Bytes highInSkippedWord(120, 0x00);
    highInSkippedWord[100] = 0x80;
    struct Case {
        const char* name;
        std::function<void()> call;
        SDSError expected;
    };
    const std::vector<Case> cases = {
        {"padding bit", [] { SDSCodec::unpackSamples(hex("7F 7F 61"), 16); }, SDSError::nonZeroSamplePadding()},
        {"padding bit at 8 bits", [] { SDSCodec::unpackSamples(hex("7F 41"), 8); }, SDSError::nonZeroSamplePadding()},
        {"partial word", [] { SDSCodec::unpackSamples(hex("80 00 00 00 00"), 16); },
         SDSError::invalidPayloadLength(5, 3)},
        {"high byte", [] { SDSCodec::unpackSamples(hex("00 00 00 40 90 00"), 16); }, SDSError::invalidDataByte(4, 0x90)},
        {"high byte in a word not decoded", [&] { SDSCodec::unpackSamples(highInSkippedWord, 16, 1); },
         SDSError::invalidDataByte(100, 0x80)},
        {"more words than bytes", [&] { SDSCodec::unpackSamples(packet, 16, 41); },
         SDSError::sampleCountMismatch(40, 41)},
        {"negative count", [&] { SDSCodec::unpackSamples(packet, 16, -1); }, SDSError::sampleCountMismatch(40, -1)},
        {"bad padding in the words wanted", [&] { SDSCodec::unpackSamples(packet, 16); },
         SDSError::nonZeroSamplePadding()},
    };
    // The partial-word case fails on length even though its first byte is also high, so length is
    // checked first. The skipped-word case shows that every byte is checked for a high bit even
    // when only one word is decoded. Since 120 bytes hold 40 words at 16 bits, asking for 41 or a
    // negative count is a mismatch.
    for (const auto& c : cases) {
        EXPECT_EQ(sdsErrorOf(c.call), c.expected) << c.name;
    }
    // Words after the wanted ones are neither decoded nor checked for padding.
    EXPECT_EQ(SDSCodec::unpackSamples(packet, 16, 10), std::vector<std::int32_t>(10, -32768));
}

TEST(SDSCodec, PacketPayloadFillsWithZeroWords) {
    // Three 24-bit words take 12 bytes; the other 27 of the 30 slots are filled with the encoding
    // of 0, which is the midpoint 40 00 00 00 rather than zero bytes.
    const Bytes payload = SDSCodec::packetPayload(std::vector<std::int32_t>{-8388608, 1, 8388607}, 24);
    ASSERT_EQ(payload.size(), SDSCodec::packetDataByteCount);
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 12), hex("00 00 00 00 40 00 00 10 7F 7F 7F 70"));
    for (std::ptrdiff_t word = 3; word < 30; ++word) {
        EXPECT_EQ(Bytes(payload.begin() + 4 * word, payload.begin() + 4 * word + 4), hex("40 00 00 00")) << word;
    }
    // An empty payload equals 60 packed zero words at 8 bits, and one word over capacity is
    // refused at either width.
    EXPECT_EQ(SDSCodec::packetPayload({}, 8), SDSCodec::packSamples(std::vector<std::int32_t>(60, 0), 8));
    EXPECT_EQ(sdsErrorOf([] { SDSCodec::packetPayload(std::vector<std::int32_t>(61, 0), 8); }),
              SDSError::tooManySamples(60, 61));
    EXPECT_EQ(sdsErrorOf([] { SDSCodec::packetPayload(std::vector<std::int32_t>(31, 0), 28); }),
              SDSError::tooManySamples(30, 31));
}

TEST(SDSCodec, ChecksumIsTheMaskedXorOfHeaderAndPayload) {
    const Bytes midpoints = SDSCodec::packetPayload({}, 16); // 40 00 00 forty times: cancels out
    EXPECT_EQ(SDSCodec::checksum(0, 0, midpoints), 0x7C);     // 7E ^ 02
    EXPECT_EQ(SDSCodec::checksum(0x11, 0x22, midpoints), 0x7C ^ 0x11 ^ 0x22);
    // With a zero payload only the two set bytes change the result, and the final mask keeps it
    // within 7 bits.
    Bytes payload(120, 0);
    payload[0] = 0x7F;
    payload[119] = 0x01;
    EXPECT_EQ(SDSCodec::checksum(0, 0, payload), (0x7C ^ 0x7F ^ 0x01) & 0x7F);
}

// Packet numbers are 7-bit, so 127 wraps to 0 and 128 is refused as out of range.
TEST(SDSCodec, NextPacketNumberWrapsAt128) {
    EXPECT_EQ(SDSCodec::nextPacketNumber(0), 1);
    EXPECT_EQ(SDSCodec::nextPacketNumber(126), 127);
    EXPECT_EQ(SDSCodec::nextPacketNumber(127), 0);
    EXPECT_EQ(sdsErrorOf([] { SDSCodec::nextPacketNumber(128); }), SDSError::valueOutOfRange("packetNumber", 128, 127));
}

TEST(SDSCodec, PCMHelpersRoundTripTheFullRange) {
    std::vector<std::int8_t> pcm8;
    for (int v = -128; v <= 127; ++v) {
        pcm8.push_back(static_cast<std::int8_t>(v));
    }
    // Signed 8-bit PCM packs as 8-bit words at 2 bytes each, so the lowest value, -128, starts
    // with 00 00.
    const Bytes packed8 = SDSCodec::packPCM8(pcm8);
    EXPECT_EQ(packed8.size(), 2 * pcm8.size());
    EXPECT_EQ(Bytes(packed8.begin(), packed8.begin() + 2), hex("00 00"));
    EXPECT_EQ(SDSCodec::unpackPCM8(packed8), pcm8);

    const std::vector<std::int16_t> pcm16 = {-32768, -1, 0, 1, 0x1234, 32767};
    // 16-bit PCM takes 3 bytes a sample, 18 bytes for six, and unpacking still applies the padding
    // check.
    const Bytes packed16 = SDSCodec::packPCM16(pcm16);
    EXPECT_EQ(packed16, hex("00 00 00 3F 7F 60 40 00 00 40 00 20 49 0D 00 7F 7F 60"));
    EXPECT_EQ(SDSCodec::unpackPCM16(packed16), pcm16);
    EXPECT_EQ(sdsErrorOf([] { SDSCodec::unpackPCM16(hex("7F 7F 61")); }), SDSError::nonZeroSamplePadding());
}

// Positions run from 0 to 16383. takeAndIncrement returns the current position before stepping,
// 16383 steps to 0, and a constructor argument past 16383 is refused.
TEST(SDSSamplePositionCounter, TakesAndWrapsAfter16383) {
    SDSSamplePositionCounter counter(16382);
    EXPECT_EQ(counter.takeAndIncrement(), 16382);
    EXPECT_EQ(counter.takeAndIncrement(), 16383);
    EXPECT_EQ(counter.current(), 0);
    counter.advance();
    EXPECT_EQ(counter, SDSSamplePositionCounter(1));
    EXPECT_EQ(sdsErrorOf([] { SDSSamplePositionCounter(16384); }),
              SDSError::valueOutOfRange("samplePosition", 16384, 16383));
}

} // namespace
} // namespace q7
