/*
 * Tests the DigiPRO waveform SysEx format: the seven-bit packing that turns 6132 payload bytes
 * into 7008 wire bytes, the framing that adds position, four-byte name, checksum, encoded length
 * and trailer, and decoding with its checks and error texts. handMadeMessage lays a frame out on
 * its own so that frameDigiPROWaveform can be compared with it byte for byte. The DigiPRODecode
 * fixture builds one valid 7027-byte frame that each decode test copies and damages. orderedFaults
 * fixes the order in which decode must run its checks, and the error tests pin down message texts
 * and textual forms.
 */
#include "core/digipro/DigiPRODecodingError.hpp"
#include "core/digipro/DigiPROPacking.hpp"
#include "core/digipro/DigiPROWaveform.hpp"
#include "support/ExpectError.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace q7 {
namespace {

// 6132 payload bytes are 876 groups of seven, each packed into eight bytes: 876 * 8 = 7008.
constexpr std::size_t packedBytes = 7008;

// A message laid out by hand, independently of frameDigiPROWaveform: the
// packed payload is given as it goes on the wire.
Bytes handMadeMessage(std::uint8_t position, const Bytes& name, const Bytes& packed) {
    // Index 9 holds the position, so the name starts at 10, the packed payload at 14 and the
    // checksum at 7022; with the five closing bytes the message is 7027 long.
    Bytes message{0xF0, 0x00, 0x20, 0x3C, 0x03, 0x00, 0x5D, 0x01, 0x01, position};
    message.insert(message.end(), name.begin(), name.end());
    message.insert(message.end(), packed.begin(), packed.end());
    unsigned sum = 0;
    // The sum starts after the position, so only the name and the packed payload count.
    for (std::size_t i = 10; i < message.size(); ++i) {
        sum += message[i];
    }
    sum &= 0x3FFF;
    // The 14-bit sum goes out as its high and low seven bits; 0x36, 0x69 is 54 * 128 + 105 = 7017,
    // the count of bytes after the ten-byte header, as the length-field rows below expect.
    message.insert(message.end(), {static_cast<std::uint8_t>(sum >> 7), static_cast<std::uint8_t>(sum & 0x7F),
                                   0x36, 0x69, 0xF7});
    return message;
}

Bytes randomBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(count);
    for (auto& b : bytes) {
        // Full eight-bit values, so packing has top bits to collect.
        b = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

TEST(DigiPROPacking, PacksTheTopBitsIntoALeadingCollector) {
    const Bytes group{0x80, 0x01, 0xFF, 0x00, 0x7F, 0x81, 0x40};
    // The collector 0x52 is 1010010: bit 6 holds the first byte's top bit, down to bit 0 for the
    // seventh, and the other bytes keep only their low seven bits.
    const Bytes packed{0x52, 0x00, 0x01, 0x7F, 0x00, 0x7F, 0x01, 0x40};
    EXPECT_EQ(packDigiPROSevenBit(group), packed);
    EXPECT_EQ(unpackDigiPROSevenBit(packed), group);

    Bytes collectorTopBitSet = packed;
    // Unpacking ignores the collector's own top bit.
    collectorTopBitSet[0] |= 0x80;
    EXPECT_EQ(unpackDigiPROSevenBit(collectorTopBitSet), group);
}

TEST(DigiPROPacking, RejectsPartialGroups) {
    // Packed input that is not whole groups of eight, empty input included, unpacks to nothing,
    // while packing 13 bytes, which is not a multiple of seven, throws.
    EXPECT_TRUE(unpackDigiPROSevenBit(Bytes(15, 0x00)).empty());
    EXPECT_TRUE(unpackDigiPROSevenBit(Bytes{}).empty());
    EXPECT_THROW(packDigiPROSevenBit(Bytes(13, 0x00)), std::invalid_argument);
}

TEST(DigiPROPacking, RoundTripsAWholePayload) {
    const Bytes payload = randomBytes(6132, 7);
    const Bytes packed = packDigiPROSevenBit(payload);
    ASSERT_EQ(packed.size(), packedBytes);
    for (const std::uint8_t b : packed) {
        ASSERT_LT(b, 0x80);
    }
    EXPECT_EQ(unpackDigiPROSevenBit(packed), payload);
}

TEST(DigiPROPacking, FrameMatchesTheHandMadeLayout) {
    const Bytes payload = randomBytes(6132, 11);
    const SPS1UWFileName name(Bytes{'S', 'A', 'W', '1'});
    EXPECT_EQ(frameDigiPROWaveform(17, name, payload),
              handMadeMessage(17, {'S', 'A', 'W', '1'}, packDigiPROSevenBit(payload)));
    // "ABCD" and a silent payload: checksum 266 = 0x02 0x0A.
    const Bytes silent = frameDigiPROWaveform(0, SPS1UWFileName(Bytes{'A', 'B', 'C', 'D'}), Bytes(6132, 0));
    EXPECT_EQ(Bytes(silent.end() - 5, silent.end()), (Bytes{0x02, 0x0A, 0x36, 0x69, 0xF7}));

    // Positions run from 0 to 63, and the payload must be exactly 6132 bytes.
    EXPECT_THROW(frameDigiPROWaveform(64, name, payload), std::invalid_argument);
    EXPECT_THROW(frameDigiPROWaveform(0, name, Bytes(6131, 0)), std::invalid_argument);
}

class DigiPRODecode : public testing::Test {
protected:
    const Bytes payload = randomBytes(6132, 3);
    const Bytes valid = frameDigiPROWaveform(5, SPS1UWFileName(Bytes{'W', 'A', 'V', 'E'}), payload);
};

TEST_F(DigiPRODecode, DecodesPositionNameAndPayload) {
    const DigiPROWaveform waveform = DigiPROWaveform::decode(valid);
    EXPECT_EQ(waveform.position(), 5);
    EXPECT_EQ(waveform.name().text(), "WAVE");
    EXPECT_EQ(waveform.rawPayload(), payload);

    // The position is not part of the checksum: 63 is the last valid slot.
    Bytes last = valid;
    // Index 9 is the position byte.
    last[9] = 63;
    EXPECT_EQ(DigiPROWaveform::decode(last).position(), 63);
}

TEST_F(DigiPRODecode, ChecksumKeepsTheLowFourteenBits) {
    // 125 bytes of 0x7F and a name of 0x7F bytes sum to exactly 0x3FFF.
    Bytes packed(packedBytes, 0x00);
    std::fill_n(packed.begin(), 125, 0x7F);
    const Bytes top = handMadeMessage(0, {0x7F, 0x7F, 0x7F, 0x7F}, packed);
    // Indices 7022 and 7023 are the checksum's high and low bytes.
    ASSERT_EQ(Bytes(top.begin() + 7022, top.begin() + 7024), (Bytes{0x7F, 0x7F}));
    EXPECT_NO_THROW(DigiPROWaveform::decode(top));

    // Every byte 0x7F: the sum 890,524 wraps several times past 16,384.
    const Bytes wrapped = handMadeMessage(0, {0x7F, 0x7F, 0x7F, 0x7F}, Bytes(packedBytes, 0x7F));
    // The low 14 bits of 890,524 are 890,524 - 54 * 16,384 = 5788.
    const DigiPROWaveform waveform = DigiPROWaveform::decode(wrapped);
    // Each packed group of 0x7F sets every collected top bit and every low bit, so the payload
    // unpacks to 0xFF throughout.
    EXPECT_EQ(waveform.rawPayload(), Bytes(6132, 0xFF));
}

// The waveform is read from exactly the bytes it is given and holds its own
// copy of what it read: the bytes around the message and a later overwrite of
// the buffer change nothing in it.
TEST_F(DigiPRODecode, ReadsOnlyItsMessageAndKeepsNothingOfTheBuffer) {
    // The 0xF7 bytes on either side look like message ends, so a decode that read past its span
    // would see them.
    Bytes buffer(valid.size() + 2, 0xF7);
    std::copy(valid.begin(), valid.end(), buffer.begin() + 1);
    const DigiPROWaveform waveform = DigiPROWaveform::decode(ByteSpan(buffer).subspan(1, valid.size()));
    // Overwriting the buffer after decoding proves the waveform kept its own copy.
    std::fill(buffer.begin(), buffer.end(), 0x00);
    EXPECT_EQ(waveform.position(), 5);
    EXPECT_EQ(waveform.name().text(), "WAVE");
    EXPECT_EQ(waveform.rawPayload(), payload);
}

// The checks in their order. Each row applies its own fault and every later
// row's fault too, so a row passes only when its check runs first.
struct Fault {
    const char* name;
    std::function<void(Bytes&)> apply;
    // Takes the unchanged message so that the checksum row can derive its expected values from it.
    std::function<DigiPRODecodingError(const Bytes& valid)> expected;
};

// Rows follow decode's check order: length, envelope, position, name byte, payload byte, checksum
// byte, encoded length, checksum value. Index 12 is name byte 2, index 14 is payload byte 0, index
// 7023 is checksum byte 1, and swapping 7024 with 7025 makes the length read as 105 * 128 + 54.
const std::vector<Fault>& orderedFaults() {
    static const std::vector<Fault> faults{
        {"length", [](Bytes& m) { m.pop_back(); },
         [](const Bytes&) { return DigiPRODecodingError::invalidLength(7027, 7026); }},
        {"deviceByte", [](Bytes& m) { m[5] = 0x01; }, [](const Bytes&) { return DigiPRODecodingError::invalidEnvelope(); }},
        {"position", [](Bytes& m) { m[9] = 64; }, [](const Bytes&) { return DigiPRODecodingError::invalidPosition(64); }},
        {"nameByte", [](Bytes& m) { m[12] = 0xC1; },
         [](const Bytes&) { return DigiPRODecodingError::invalidNameByte(2, 0xC1); }},
        {"payloadByte", [](Bytes& m) { m[14] = 0x80; },
         [](const Bytes&) { return DigiPRODecodingError::invalidPayloadByte(0, 0x80); }},
        {"checksumByte", [](Bytes& m) { m[7023] = 0x80; },
         [](const Bytes&) { return DigiPRODecodingError::invalidChecksumByte(1, 0x80); }},
        {"lengthFieldSwapped", [](Bytes& m) { std::swap(m[7024], m[7025]); },
         [](const Bytes&) { return DigiPRODecodingError::invalidEncodedLength(7017, 105 * 128 + 54); }},
        {"checksum", [](Bytes& m) { m[7022] ^= 0x01; },
         [](const Bytes& v) {
             // Flipping bit 0 of the high checksum byte changes the stored value by 128, hence
             // stored ^ 0x80.
             const std::int64_t stored = v[7022] * 128 + v[7023];
             // The unchanged payload still sums to the valid stored value, which goes first; the
             // altered stored value goes second.
             return DigiPRODecodingError::checksumMismatch(stored, stored ^ 0x80);
         }},
    };
    return faults;
}

TEST_F(DigiPRODecode, FirstFailingCheckDecides) {
    const auto& faults = orderedFaults();
    for (std::size_t row = 0; row < faults.size(); ++row) {
        SCOPED_TRACE(faults[row].name);
        Bytes message = valid;
        // Counting down from the last row to this one applies the length row's pop_back after
        // every index-based edit, so indices such as 7024 still point at their fields.
        for (std::size_t later = faults.size(); later-- > row;) {
            faults[later].apply(message);
        }
        EXPECT_THROWS_ERROR(DigiPROWaveform::decode(message), faults[row].expected(valid));
        // The fault alone gives the same error.
        Bytes alone = valid;
        faults[row].apply(alone);
        EXPECT_THROWS_ERROR(DigiPROWaveform::decode(alone), faults[row].expected(valid));
    }
}

TEST_F(DigiPRODecode, RejectsEveryOtherFaultAtItsField) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> apply;
        DigiPRODecodingError expected;
    };
    // Inserting before the final 0xF7 keeps the end byte but makes 7028 bytes. A position with its
    // top bit set is reported as 128 by the position check. Index 10 is name byte 0 and index 7021
    // is payload byte 7007. With two bad payload bytes, only the first, index 20 or payload byte
    // 6, is reported. 0xB6 in the length field is reported with its full value, 0xB6 * 128 + 0x69.
    const std::vector<Case> cases{
        {"empty", [](Bytes& m) { m.clear(); }, DigiPRODecodingError::invalidLength(7027, 0)},
        {"oneByteLonger", [](Bytes& m) { m.insert(m.end() - 1, 0x00); }, DigiPRODecodingError::invalidLength(7027, 7028)},
        {"noStart", [](Bytes& m) { m[0] = 0x00; }, DigiPRODecodingError::invalidEnvelope()},
        {"otherMessageID", [](Bytes& m) { m[6] = 0x5E; }, DigiPRODecodingError::invalidEnvelope()},
        {"noEnd", [](Bytes& m) { m.back() = 0x7F; }, DigiPRODecodingError::invalidEnvelope()},
        {"positionTopBit", [](Bytes& m) { m[9] = 0x80; }, DigiPRODecodingError::invalidPosition(128)},
        {"firstNameByte", [](Bytes& m) { m[10] = 0xFF; }, DigiPRODecodingError::invalidNameByte(0, 0xFF)},
        {"lastPayloadByte", [](Bytes& m) { m[7021] = 0x90; }, DigiPRODecodingError::invalidPayloadByte(7007, 0x90)},
        {"firstOfTwoDirtyPayloadBytes",
         [](Bytes& m) {
             m[20] = 0xA0;
             m[30] = 0x80;
         },
         DigiPRODecodingError::invalidPayloadByte(6, 0xA0)},
        {"highChecksumByte", [](Bytes& m) { m[7022] = 0xFF; }, DigiPRODecodingError::invalidChecksumByte(0, 0xFF)},
        {"lengthTopBit", [](Bytes& m) { m[7024] = 0xB6; },
         DigiPRODecodingError::invalidEncodedLength(7017, 0xB6 * 128 + 0x69)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes message = valid;
        c.apply(message);
        EXPECT_THROWS_ERROR(DigiPROWaveform::decode(message), c.expected);
    }
}

TEST(DigiPRODecodingError, Texts) {
    const std::vector<std::pair<DigiPRODecodingError, std::string>> cases{
        {DigiPRODecodingError::invalidLength(7027, 7026), "A DigiPRO waveform must contain 7027 bytes, not 7026."},
        {DigiPRODecodingError::invalidPosition(64), "DigiPRO position 64 is outside 0\u202663."},
        {DigiPRODecodingError::invalidNameByte(2, 0xC1), "DigiPRO name byte 2 is not seven-bit clean: 0xC1."},
        {DigiPRODecodingError::invalidPayloadByte(7007, 0x80),
         "DigiPRO payload byte 7007 is not seven-bit clean: 0x80."},
        {DigiPRODecodingError::invalidChecksumByte(1, 0x8A), "DigiPRO checksum byte 1 is not seven-bit clean: 0x8A."},
        {DigiPRODecodingError::invalidEncodedLength(7017, 13878),
         "The DigiPRO encoded-length field is 13878; expected 7017."},
        {DigiPRODecodingError::checksumMismatch(5, 6), "The DigiPRO checksum is 6; expected 5."},
        {DigiPRODecodingError::invalidEnvelope(), "The SysEx message is not a complete DigiPRO waveform."},
        {DigiPRODecodingError::nonCanonicalPayloadPacking(),
         "The DigiPRO payload does not use the recovered canonical 7-to-8 packing."},
    };
    for (const auto& [error, text] : cases) {
        // On failure the textual form shows which error the row holds.
        EXPECT_EQ(error.what(), text) << error.textualForm();
    }
    // The textual form prints the byte value in decimal: 0xC1 is 193.
    EXPECT_EQ(DigiPRODecodingError::invalidNameByte(2, 0xC1).textualForm(), "invalidNameByte(index: 2, value: 193)");
    // Equality depends on the argument order, so expected and found values cannot be swapped
    // unnoticed.
    EXPECT_NE(DigiPRODecodingError::checksumMismatch(5, 6), DigiPRODecodingError::checksumMismatch(6, 5));
}

} // namespace
} // namespace q7
