/*
 * Checks AudioFileDecoder::decode against WAV, AIFF and AIFC files assembled with
 * ChunkFileBuilder. Tables of Refusal cases pair a malformed file with the exact AudioCodecError
 * it must raise. Tables of Decoded cases pair a valid file with the AudioSample it must produce,
 * with samples scaled to 32-bit full scale. Further tests cover the size limit checked before
 * reading, the chunk walk's pad-byte handling, sustain loops built from MARK and INST, and long
 * files where padding or a non-finite sample can fall anywhere. Every case builds its own bytes,
 * so no state is shared between tests.
 */
#include "AudioFileBuilder.hpp"

#include "core/audio/AudioCodecError.hpp"
#include "core/audio/AudioFileDecoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/mman.h>

namespace q7 {
namespace {

using namespace q7::test;
using Channel = AudioSample::Channel;
using Error = AudioCodecError;

// Full-scale extremes: 8-bit 0x80 and float -1.0 decode to int32Min, while float values of 1.5 or
// 2.0 clamp to int32Max.
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
// Fed to f64le and f64be to build samples that must be refused as non-finite.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// A mono 16-bit 44.1 kHz WAV around the given data chunk content.
ChunkFileBuilder wav16(ByteSpan data) {
    // Returned unbuilt so callers can append chunks or pass a container size to build(); the fmt
    // declares block alignment 2, so data must be a whole number of 2-byte frames.
    auto file = ChunkFileBuilder::wav();
    file.chunk("fmt ", wavFormat(1, 1, 44100, 2, 16)).chunk("data", data);
    return file;
}

// The COMM frame count is set apart from the data, so callers can declare fewer frames than the
// SSND holds, which reads only those, or more, which is refused as truncated.
ChunkFileBuilder aiff8(std::uint32_t frames, ByteSpan data) {
    auto file = ChunkFileBuilder::aiff();
    file.chunk("COMM", aiffCommon(1, frames, 8)).chunk("SSND", aiffSound(data));
    return file;
}

// Stores the 16-bit sign and exponent big-endian in bytes 0 and 1 and the mantissa most
// significant byte first in bytes 2 to 9; extended80(0x3FFF, 0x8000000000000000) gives 3F FF 80 00
// 00 00 00 00 00 00.
Extended80 extended80(std::uint16_t signAndExponent, std::uint64_t mantissa) {
    Extended80 bytes{};
    bytes[0] = static_cast<std::uint8_t>(signAndExponent >> 8);
    bytes[1] = static_cast<std::uint8_t>(signAndExponent);
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[2 + i] = static_cast<std::uint8_t>(mantissa >> (56 - 8 * i));
    }
    return bytes;
}

// An AIFF with the given 80-bit rate and one 8-bit frame.
Bytes aiffAtRate(const Extended80& rate) {
    // The single sample 0x10 decodes to 0x10 << 24, as the rate cases expect.
    return ChunkFileBuilder::aiff()
        .chunk("COMM", aiffCommon(1, 1, 8, rate))
        .chunk("SSND", aiffSound(Bytes{0x10}))
        .build();
}

// One malformed file, named for SCOPED_TRACE, and the whole error that decode must throw.
struct Refusal {
    const char* name;
    Bytes file;
    Error expected;
};

std::vector<Refusal> wavRefusals() {
    // Two 16-bit frames; with wav16's 2-byte block alignment they make a frame count of 2, so loop
    // ends of 2 or more fall outside.
    const Bytes twoFrames{1, 0, 2, 0};
    const Bytes fmt16 = wavFormat(1, 1, 44100, 2, 16);
    // Several sizes are set against the headers: 0xFFFFFFF8 plus the 8-byte chunk header overflows
    // 32 bits, a RIFF size of 3 is below the 4-byte form tag, and 11 bytes fall short of the
    // 12-byte RIFF header. Block alignment 3 is refused for two 16-bit channels needing 4, while
    // 65535 channels pass alignment and fail on layout. Loop ends of 2 on two frames and 0 on no
    // frames are refused, so an end must be a frame index below the count. The RIFF-without-WAVE
    // case has a wrapping size yet expects invalidContainer, so the form tag is checked first.
    return {
        {"11 bytes", Bytes(11, 0), Error::truncated()},
        {"unknown container", ChunkFileBuilder::custom("RIFX", "WAVE", true).build(), Error::invalidContainer()},
        {"RIFF without WAVE, before its size", ChunkFileBuilder::custom("RIFF", "AVI ", false).build(0xFFFFFFFF),
         Error::invalidContainer()},
        {"RIFF size 3", wav16(twoFrames).build(3), Error::truncated()},
        {"RIFF size past the buffer", wav16(twoFrames).build(100), Error::truncated()},
        {"RIFF size that wraps 32 bits", wav16(twoFrames).build(0xFFFFFFFF), Error::truncated()},
        {"chunk past the RIFF size", ChunkFileBuilder::wav().sizedChunk("LIST", 20, Bytes(8, 0)).build(),
         Error::invalidChunk("LIST")},
        {"chunk size that wraps 32 bits", ChunkFileBuilder::wav().sizedChunk("junk", 0xFFFFFFF8, Bytes(8, 0)).build(),
         Error::invalidChunk("junk")},
        {"chunk identifier outside ASCII", ChunkFileBuilder::wav().sizedChunk("da\xE4t", 9, Bytes(8, 0)).build(),
         Error::invalidChunk("????")},
        {"odd last chunk without its pad byte", wav16(twoFrames).sizedChunk("note", 3, Bytes{1, 2, 3}).build(),
         Error::truncated()},
        {"fmt of 14 bytes", ChunkFileBuilder::wav().chunk("fmt ", Bytes(14, 1)).build(), Error::invalidChunk("fmt")},
        {"extensible fmt of 18 bytes",
         ChunkFileBuilder::wav().chunk("fmt ", ByteWriter().raw(wavFormat(0xFFFE, 1, 44100, 2, 16)).le16(0)).build(),
         Error::invalidChunk("extensible fmt")},
        {"ADPCM", ChunkFileBuilder::wav().chunk("fmt ", wavFormat(2, 1, 44100, 2, 16)).build(),
         Error::unsupportedEncoding("WAV format 2")},
        {"extensible A-law", ChunkFileBuilder::wav().chunk("fmt ", wavExtensibleFormat(6, 1, 44100, 1, 8)).build(),
         Error::unsupportedEncoding("WAV format 6")},
        {"three channels at rate 0", ChunkFileBuilder::wav().chunk("fmt ", wavFormat(1, 3, 0, 6, 16)).build(),
         Error::unsupportedChannelLayout()},
        {"no channels", ChunkFileBuilder::wav().chunk("fmt ", wavFormat(1, 0, 44100, 2, 16)).build(),
         Error::unsupportedChannelLayout()},
        {"65535 channels", ChunkFileBuilder::wav().chunk("fmt ", wavFormat(1, 0xFFFF, 44100, 0xFFFF, 8)).build(),
         Error::unsupportedChannelLayout()},
        {"rate 0", ChunkFileBuilder::wav().chunk("fmt ", wavFormat(1, 1, 0, 2, 16)).build(), Error::invalidSampleRate()},
        {"rate 768001", ChunkFileBuilder::wav().chunk("fmt ", wavFormat(1, 1, 768'001, 2, 16)).build(),
         Error::invalidSampleRate()},
        {"zero bits", ChunkFileBuilder::wav().chunk("fmt ", wavFormat(1, 1, 44100, 2, 0)).build(),
         Error::invalidChunk("fmt block alignment")},
        {"zero block alignment", ChunkFileBuilder::wav().chunk("fmt ", wavFormat(1, 1, 44100, 0, 16)).build(),
         Error::invalidChunk("fmt block alignment")},
        {"block alignment short of two channels",
         ChunkFileBuilder::wav().chunk("fmt ", wavFormat(1, 2, 44100, 3, 16)).build(),
         Error::invalidChunk("fmt block alignment")},
        {"12-bit PCM", ChunkFileBuilder::wav().chunk("fmt ", wavFormat(1, 1, 44100, 2, 12)).build(),
         Error::unsupportedBitDepth(12)},
        {"absurd bits", ChunkFileBuilder::wav().chunk("fmt ", wavFormat(1, 1, 44100, 0xFFFF, 0xFFFF)).build(),
         Error::unsupportedBitDepth(0xFFFF)},
        {"16-bit float", ChunkFileBuilder::wav().chunk("fmt ", wavFormat(3, 1, 44100, 2, 16)).build(),
         Error::unsupportedBitDepth(16)},
        {"duplicate fmt", wav16(twoFrames).chunk("fmt ", fmt16).build(), Error::invalidChunk("duplicate fmt")},
        {"duplicate data", wav16(twoFrames).chunk("data", twoFrames).build(), Error::invalidChunk("duplicate data")},
        {"duplicate smpl", wav16(twoFrames).chunk("smpl", wavSampler({})).chunk("smpl", wavSampler({})).build(),
         Error::invalidChunk("duplicate smpl")},
        {"no data", ChunkFileBuilder::wav().chunk("fmt ", fmt16).build(), Error::invalidChunk("fmt/data")},
        {"no fmt", ChunkFileBuilder::wav().chunk("data", twoFrames).build(), Error::invalidChunk("fmt/data")},
        {"no chunks", ChunkFileBuilder::wav().build(), Error::invalidChunk("fmt/data")},
        {"data not whole blocks", wav16(Bytes{1, 2, 3}).build(), Error::invalidChunk("data")},
        {"smpl of 32 bytes", wav16(twoFrames).chunk("smpl", Bytes(32, 0)).build(), Error::invalidChunk("smpl")},
        {"smpl loop record missing", wav16(twoFrames).chunk("smpl", wavSampler({}, 1)).build(),
         Error::invalidChunk("smpl loop")},
        {"loop end at the frame count", wav16(twoFrames).chunk("smpl", wavSampler({{0, 2}})).build(),
         Error::invalidLoop()},
        {"loop on no frames", wav16(Bytes{}).chunk("smpl", wavSampler({{0, 0}})).build(), Error::invalidLoop()},
        {"loop start after end", wav16(twoFrames).chunk("smpl", wavSampler({{1, 0}})).build(), Error::invalidLoop()},
        {"NaN float",
         ChunkFileBuilder::wav()
             .chunk("fmt ", wavFormat(3, 1, 44100, 4, 32))
             .chunk("data", ByteWriter().f32le(0.5f).f32le(std::numeric_limits<float>::quiet_NaN()))
             .build(),
         Error::invalidChunk("non-finite sample")},
        {"infinite double",
         ChunkFileBuilder::wav()
             .chunk("fmt ", wavFormat(3, 1, 44100, 8, 64))
             .chunk("data", ByteWriter().f64le(-infinity))
             .build(),
         Error::invalidChunk("non-finite sample")},
    };
}

std::vector<Refusal> aiffRefusals() {
    // One 8-bit frame, so frame counts above 1 declared through aiff8 exceed the data.
    const Bytes oneFrame{0x10};
    // COMM of 17 bytes, and a plain 18-byte COMM inside an AIFC, are refused. An SSND needs its 8
    // bytes of offset and block size, and its offset must stay inside the chunk: offset 2 with one
    // data byte and offset 0xFFFFFFFF both fail. A frame count of 0xFFFFFFFF is refused as
    // truncated. Case matters for NONE, refused when written none, while fl32 and FL32 are both
    // read. A sustain end marker at position 1 on one frame equals the frame count and is refused.
    return {
        {"unknown form type", ChunkFileBuilder::custom("FORM", "8SVX", true).build(0), Error::invalidContainer()},
        {"FORM size that wraps 32 bits", aiff8(1, oneFrame).build(0xFFFFFFFC), Error::truncated()},
        {"SSND size that wraps 32 bits",
         ChunkFileBuilder::aiff().chunk("COMM", aiffCommon(1, 1, 8)).sizedChunk("SSND", 0xFFFFFFF0, Bytes(9, 0)).build(),
         Error::invalidChunk("SSND")},
        {"COMM of 17 bytes", ChunkFileBuilder::aiff().chunk("COMM", Bytes(17, 0)).build(), Error::invalidChunk("COMM")},
        {"AIFC COMM of 18 bytes", ChunkFileBuilder::aifc().chunk("COMM", aiffCommon(1, 1, 16)).build(),
         Error::invalidChunk("COMM")},
        {"duplicate COMM", aiff8(1, oneFrame).chunk("COMM", aiffCommon(1, 1, 8)).build(),
         Error::invalidChunk("duplicate COMM")},
        {"duplicate SSND", aiff8(1, oneFrame).chunk("SSND", aiffSound(oneFrame)).build(),
         Error::invalidChunk("duplicate SSND")},
        {"duplicate MARK", aiff8(1, oneFrame).chunk("MARK", aiffMarkers({})).chunk("MARK", aiffMarkers({})).build(),
         Error::invalidChunk("duplicate MARK")},
        {"duplicate INST",
         aiff8(1, oneFrame).chunk("INST", aiffInstrument(0, 0, 0)).chunk("INST", aiffInstrument(0, 0, 0)).build(),
         Error::invalidChunk("duplicate INST")},
        {"SSND of 7 bytes", ChunkFileBuilder::aiff().chunk("COMM", aiffCommon(1, 0, 8)).chunk("SSND", Bytes(7, 0)).build(),
         Error::invalidChunk("SSND")},
        {"SSND offset past its end",
         ChunkFileBuilder::aiff().chunk("COMM", aiffCommon(1, 1, 8)).chunk("SSND", ByteWriter().be32(2).be32(0).u8(1)).build(),
         Error::invalidChunk("SSND offset")},
        {"SSND offset that wraps 32 bits",
         ChunkFileBuilder::aiff()
             .chunk("COMM", aiffCommon(1, 1, 8))
             .chunk("SSND", ByteWriter().be32(0xFFFFFFFF).be32(0).u8(1))
             .build(),
         Error::invalidChunk("SSND offset")},
        {"MARK of 1 byte", aiff8(1, oneFrame).chunk("MARK", Bytes{0}).build(), Error::invalidChunk("MARK")},
        {"MARK with fewer markers than declared",
         aiff8(1, oneFrame).chunk("MARK", ByteWriter().be16(2).be16(1).be32(0).u8(0).u8(0)).build(),
         Error::invalidChunk("MARK")},
        {"MARK name past the chunk", aiff8(1, oneFrame).chunk("MARK", ByteWriter().be16(1).be16(1).be32(0).u8(9).text("abc")).build(),
         Error::invalidChunk("MARK name")},
        {"duplicate MARK identifier", aiff8(1, oneFrame).chunk("MARK", aiffMarkers({{7, 0, "a"}, {7, 0, "b"}})).build(),
         Error::invalidChunk("duplicate MARK identifier")},
        {"INST of 19 bytes", aiff8(1, oneFrame).chunk("INST", Bytes(19, 0)).build(), Error::invalidChunk("INST")},
        {"no SSND", ChunkFileBuilder::aiff().chunk("COMM", aiffCommon(1, 1, 8)).build(), Error::invalidChunk("COMM/SSND")},
        {"no COMM", ChunkFileBuilder::aiff().chunk("SSND", aiffSound(oneFrame)).build(), Error::invalidChunk("COMM/SSND")},
        {"more frames than the data holds", aiff8(2, oneFrame).build(), Error::truncated()},
        {"frame count at the 32-bit limit", aiff8(0xFFFFFFFF, oneFrame).build(), Error::truncated()},
        {"infinite or NaN rate", aiffAtRate(extended80(0x7FFF, 0x8000000000000000)), Error::invalidSampleRate()},
        {"rate 22050.5", aiffAtRate(extended80(0x400D, 0xAC45000000000000)), Error::invalidSampleRate()},
        {"rate 0", aiffAtRate(extended80(0, 0)), Error::invalidSampleRate()},
        {"negative rate", aiffAtRate(extended80(0xC00E, 0xAC44000000000000)), Error::invalidSampleRate()},
        {"rate beyond 64-bit integers", aiffAtRate(extended80(0x7FFE, 0xFFFFFFFFFFFFFFFF)), Error::invalidSampleRate()},
        {"rate 768001", aiffAtRate(extended80(0x4012, 0xBB80100000000000)), Error::invalidSampleRate()},
        {"three channels", ChunkFileBuilder::aiff().chunk("COMM", aiffCommon(3, 0, 8)).build(),
         Error::unsupportedChannelLayout()},
        {"AIFC twos", ChunkFileBuilder::aifc().chunk("COMM", aifcCommon(1, 0, 16, "twos")).build(),
         Error::unsupportedEncoding("AIFC twos")},
        {"AIFC none in lower case", ChunkFileBuilder::aifc().chunk("COMM", aifcCommon(1, 0, 16, "none")).build(),
         Error::unsupportedEncoding("AIFC none")},
        {"AIFC type outside ASCII", ChunkFileBuilder::aifc().chunk("COMM", aifcCommon(1, 0, 16, "fl\xB3\x32")).build(),
         Error::unsupportedEncoding("AIFC ????")},
        {"fl32 that says 16 bits", ChunkFileBuilder::aifc().chunk("COMM", aifcCommon(1, 0, 16, "fl32")).build(),
         Error::unsupportedBitDepth(16)},
        {"AIFF sample size 0", ChunkFileBuilder::aiff().chunk("COMM", aiffCommon(1, 0, 0)).build(),
         Error::unsupportedBitDepth(0)},
        {"AIFF sample size 33", ChunkFileBuilder::aiff().chunk("COMM", aiffCommon(1, 0, 33)).build(),
         Error::unsupportedBitDepth(33)},
        {"sustain loop end at the frame count",
         aiff8(1, oneFrame).chunk("MARK", aiffMarkers({{1, 0, ""}, {2, 1, ""}})).chunk("INST", aiffInstrument(1, 1, 2)).build(),
         Error::invalidLoop()},
        {"NaN fl64",
         ChunkFileBuilder::aifc()
             .chunk("COMM", aifcCommon(1, 1, 64, "fl64"))
             .chunk("SSND", aiffSound(ByteWriter().f64be(nan)))
             .build(),
         Error::invalidChunk("non-finite sample")},
    };
}

// Runs every case even after one fails; SCOPED_TRACE adds the case name to any failure raised in
// the loop body.
void expectRefusals(const std::vector<Refusal>& refusals) {
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        expectAudioCodecError([&] { AudioFileDecoder::decode(refusal.file); }, refusal.expected);
    }
}

// WAV and AIFF tables run as separate tests so each reports its own failures.
TEST(AudioFileDecoder, RefusesBrokenWAVFiles) { expectRefusals(wavRefusals()); }
TEST(AudioFileDecoder, RefusesBrokenAIFFFiles) { expectRefusals(aiffRefusals()); }

TEST(AudioFileDecoder, RefusesMoreThanTheLimitBeforeReadingIt) {
    // One byte above the limit, so decode must refuse on the span's length alone.
    const auto size = static_cast<std::size_t>(AudioFileDecoder::maximumFileBytes) + 1;
    // Reserved but never touched: no page of it is ever written.
    void* memory = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // ASSERT ends the test on failure, so decode is never handed MAP_FAILED as a pointer.
    ASSERT_NE(memory, MAP_FAILED);
    expectAudioCodecError([&] { AudioFileDecoder::decode(ByteSpan(static_cast<const std::uint8_t*>(memory), size)); },
                          AudioCodecError::excessiveSize());
    // Unmaps the whole range once the expectation has run.
    munmap(memory, size);
}

// A valid file and the exact AudioSample it must decode to.
struct Decoded {
    const char* name;
    Bytes file;
    AudioSample expected;
};

// One-channel AudioSample; loop defaults to none, which is what files without a usable smpl or
// INST loop decode to.
AudioSample mono(std::int64_t rate, Channel channel, std::int64_t bits, bool isFloat = false,
                 std::optional<AudioLoop> loop = std::nullopt) {
    return AudioSample(rate, {std::move(channel)}, bits, isFloat, loop);
}

TEST(AudioFileDecoder, MapsEveryWAVEncodingToFullScale) {
    // Integer PCM is shifted to the top of 32 bits: 16-bit 0xFFFF is -1 and becomes -65536, and
    // 24-bit 0xFFFFFF becomes -256. 8-bit WAV is unsigned, so 0x80 maps to 0 and 0x00 to int32Min.
    // Floats are multiplied by 2^31 and clamped: 1.5 becomes int32Max and 0.5 becomes 1 << 30.
    // Doubles truncate toward zero: 0.99999999999 × 2^31 ≈ 2147483647.98 gives 2147483647, and
    // about -2.998 gives -2. The stereo case's 6-byte blocks hold 4 bytes of samples and 2 of
    // padding.
    const Decoded cases[] = {
        {"8-bit unsigned",
         ChunkFileBuilder::wav().chunk("fmt ", wavFormat(1, 1, 8000, 1, 8)).chunk("data", Bytes{0x00, 0x80, 0xFF}).build(),
         mono(8000, {int32Min, 0, 127 << 24}, 8)},
        {"16-bit",
         wav16(ByteWriter().le16(0x8000).le16(0xFFFF).le16(0x7FFF)).build(),
         mono(44100, {int32Min, -65536, 0x7FFF0000}, 16)},
        {"24-bit",
         ChunkFileBuilder::wav().chunk("fmt ", wavFormat(1, 1, 48000, 3, 24)).chunk("data", ByteWriter().le24(0x800000).le24(0xFFFFFF).le24(0x123456)).build(),
         mono(48000, {int32Min, -256, 0x12345600}, 24)},
        {"32-bit",
         ChunkFileBuilder::wav().chunk("fmt ", wavFormat(1, 1, 1, 4, 32)).chunk("data", ByteWriter().le32(0x80000000).le32(0xFFFFFFFF).le32(0x12345678)).build(),
         mono(1, {int32Min, -1, 0x12345678}, 32)},
        {"32-bit float",
         ChunkFileBuilder::wav().chunk("fmt ", wavFormat(3, 1, 768'000, 4, 32)).chunk("data", ByteWriter().f32le(1.5f).f32le(-1.0f).f32le(0.5f).f32le(-0.25f).f32le(-0.0f)).build(),
         mono(768'000, {int32Max, int32Min, 1 << 30, -(1 << 29), 0}, 32, true)},
        {"64-bit float truncates toward zero",
         ChunkFileBuilder::wav().chunk("fmt ", wavFormat(3, 1, 44100, 8, 64)).chunk("data", ByteWriter().f64le(-1.5).f64le(0.99999999999).f64le(-3.0 / 2147483648.0 + 1e-12).f64le(1e-300)).build(),
         mono(44100, {int32Min, 2147483647, -2, 0}, 64, true)},
        {"extensible PCM",
         ChunkFileBuilder::wav().chunk("fmt ", wavExtensibleFormat(1, 1, 44100, 2, 16)).chunk("data", ByteWriter().le16(0x1234)).build(),
         mono(44100, {0x12340000}, 16)},
        {"extensible float",
         ChunkFileBuilder::wav().chunk("fmt ", wavExtensibleFormat(3, 1, 44100, 4, 32)).chunk("data", ByteWriter().f32le(0.5f)).build(),
         mono(44100, {1 << 30}, 32, true)},
        {"stereo interleaved, padding in each block ignored",
         ChunkFileBuilder::wav().chunk("fmt ", wavFormat(1, 2, 44100, 6, 16)).chunk("data", ByteWriter().le16(1).le16(2).le16(0xEEEE).le16(3).le16(4).le16(0xEEEE)).build(),
         AudioSample(44100, {{1 << 16, 3 << 16}, {2 << 16, 4 << 16}}, 16, false, std::nullopt)},
    };
    // SCOPED_TRACE tags any mismatch with the case name so the table's entries can be told apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioFileDecoder::decode(c.file), c.expected);
    }
}

TEST(AudioFileDecoder, WalksWAVChunksWhereverTheyStand) {
    // Two little-endian frames whose high bytes 1 and 2 become 0x01000000 and 0x02000000.
    const Bytes frames = ByteWriter().le16(0x0100).le16(0x0200);
    const AudioSample plain = mono(44100, {0x01000000, 0x02000000}, 16);
    // AudioLoop{1, 1} loops the last frame alone; a loop whose end equals its start is accepted.
    const AudioSample looped = mono(44100, {0x01000000, 0x02000000}, 16, false, AudioLoop{1, 1});
    const Bytes fmt16 = wavFormat(1, 1, 44100, 2, 16);
    // Chunks may come in any order, and unknown or odd-sized chunks are skipped by their sizes
    // plus a pad byte. In the trailing-bytes case a second data header with size 0xFFFFFFFF lies
    // beyond the RIFF size and is neither read nor reported as a duplicate, so the walk stops at
    // the declared size. Four trailing bytes inside the RIFF size are too few for a chunk header
    // and end the walk. Only the first smpl loop is used: the second, {0, 9}, runs past two frames
    // yet is not refused.
    const Decoded cases[] = {
        {"empty data", wav16(Bytes{}).build(), mono(44100, {}, 16)},
        {"odd LIST with its pad byte", ChunkFileBuilder::wav().chunk("fmt ", fmt16).chunk("LIST", Bytes(13, 'x')).chunk("data", frames).build(), plain},
        {"data before fmt", ChunkFileBuilder::wav().chunk("data", frames).chunk("fmt ", fmt16).build(), plain},
        {"bytes after the RIFF size ignored", [&] {
             Bytes file = wav16(frames).build();
             file.insert(file.end(), {'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF});
             return file;
         }(), plain},
        {"fewer than 8 bytes left end the walk", wav16(frames).raw(Bytes{'j', 'u', 'n', 'k'}).build(), plain},
        {"unknown chunks skipped", wav16(frames).chunk("????", Bytes{1}).chunk("fact", Bytes(4, 0)).build(), plain},
        {"smpl without loops", wav16(frames).chunk("smpl", wavSampler({})).build(), plain},
        {"smpl after data, first loop only", wav16(frames).chunk("smpl", wavSampler({{1, 1}, {0, 9}})).build(), looped},
        {"smpl before data", ChunkFileBuilder::wav().chunk("fmt ", fmt16).chunk("smpl", wavSampler({{1, 1}})).chunk("data", frames).build(), looped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioFileDecoder::decode(c.file), c.expected);
    }
}

TEST(AudioFileDecoder, ReadsAnOddChunkWithoutItsPadByteFromOneByteLater) {
    // The walk always skips a pad byte, so the chunk after an unpadded odd
    // chunk is looked for one byte too late ("ata" plus a size byte) and the
    // data chunk is never found.
    const Bytes file = ChunkFileBuilder::wav()
                           .chunk("fmt ", wavFormat(1, 1, 44100, 2, 16))
                           .sizedChunk("LIST", 3, Bytes{1, 2, 3})
                           .chunk("data", Bytes(4, 0))
                           .raw(Bytes{0})
                           .build();
    // The expected error is the missing fmt/data one, not a truncation or chunk error, so the
    // misaligned header is taken as a chunk that fits and is skipped.
    expectAudioCodecError([&] { AudioFileDecoder::decode(file); }, AudioCodecError::invalidChunk("fmt/data"));
}

TEST(AudioFileDecoder, MapsEveryAIFFEncodingToFullScale) {
    // AIFF integer PCM is signed, big-endian and shifted to the top of 32 bits: 8-bit 0x80 becomes
    // int32Min, and 12-bit samples sit in 16-bit words whose low bits are kept, so 0x8010 becomes
    // 0x80100000. A 1-bit sample takes a whole byte, 0x01 giving 1 << 24. sowt stores the same
    // words little-endian. For fl32 the COMM sample size picks the width, so a size of 64 reads
    // doubles. A frame count of 1 over three bytes reads one. The case named rate 44100.004
    // decodes as 44100, while the refusal named rate 22050.5 is refused.
    const Decoded cases[] = {
        {"8-bit signed", aiff8(3, Bytes{0x80, 0x00, 0x7F}).build(), mono(44100, {int32Min, 0, 127 << 24}, 8)},
        {"12-bit keeps its stored low bits",
         ChunkFileBuilder::aiff().chunk("COMM", aiffCommon(1, 2, 12)).chunk("SSND", aiffSound(ByteWriter().be16(0x8010).be16(0x7FF3))).build(),
         mono(44100, {static_cast<std::int32_t>(0x80100000), 0x7FF30000}, 12)},
        {"24-bit stereo",
         ChunkFileBuilder::aiff().chunk("COMM", aiffCommon(2, 1, 24)).chunk("SSND", aiffSound(ByteWriter().be24(0x123456).be24(0xFFFFFF))).build(),
         AudioSample(44100, {{0x12345600}, {-256}}, 24, false, std::nullopt)},
        {"32-bit", ChunkFileBuilder::aiff().chunk("COMM", aiffCommon(1, 1, 32)).chunk("SSND", aiffSound(ByteWriter().be32(0x80000001))).build(),
         mono(44100, {int32Min + 1}, 32)},
        {"1-bit in a whole byte", ChunkFileBuilder::aiff().chunk("COMM", aiffCommon(1, 2, 1)).chunk("SSND", aiffSound(Bytes{0x80, 0x01})).build(),
         mono(44100, {int32Min, 1 << 24}, 1)},
        {"AIFC NONE", ChunkFileBuilder::aifc().chunk("COMM", aifcCommon(1, 1, 16, "NONE")).chunk("SSND", aiffSound(ByteWriter().be16(0x1234))).build(),
         mono(44100, {0x12340000}, 16)},
        {"AIFC sowt", ChunkFileBuilder::aifc().chunk("COMM", aifcCommon(1, 1, 16, "sowt")).chunk("SSND", aiffSound(ByteWriter().le16(0x1234))).build(),
         mono(44100, {0x12340000}, 16)},
        {"AIFC sowt 24-bit", ChunkFileBuilder::aifc().chunk("COMM", aifcCommon(1, 1, 24, "sowt")).chunk("SSND", aiffSound(ByteWriter().le24(0x800001))).build(),
         mono(44100, {static_cast<std::int32_t>(0x80000100)}, 24)},
        {"AIFC fl32", ChunkFileBuilder::aifc().chunk("COMM", aifcCommon(1, 2, 32, "fl32")).chunk("SSND", aiffSound(ByteWriter().f32be(-0.25f).f32be(2.0f))).build(),
         mono(44100, {-(1 << 29), int32Max}, 32, true)},
        {"AIFC FL32", ChunkFileBuilder::aifc().chunk("COMM", aifcCommon(1, 1, 32, "FL32")).chunk("SSND", aiffSound(ByteWriter().f32be(0.5f))).build(),
         mono(44100, {1 << 30}, 32, true)},
        {"AIFC fl32 that says 64 bits reads doubles", ChunkFileBuilder::aifc().chunk("COMM", aifcCommon(1, 1, 64, "fl32")).chunk("SSND", aiffSound(ByteWriter().f64be(0.5))).build(),
         mono(44100, {1 << 30}, 64, true)},
        {"AIFC FL64", ChunkFileBuilder::aifc().chunk("COMM", aifcCommon(1, 1, 64, "FL64")).chunk("SSND", aiffSound(ByteWriter().f64be(-1.0))).build(),
         mono(44100, {int32Min}, 64, true)},
        {"SSND offset skips bytes", ChunkFileBuilder::aiff().chunk("COMM", aiffCommon(1, 1, 8)).chunk("SSND", aiffSound(Bytes{0x40}, 3)).build(),
         mono(44100, {0x40 << 24}, 8)},
        {"COMM frame count below the data reads only those frames", aiff8(1, Bytes{0x01, 0x02, 0x03}).build(),
         mono(44100, {1 << 24}, 8)},
        {"rate 44100.004 is 44100", aiffAtRate(extended80(0x400E, 0xAC44010624DD2F1A)), mono(44100, {0x10 << 24}, 8)},
        {"rate 48000", aiffAtRate(extended80(0x400E, 0xBB80000000000000)), mono(48000, {0x10 << 24}, 8)},
        {"rate 1", aiffAtRate(extended80(0x3FFF, 0x8000000000000000)), mono(1, {0x10 << 24}, 8)},
        {"rate 768000", aiffAtRate(extended80(0x4012, 0xBB80000000000000)), mono(768'000, {0x10 << 24}, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioFileDecoder::decode(c.file), c.expected);
    }
}

TEST(AudioFileDecoder, TakesTheSustainLoopFromItsMarkers) {
    const Bytes data(100, 0);
    // Each file holds 100 silent frames and an INST whose sustain loop begins at marker 1 and ends
    // at marker 2; only the play mode and the MARK contents vary.
    const auto file = [&](std::vector<Marker> markers, std::uint16_t playMode) {
        return aiff8(100, data).chunk("INST", aiffInstrument(playMode, 1, 2)).chunk("MARK", aiffMarkers(markers)).build();
    };
    // Markers are found by identifier, not by their place in the chunk: here the end marker comes
    // first, and marker 9 is not referenced.
    const std::vector<Marker> both{{2, 99, "End"}, {9, 0, ""}, {1, 10, "Start"}};
    // Play modes 1 and 2 both give a loop from the begin marker's position to the end marker's, 10
    // to 99.
    EXPECT_EQ(AudioFileDecoder::decode(file(both, 1)).loop(), (AudioLoop{10, 99}));
    EXPECT_EQ(AudioFileDecoder::decode(file(both, 2)).loop(), (AudioLoop{10, 99}));
    // Play mode 0 yields no loop even though both markers exist.
    EXPECT_EQ(AudioFileDecoder::decode(file(both, 0)).loop(), std::nullopt);
    // A missing end marker, an empty MARK and no MARK at all each give no loop rather than an
    // error.
    EXPECT_EQ(AudioFileDecoder::decode(file({{1, 10, "Start"}}, 1)).loop(), std::nullopt);
    EXPECT_EQ(AudioFileDecoder::decode(file({}, 1)).loop(), std::nullopt);
    EXPECT_EQ(AudioFileDecoder::decode(aiff8(100, data).chunk("INST", aiffInstrument(1, 1, 2)).build()).loop(),
              std::nullopt);
    // An end at position 100 equals the frame count and is refused; the last frame that can end a
    // loop is 99.
    expectAudioCodecError([&] { AudioFileDecoder::decode(file({{1, 10, ""}, {2, 100, ""}}, 1)); },
                          AudioCodecError::invalidLoop());
}

// Long enough that a decoder working piece by piece meets padding and
// faults in several pieces, and in the last, partial one.
constexpr std::uint32_t longFrames = 5003;

TEST(AudioFileDecoder, DropsThePaddingOfEveryFrameOfALongFile) {
    ByteWriter stereo16;
    ByteWriter mono24;
    Channel left;
    Channel right;
    Channel mono;
    // Each frame f has a distinct value per channel, so a misplaced or padding-shifted sample
    // shows as a mismatch: left f, right 0x8000 | f, and a 0xEEEE padding word that must never
    // appear.
    for (std::uint32_t f = 0; f < longFrames; ++f) {
        stereo16.le16(f).le16(0x8000 | f).le16(0xEEEE);
        // 24-bit samples in 4-byte blocks, 3 bytes of sample and one 0xEE pad; f * 3 peaks at
        // 15006, which stays below bit 23.
        mono24.le24(0x800000 | f * 3).u8(0xEE);
        left.push_back(static_cast<std::int32_t>(f << 16));
        right.push_back(static_cast<std::int32_t>((0x8000 | f) << 16));
        // Expected values are the stored bits moved to the top of 32 bits; with bit 23 set they
        // become negative int32 values, as 0x800000 << 8 is int32Min.
        mono.push_back(static_cast<std::int32_t>((0x800000 | f * 3) << 8));
    }
    // The fmt chunks declare 6-byte blocks for two 16-bit channels and 4-byte blocks for one
    // 24-bit channel, leaving 2 and 1 bytes of padding per frame.
    const Bytes stereoFile =
        ChunkFileBuilder::wav().chunk("fmt ", wavFormat(1, 2, 44100, 6, 16)).chunk("data", stereo16).build();
    const Bytes monoFile =
        ChunkFileBuilder::wav().chunk("fmt ", wavFormat(1, 1, 44100, 4, 24)).chunk("data", mono24).build();
    EXPECT_EQ(AudioFileDecoder::decode(stereoFile), AudioSample(44100, {left, right}, 16, false, std::nullopt));
    EXPECT_EQ(AudioFileDecoder::decode(monoFile), AudioSample(44100, {mono}, 24, false, std::nullopt));
}

TEST(AudioFileDecoder, RefusesANonFiniteSampleAnywhereInALongFile) {
    // The first, an early, a late and the final frame, each tried in both channels, give 8
    // separate files.
    for (const std::uint32_t badFrame : {0u, 700u, 4999u, longFrames - 1}) {
        for (const std::uint32_t badChannel : {0u, 1u}) {
            SCOPED_TRACE(::testing::Message() << "frame " << badFrame << ", channel " << badChannel);
            ByteWriter data;
            for (std::uint32_t f = 0; f < longFrames; ++f) {
                for (std::uint32_t c = 0; c < 2; ++c) {
                    // Every other sample is 0.25f, so only the single infinity can cause the
                    // refusal.
                    data.f32be(f == badFrame && c == badChannel ? std::numeric_limits<float>::infinity() : 0.25f);
                }
            }
            const Bytes file = ChunkFileBuilder::aifc()
                                   .chunk("COMM", aifcCommon(2, longFrames, 32, "fl32"))
                                   .chunk("SSND", aiffSound(data))
                                   .build();
            // The whole decode must fail, whichever frame and channel hold the infinity.
            expectAudioCodecError([&] { AudioFileDecoder::decode(file); }, Error::invalidChunk("non-finite sample"));
        }
    }
}

} // namespace
} // namespace q7
