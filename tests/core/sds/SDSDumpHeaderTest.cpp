/*
 * Tests the two SDS dump-header forms and the seven-bit wire helpers they share. The classic
 * header is a 21-byte message whose multi-byte fields go low group first. The extended header is
 * 34 bytes, sends the sample number high group first, and carries a rate split into an integer and
 * a 28-bit fraction, a channel count and 35-bit lengths. SDSDumpHeaderMessage::decode picks one
 * decoder from the sub-identifiers and hands it the whole message. The range and decode tables
 * make several fields wrong at once, so the error each one reports pins down the order of the
 * checks.
 */
#include "core/sds/SDSDumpHeader.hpp"
#include "core/sds/SDSDumpHeaderMessage.hpp"
#include "core/sds/SDSExtendedDumpHeader.hpp"
#include "core/sds/SDSWire.hpp"

#include "core/sds/SDSTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <limits>
#include <vector>

namespace q7 {
namespace {

using test::hex;
using test::sdsErrorOf;

// Sample number 200 is 0x48 + 1 × 128, so it travels as 48 01 here and as 01 48 in the extended
// header.
const Bytes classicBytes =
    hex("F0 7E 01 01 48 01 10 14 31 01 20 0D 06 68 07 00 1F 0D 06 00 F7");
const Bytes extendedBytes = hex("F0 7E 05 05 05 01 48 18 00 77 02 00 00 00 00 40 7F 7F 7F 7F 7F "
                                "35 38 70 7E 2D 00 00 00 00 00 7F 02 F7");

SDSDumpHeader classicExample() {
    // The arguments, in order, are device, sample number, significant bits, period in nanoseconds,
    // sample length, loop start, loop end and loop type.
    return SDSDumpHeader(1, 200, 16, 22'676, 100'000, 1'000, 99'999, 0);
}

SDSExtendedDumpHeader extendedExample() {
    // The arguments are device, sample number, bits, rate integer, rate fraction, length, loop
    // start, loop end, loop type and channel count. The fraction 134,217,728 is 2^27, half of
    // 2^28, which is why sampleRate() reads 48,000.5.
    return SDSExtendedDumpHeader(5, 200, 24, 48'000, 134'217'728, 0x7FFFFFFFF, 12'345'678'901, 0, 0x7F, 2);
}

TEST(SDSDumpHeader, EncodesSampleNumberLowGroupFirstAndDecodesBack) {
    EXPECT_EQ(classicExample().encode(), classicBytes);
    EXPECT_EQ(SDSDumpHeader::decode(classicBytes), classicExample());
}

TEST(SDSExtendedDumpHeader, EncodesSampleNumberHighGroupFirstAndDecodesBack) {
    EXPECT_EQ(extendedExample().encode(), extendedBytes);
    EXPECT_EQ(SDSExtendedDumpHeader::decode(extendedBytes), extendedExample());
    EXPECT_DOUBLE_EQ(extendedExample().sampleRate(), 48'000.5);
}

TEST(SDSDumpHeader, RoundTripsAtTheFieldLimits) {
    // The classic limits are 127 for one-byte fields and 16,383 for the two-group sample number.
    // Period, length and loops allow up to 0x1FFFFF, which is 21 bits or three groups, and
    // significant bits run from 8 to 28.
    const std::vector<SDSDumpHeader> classics = {
        SDSDumpHeader(0, 0, 8, 0, 0, 0, 0, 0),
        SDSDumpHeader(127, 16383, 28, 0x1FFFFF, 0x1FFFFF, 0x1FFFFF, 0x1FFFFF, 127),
    };
    for (const auto& header : classics) {
        const Bytes bytes = header.encode();
        ASSERT_EQ(bytes.size(), SDSDumpHeader::encodedByteCount);
        EXPECT_EQ(SDSDumpHeader::decode(bytes), header);
        // The dispatching decoder must reach the same result as the direct one.
        EXPECT_EQ(SDSDumpHeaderMessage::decode(bytes), SDSDumpHeaderMessage::classic(header));
    }
    const std::vector<SDSExtendedDumpHeader> extendeds = {
        SDSExtendedDumpHeader(0, 0, 8, 0, 0, 0, 0, 0, 0, 1),
        SDSExtendedDumpHeader(127, 16383, 28, 0xFFFFFFF, 0xFFFFFFF, 0x7FFFFFFFF, 0x7FFFFFFFF, 0x7FFFFFFFF, 127, 127),
    };
    for (const auto& header : extendeds) {
        const Bytes bytes = header.encode();
        ASSERT_EQ(bytes.size(), SDSExtendedDumpHeader::encodedByteCount);
        EXPECT_EQ(SDSExtendedDumpHeader::decode(bytes), header);
        EXPECT_EQ(SDSDumpHeaderMessage::decode(bytes), SDSDumpHeaderMessage::extended(header));
    }
    // 16383 travels as 7F 7F in both byte orders.
    const Bytes classicMax = classics[1].encode();
    const Bytes extendedMax = extendeds[1].encode();
    // The extended sample number sits one byte later because its prefix carries one more
    // sub-identifier byte.
    EXPECT_EQ(Bytes(classicMax.begin() + 4, classicMax.begin() + 6), hex("7F 7F"));
    EXPECT_EQ(Bytes(extendedMax.begin() + 5, extendedMax.begin() + 7), hex("7F 7F"));
}

TEST(SDSWire, SevenBitGroupsLeastSignificantFirst) {
    // 22,676 = 0x14 + 0x31 × 128 + 0x01 × 16,384, with each group in the low seven bits of its
    // byte.
    EXPECT_EQ(SDSWire::encodeLSB7(22'676, 3), hex("14 31 01"));
    // Groups past bit 63 are zero; bits above the groups are dropped.
    EXPECT_EQ(SDSWire::encodeLSB7(~0ULL, 11), hex("7F 7F 7F 7F 7F 7F 7F 7F 7F 01 00"));
    // 0x4000 is 2^14, one bit more than two groups can carry, so both bytes come out zero.
    EXPECT_EQ(SDSWire::encodeLSB7(0x4000, 2), hex("00 00"));
    const Bytes message = hex("F0 14 31 01 F7");
    EXPECT_EQ(SDSWire::decodeLSB7(message, 1, 3), 22'676u);
    // Nine full groups plus the 01 holding bit 63 restore all 64 bits.
    EXPECT_EQ(SDSWire::decodeLSB7(hex("7F 7F 7F 7F 7F 7F 7F 7F 7F 01"), 0, 10), ~0ULL);
    // Reading four groups from index 1 runs onto the F7 end byte. The error index counts from the
    // message start, not from the first group.
    EXPECT_EQ(sdsErrorOf([&] { SDSWire::decodeLSB7(message, 1, 4); }), SDSError::invalidDataByte(4, 0xF7));
}

struct RangeCase {
    const char* name;
    std::function<void()> build;
    SDSError expected;
};

// In every case the named field may be wrong along with fields after it, but the fields before it
// are valid. The first error reported therefore fixes the order: device, sample number,
// significant bits, then the wide fields in argument order, then loop type, and for the extended
// header channel count last. Too few significant bits is reported against the maximum 28, and zero
// channels against the maximum 127.
TEST(SDSDumpHeader, InitialisersRangeCheckInOrder) {
    const std::vector<RangeCase> cases = {
        {"classic device before everything", [] { SDSDumpHeader(128, 16384, 7, 0, 0, 0, 0, 200); },
         SDSError::valueOutOfRange("deviceID", 128, 127)},
        {"classic sample number", [] { SDSDumpHeader(0, 16384, 7, 0, 0, 0, 0, 0); },
         SDSError::valueOutOfRange("sampleNumber", 16384, 16383)},
        {"classic bits below 8", [] { SDSDumpHeader(0, 0, 7, 0x200000, 0, 0, 0, 0); },
         SDSError::valueOutOfRange("significantBits", 7, 28)},
        {"classic bits above 28", [] { SDSDumpHeader(0, 0, 29, 0, 0, 0, 0, 0); },
         SDSError::valueOutOfRange("significantBits", 29, 28)},
        {"classic period", [] { SDSDumpHeader(0, 0, 16, 0x200000, 0x200000, 0, 0, 0); },
         SDSError::valueOutOfRange("samplePeriodNanoseconds", 0x200000, 0x1FFFFF)},
        {"classic length", [] { SDSDumpHeader(0, 0, 16, 0, 0x200000, 0x200000, 0, 0); },
         SDSError::valueOutOfRange("sampleLength", 0x200000, 0x1FFFFF)},
        {"classic loop start", [] { SDSDumpHeader(0, 0, 16, 0, 0, 0x200000, 0x200000, 0); },
         SDSError::valueOutOfRange("loopStart", 0x200000, 0x1FFFFF)},
        {"classic loop end", [] { SDSDumpHeader(0, 0, 16, 0, 0, 0, 0x200000, 200); },
         SDSError::valueOutOfRange("loopEnd", 0x200000, 0x1FFFFF)},
        {"classic loop type", [] { SDSDumpHeader(0, 0, 16, 0, 0, 0, 0, 128); },
         SDSError::valueOutOfRange("loopType", 128, 127)},
        {"extended device", [] { SDSExtendedDumpHeader(200, 0, 16, 0, 0, 0, 0, 0, 0, 0); },
         SDSError::valueOutOfRange("deviceID", 200, 127)},
        {"extended sample number", [] { SDSExtendedDumpHeader(0, 0xFFFF, 16, 0, 0, 0, 0, 0, 0, 0); },
         SDSError::valueOutOfRange("sampleNumber", 0xFFFF, 16383)},
        {"extended bits", [] { SDSExtendedDumpHeader(0, 0, 0, 0x10000000, 0, 0, 0, 0, 0, 0); },
         SDSError::valueOutOfRange("significantBits", 0, 28)},
        {"extended rate integer", [] { SDSExtendedDumpHeader(0, 0, 16, 0x10000000, 0x10000000, 0, 0, 0, 0, 1); },
         SDSError::valueOutOfRange("sampleRateInteger", 0x10000000, 0xFFFFFFF)},
        {"extended rate fraction", [] { SDSExtendedDumpHeader(0, 0, 16, 0, 0x10000000, 1ULL << 35, 0, 0, 0, 1); },
         SDSError::valueOutOfRange("sampleRateFraction", 0x10000000, 0xFFFFFFF)},
        {"extended length", [] { SDSExtendedDumpHeader(0, 0, 16, 0, 0, 1ULL << 35, 1ULL << 35, 0, 0, 1); },
         SDSError::valueOutOfRange("sampleLength", 1ULL << 35, 0x7FFFFFFFF)},
        {"extended loop start", [] { SDSExtendedDumpHeader(0, 0, 16, 0, 0, 0, ~0ULL, 0, 0, 1); },
         SDSError::valueOutOfRange("loopStart", ~0ULL, 0x7FFFFFFFF)},
        {"extended loop end", [] { SDSExtendedDumpHeader(0, 0, 16, 0, 0, 0, 0, 1ULL << 35, 128, 1); },
         SDSError::valueOutOfRange("loopEnd", 1ULL << 35, 0x7FFFFFFFF)},
        {"extended loop type", [] { SDSExtendedDumpHeader(0, 0, 16, 0, 0, 0, 0, 0, 128, 0); },
         SDSError::valueOutOfRange("loopType", 128, 127)},
        {"extended no channels", [] { SDSExtendedDumpHeader(0, 0, 16, 0, 0, 0, 0, 0, 0, 0); },
         SDSError::valueOutOfRange("channelCount", 0, 127)},
        {"extended too many channels", [] { SDSExtendedDumpHeader(0, 0, 16, 0, 0, 0, 0, 0, 0, 128); },
         SDSError::valueOutOfRange("channelCount", 128, 127)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sdsErrorOf(c.build), c.expected) << c.name;
    }
}

TEST(SDSDumpHeader, PeriodFromRateRoundsAndReadsBackAsLegacyRate) {
    // The period is 10^9 / rate, rounded: 10^9 / 44,100 = 22,675.74 gives 22,676.
    // approximateSampleRate divides back to 44,099.49.
    const auto at44100 = SDSDumpHeader::fromSampleRate(0, 0, 16, 44'100.0, 0, 0, 0, 0x7F);
    EXPECT_EQ(at44100.samplePeriodNanoseconds(), 22'676u);
    EXPECT_NEAR(at44100.approximateSampleRate(), 44'099.49, 0.01);
    // The legacy reading gives 44,100, although rounding 44,099.49 would give 44,099, so it is not
    // a plain rounding of approximateSampleRate.
    EXPECT_EQ(at44100.legacyReceiveSampleRate(), 44'100u);

    const auto at48000 = SDSDumpHeader::fromSampleRate(0, 0, 16, 48'000.0, 0, 0, 0, 0x7F);
    // 10^9 / 48,000 = 20,833.33, which rounds down to 20,833.
    EXPECT_EQ(at48000.samplePeriodNanoseconds(), 20'833u);
    EXPECT_EQ(at48000.legacyReceiveSampleRate(), 48'000u);

    // Halves round away from zero: 10^9 / 1,600,000 = 625 exactly; 10^9 / 400,000,000 = 2.5 -> 3.
    EXPECT_EQ(SDSDumpHeader::fromSampleRate(0, 0, 16, 400'000'000.0, 0, 0, 0, 0).samplePeriodNanoseconds(), 3u);
    // The slowest rate that still fits the period field.
    EXPECT_EQ(SDSDumpHeader::fromSampleRate(0, 0, 16, 476.84, 0, 0, 0, 0).samplePeriodNanoseconds(), 2'097'140u);
}

TEST(SDSDumpHeader, LegacyReceiveSampleRate) {
    struct Case {
        std::uint32_t period;
        std::optional<std::uint32_t> rate;
    };
    // Period 0 has no rate and yields nullopt. The other rows fix the legacy value across the
    // 21-bit range, including both ends.
    const std::vector<Case> cases = {
        {0, std::nullopt}, {22'676, 44'100}, {20'833, 48'000}, {22'675, 44'101},
        {1, 1'000'000'000}, {0x1FFFFF, 477}, {31'250, 32'000}, {3, 333'333'333},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SDSDumpHeader(0, 0, 8, c.period, 0, 0, 0, 0).legacyReceiveSampleRate(), c.rate) << c.period;
    }
    // approximateSampleRate returns 0.0 for period 0, where legacyReceiveSampleRate gives no
    // value.
    EXPECT_EQ(SDSDumpHeader(0, 0, 8, 0, 0, 0, 0, 0).approximateSampleRate(), 0.0);
}

TEST(SDSDumpHeader, RefusesRatesThatGiveNoPeriodBeforeOtherChecks) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // A rate of 400 gives a 2,500,000 ns period and 476.8 gives about 2,097,315 ns, both past
    // 0x1FFFFF. Zero of either sign, negative, infinite and NaN rates give no period. 10^9 divided
    // by the subnormal 4.9e-324 overflows to infinity.
    for (const double rate : {400.0, 476.8, 0.0, -0.0, -44'100.0, infinity, -infinity, nan, 4.9e-324}) {
        // Device 200 would fail too: the rate is checked first.
        EXPECT_EQ(sdsErrorOf([&] { SDSDumpHeader::fromSampleRate(200, 0, 16, rate, 0, 0, 0, 0); }),
                  SDSError::invalidFloatingPointValue("sampleRate"))
            << rate;
    }
}

TEST(SDSExtendedDumpHeader, SplitsRateIntoIntegerAndFraction) {
    struct Case {
        double rate;
        std::uint32_t integer;
        std::uint32_t fraction;
    };
    // The fraction counts units of 2^-28: 0.5 becomes 2^27 = 134,217,728 and 0.25 becomes 2^26 =
    // 67,108,864. Unlike the classic header, both signs of zero are accepted here.
    const std::vector<Case> cases = {
        {0.0, 0, 0},
        {-0.0, 0, 0},
        {48'000.5, 48'000, 134'217'728},
        {44'100.0, 44'100, 0},
        {0.25, 0, 67'108'864},
        {1.0 / 268'435'456.0 / 2.0, 0, 1},     // half a unit rounds away from zero
        {1.0 - 1.0 / 1'073'741'824.0, 1, 0},   // the fraction rounds up to 2^28 and carries
        {268'435'455.0, 268'435'455, 0},
    };
    for (const auto& c : cases) {
        const auto header = SDSExtendedDumpHeader::fromSampleRate(0, 0, 16, c.rate, 0, 0, 0, 0x7F, 1);
        EXPECT_EQ(header.sampleRateInteger(), c.integer) << c.rate;
        EXPECT_EQ(header.sampleRateFraction(), c.fraction) << c.rate;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The refused rates are any negative value, even -1e-300, an integer part of 2^28 or more,
    // infinities and NaN. Device 200 and channel count 0 are out of range too, so the rate must be
    // checked before either of them.
    for (const double rate : {-1.0, -1e-300, 268'435'456.0, 268'435'456.5, 1e300, infinity, nan}) {
        EXPECT_EQ(sdsErrorOf([&] { SDSExtendedDumpHeader::fromSampleRate(200, 0, 16, rate, 0, 0, 0, 0, 0); }),
                  SDSError::invalidFloatingPointValue("sampleRate"))
            << rate;
    }
}

struct DecodeCase {
    const char* name;
    Bytes message;
    SDSError expected;
};

// Takes the message by value and returns the copy with one byte replaced. Nesting two calls
// changes two bytes.
Bytes with(Bytes bytes, std::size_t index, std::uint8_t value) {
    bytes[index] = value;
    return bytes;
}

TEST(SDSDumpHeader, ClassicDecoderChecksInOrder) {
    // Most cases break a field together with one that is checked later. The order shown is length,
    // start and end framing, the universal byte, the sub-identifier, the seven-bit groups, then
    // device, significant bits and loop type. Group errors carry message indices and come before
    // the device check. The significant-bits byte is range-checked instead, so 0x9C reports
    // valueOutOfRange.
    const std::vector<DecodeCase> cases = {
        {"short", Bytes(classicBytes.begin(), classicBytes.end() - 1), SDSError::invalidMessageLength(21, 20)},
        {"no start", with(with(classicBytes, 0, 0xF1), 1, 0x7F), SDSError::invalidFraming()},
        {"no end", with(classicBytes, 20, 0x00), SDSError::invalidFraming()},
        {"real-time universal", with(classicBytes, 1, 0x7F), SDSError::invalidUniversalMessage()},
        {"wrong sub-identifier", with(with(classicBytes, 3, 0x02), 4, 0x80), SDSError::invalidUniversalMessage()},
        {"sample number group", with(with(classicBytes, 5, 0x81), 2, 0x80), SDSError::invalidDataByte(5, 0x81)},
        {"loop end group before device", with(with(classicBytes, 18, 0xFF), 2, 0x80),
         SDSError::invalidDataByte(18, 0xFF)},
        {"device byte", with(with(classicBytes, 2, 0x80), 19, 0x80), SDSError::valueOutOfRange("deviceID", 0x80, 127)},
        {"significant bits", with(classicBytes, 6, 0x07), SDSError::valueOutOfRange("significantBits", 7, 28)},
        {"significant bits high", with(classicBytes, 6, 0x9C), SDSError::valueOutOfRange("significantBits", 0x9C, 28)},
        {"loop type", with(classicBytes, 19, 0x80), SDSError::valueOutOfRange("loopType", 0x80, 127)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sdsErrorOf([&] { SDSDumpHeader::decode(c.message); }), c.expected) << c.name;
    }
}

TEST(SDSExtendedDumpHeader, DecoderChecksInOrder) {
    // The extended decoder wants exactly 34 bytes and reports a 35-byte message as a length error.
    // Its two sample-number bytes are range-checked on their own, as sampleNumberHigh and
    // sampleNumberLow, before the groups are scanned. The group scan precedes the device check,
    // and loop type precedes channel count.
    const std::vector<DecodeCase> cases = {
        {"long", with(Bytes(35, 0xF0), 34, 0xF7), SDSError::invalidMessageLength(34, 35)},
        {"no end", with(extendedBytes, 33, 0x7F), SDSError::invalidFraming()},
        {"not universal", with(extendedBytes, 1, 0x00), SDSError::invalidUniversalMessage()},
        {"name message", with(extendedBytes, 4, 0x03), SDSError::invalidUniversalMessage()},
        {"sample number high", with(with(extendedBytes, 5, 0x80), 8, 0x80),
         SDSError::valueOutOfRange("sampleNumberHigh", 0x80, 127)},
        {"sample number low", with(with(extendedBytes, 6, 0xC8), 8, 0x80),
         SDSError::valueOutOfRange("sampleNumberLow", 0xC8, 127)},
        {"rate group", with(with(extendedBytes, 8, 0x80), 2, 0x80), SDSError::invalidDataByte(8, 0x80)},
        {"loop end group", with(extendedBytes, 30, 0x90), SDSError::invalidDataByte(30, 0x90)},
        {"device byte", with(extendedBytes, 2, 0xFF), SDSError::valueOutOfRange("deviceID", 0xFF, 127)},
        {"significant bits", with(extendedBytes, 7, 29), SDSError::valueOutOfRange("significantBits", 29, 28)},
        {"loop type", with(with(extendedBytes, 31, 0x80), 32, 0), SDSError::valueOutOfRange("loopType", 0x80, 127)},
        {"no channels", with(extendedBytes, 32, 0), SDSError::valueOutOfRange("channelCount", 0, 127)},
        {"channel byte high", with(extendedBytes, 32, 0x80), SDSError::valueOutOfRange("channelCount", 0x80, 127)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sdsErrorOf([&] { SDSExtendedDumpHeader::decode(c.message); }), c.expected) << c.name;
    }
}

TEST(SDSDumpHeaderMessage, DispatchesOnTheSubIdentifiers) {
    // Fewer than four bytes is a length error, since the sub-identifier at index 3 decides which
    // decoder runs. Only 01, or 05 followed by 05, picks a decoder. Data packets, a bare 05 with
    // nothing after it and the 05 03 name message are all unsupported.
    const std::vector<DecodeCase> cases = {
        {"empty", {}, SDSError::invalidMessageLength(4, 0)},
        {"three bytes", hex("F0 7E 00"), SDSError::invalidMessageLength(4, 3)},
        {"data packet", hex("F0 7E 00 02 00 F7"), SDSError::unsupportedMessage()},
        {"extended prefix only", hex("F0 7E 00 05"), SDSError::unsupportedMessage()},
        {"sample-name message", hex("F0 7E 00 05 03 00 00 00 00 F7"), SDSError::unsupportedMessage()},
        // Bytes 0-2 are left to the chosen decoder.
        {"classic identifier, short", hex("00 00 00 01"), SDSError::invalidMessageLength(21, 4)},
        {"classic identifier, bad framing", with(classicBytes, 0, 0x00), SDSError::invalidFraming()},
        {"extended identifier, short", hex("F0 7E 00 05 05 F7"), SDSError::invalidMessageLength(34, 6)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sdsErrorOf([&] { SDSDumpHeaderMessage::decode(c.message); }), c.expected) << c.name;
    }
}

TEST(SDSDumpHeaderMessage, ReadsCommonFieldsAndCountsWordsOfAllChannels) {
    // The wrapper reads device, sample number and bits from whichever header it holds, and
    // encode() gives back the original bytes.
    const auto classic = SDSDumpHeaderMessage::decode(classicBytes);
    ASSERT_TRUE(classic.isClassic());
    EXPECT_EQ(classic.deviceID(), 1);
    EXPECT_EQ(classic.sampleNumber(), 200);
    EXPECT_EQ(classic.significantBits(), 16);
    EXPECT_EQ(classic.expectedSampleWordCount(), 100'000u);
    EXPECT_EQ(classic.encode(), classicBytes);

    const auto extended = SDSDumpHeaderMessage::decode(extendedBytes);
    ASSERT_TRUE(extended.isExtended());
    EXPECT_EQ(extended.deviceID(), 5);
    EXPECT_EQ(extended.significantBits(), 24);
    // For the extended header the count is sample length times channel count, here 2 ×
    // 0x7FFFFFFFF. For the classic header it is just the length, 100,000.
    EXPECT_EQ(extended.expectedSampleWordCount(), 2 * 0x7FFFFFFFFULL);
    EXPECT_EQ(extended.encode(), extendedBytes);
    EXPECT_NE(classic, extended);
}

} // namespace
} // namespace q7
