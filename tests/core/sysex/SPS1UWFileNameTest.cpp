/*
 * Tests SPS1UWFileName, a four-byte sample name. It is built from raw bytes, which are checked, or
 * normalized from a file path, and it frames into a SysEx message. The file also tests
 * SPS1UWFileNameMessage's encoding, decoding and the order of its error checks, and the text of
 * every error. Normalizing takes the stem after the last separator and before an extension dot,
 * and maps each character to one byte. A stem of more than four characters keeps its first three
 * and its last, as Snare01 becoming SNA1 shows.
 */
#include "core/base/Q7Core.hpp"
#include "core/sysex/SPS1UWFileName.hpp"
#include "core/sysex/SPS1UWFileNameMessage.hpp"
#include "support/ExpectError.hpp"

#include <gtest/gtest.h>

#include <string>

namespace q7 {
namespace {

// The name's bytes are copied into Bytes so EXPECT_EQ can compare them with a literal.
Bytes nameBytes(const SPS1UWFileName& name) {
    return Bytes(name.bytes().begin(), name.bytes().end());
}

struct NormalizingCase {
    const char* name;
    std::string fileName;
    Bytes expected;
};

class SPS1UWFileNameNormalizing : public testing::TestWithParam<NormalizingCase> {};

TEST_P(SPS1UWFileNameNormalizing, MapsTheStem) {
    const NormalizingCase& c = GetParam();
    EXPECT_EQ(nameBytes(SPS1UWFileName::normalizing(c.fileName)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SPS1UWFileNameNormalizing,
    testing::Values(
        NormalizingCase{"unixPath", "/Samples/kick.wav", {'K', 'I', 'C', 'K'}},
        NormalizingCase{"windowsPath", "C:\\Samples\\Snare01.aif", {'S', 'N', 'A', '1'}},
        NormalizingCase{"shortPadded", "hi", {'H', 'I', ' ', ' '}},
        NormalizingCase{"swedishLetters", "\u00C5\u00E4\u00F6!.wav", {0x5B, 0x5C, 0x5D, 0x21}},
        NormalizingCase{"swedishDecomposed", "A\u030Aa\u0308o\u0308!.wav", {0x5B, 0x5C, 0x5D, 0x21}},
        NormalizingCase{"capitalSwedish", "\u00C4\u00D6\u00E5", {0x5C, 0x5D, 0x5B, ' '}},
        NormalizingCase{"acuteBecomesUnderscore", "caf\u00E9.wav", {'C', 'A', 'F', '_'}},
        NormalizingCase{"decomposedAcute", "cafe\u0301.wav", {'C', 'A', 'F', '_'}},
        NormalizingCase{"sharpSHasTwoCapitals", "\u00DF", {'_', ' ', ' ', ' '}},
        NormalizingCase{"lastDotCuts", "a.b.wav", {'A', '.', 'B', ' '}},
        NormalizingCase{"leadingDotIsNoExtension", ".wav", {'.', 'W', 'A', 'V'}},
        // A dot that carries a combining mark is another character, not an extension dot.
        NormalizingCase{"dotWithCombiningMarkIsNoExtension", "x.\u0301wav", {'X', '_', 'W', 'V'}},
        NormalizingCase{"trailingSlashEmptyStem", "/Samples/", {' ', ' ', ' ', ' '}},
        NormalizingCase{"emptyText", "", {' ', ' ', ' ', ' '}},
        NormalizingCase{"digitsAndSpace", "my 808.wav", {'M', 'Y', ' ', '8'}},
        NormalizingCase{"emojiIsOneCharacter", "\U0001F941drum", {'_', 'D', 'R', 'M'}},
        // Linux file names are bytes: an invalid sequence reads as U+FFFD.
        NormalizingCase{"invalidUTF8", std::string("a\xFF" "b.wav"), {'A', '_', 'B', ' '}}),
    [](const testing::TestParamInfo<NormalizingCase>& info) { return std::string(info.param.name); });

// With slash as the only separator, a backslash stays in the stem. In the ten-character stem here
// the first three and last characters give KICE.
TEST(SPS1UWFileName, ALinuxNameKeepsItsBackslashes) {
    EXPECT_EQ(nameBytes(SPS1UWFileName::normalizing("/samples/Kick\\Snare.wav", FileName::Separators::slash)),
              (Bytes{'K', 'I', 'C', 'E'}));
    EXPECT_EQ(nameBytes(SPS1UWFileName::normalizing("a\\b", FileName::Separators::slash)),
              (Bytes{'A', 0x5C, 'B', ' '}));
}

// A wrong count is reported with the count, and a byte with the high bit set is reported with that
// byte.
TEST(SPS1UWFileName, InitFromBytesChecksCountThenBytes) {
    EXPECT_EQ(SPS1UWFileName(Bytes{'K', 'I', 'C', 'K'}).text(), "KICK");
    EXPECT_THROWS_ERROR(SPS1UWFileName(Bytes{'A', 'B', 'C'}), SPS1UWFileNameError::invalidByteCount(3));
    EXPECT_THROWS_ERROR(SPS1UWFileName(Bytes{0x41, 0x42, 0xC3, 0x44}), SPS1UWFileNameError::nonSysExByte(0xC3));
    // The count is checked before the bytes.
    EXPECT_THROWS_ERROR(SPS1UWFileName(Bytes{0xC3}), SPS1UWFileNameError::invalidByteCount(1));
    EXPECT_STREQ(SPS1UWFileNameError::invalidByteCount(3).what(),
                 "An SPS-1UW file name must contain exactly four bytes, not 3.");
    EXPECT_STREQ(SPS1UWFileNameError::nonSysExByte(0xC3).what(), "The file name contains non-SysEx byte 0xC3.");
}

// The argument lands at index 7 while index 5 stays 0. A value with the high bit set is refused.
TEST(SPS1UWFileName, FramePutsTheArgumentAtIndexSeven) {
    const SPS1UWFileName kick(Bytes{'K', 'I', 'C', 'K'});
    EXPECT_EQ(kick.frame(3), (Bytes{0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x73, 0x03, 0x4B, 0x49, 0x43, 0x4B, 0xF7}));
    EXPECT_THROWS_ERROR(kick.frame(0x80), SPS1UWFileNameError::invalidDeviceID(0x80));
    EXPECT_STREQ(SPS1UWFileNameError::invalidDeviceID(0x80).what(), "The MIDI device ID 0x80 is not seven-bit clean.");
}

// A normalized name and one built from the same bytes hash alike.
TEST(SPS1UWFileName, HashFollowsBytes) {
    const std::hash<SPS1UWFileName> hash;
    EXPECT_EQ(hash(SPS1UWFileName::normalizing("kick")), hash(SPS1UWFileName(Bytes{'K', 'I', 'C', 'K'})));
}

TEST(SPS1UWFileNameMessage, EncodesAndDecodes) {
    const SPS1UWFileNameMessage message(0, 5, SPS1UWFileName(Bytes{'K', 'I', 'C', 'K'}));
    const Bytes encoded{0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x73, 0x05, 0x4B, 0x49, 0x43, 0x4B, 0xF7};
    EXPECT_EQ(message.encode(), encoded);
    EXPECT_EQ(SPS1UWFileNameMessage::decode(encoded), message);

    // Device, sample and name bytes at the ends of the seven-bit range survive the round trip.
    const SPS1UWFileNameMessage other(0x7F, 0x7F, SPS1UWFileName(Bytes{0x00, 0x7F, 0x20, 0x5F}));
    EXPECT_EQ(SPS1UWFileNameMessage::decode(other.encode()), other);
}

// Either number at 0x80 is refused. With both bad, the device error is the one thrown.
TEST(SPS1UWFileNameMessage, InitChecksDeviceThenSample) {
    const SPS1UWFileName name(Bytes{'K', 'I', 'C', 'K'});
    EXPECT_THROWS_ERROR(SPS1UWFileNameMessage(0, 128, name), SPS1UWFileNameMessageError::invalidSampleNumber(0x80));
    EXPECT_THROWS_ERROR(SPS1UWFileNameMessage(0x80, 0x80, name), SPS1UWFileNameMessageError::invalidDeviceID(0x80));
    EXPECT_STREQ(SPS1UWFileNameMessageError::invalidSampleNumber(0x80).what(),
                 "The SPS-1UW sample number 0x80 is not seven-bit clean.");
    EXPECT_STREQ(SPS1UWFileNameMessageError::invalidDeviceID(0x80).what(),
                 "The SPS-1UW device ID 0x80 is not seven-bit clean.");
}

struct DecodeFailureCase {
    const char* name;
    // The message has 13 bytes, so 99 leaves every byte as it is.
    std::size_t index; // byte to change, or 99 for none
    std::uint8_t value;
    std::size_t length;
    SPS1UWFileNameMessageError expected;
};

class SPS1UWFileNameMessageDecodeFailures : public testing::TestWithParam<DecodeFailureCase> {};

TEST_P(SPS1UWFileNameMessageDecodeFailures, ChecksLengthEnvelopeThenBytes) {
    const DecodeFailureCase& c = GetParam();
    Bytes message{0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x73, 0x05, 0x4B, 0x49, 0x43, 0x4B, 0xF7};
    if (c.index < message.size()) {
        message[c.index] = c.value;
    }
    // resize truncates, or pads with 0xF7. A length of 12 drops the end byte, and the expected
    // length error shows that length is checked before the envelope.
    message.resize(c.length, 0xF7);
    EXPECT_THROWS_ERROR(SPS1UWFileNameMessage::decode(message), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SPS1UWFileNameMessageDecodeFailures,
    testing::Values(
        DecodeFailureCase{"short", 99, 0, 12, SPS1UWFileNameMessageError::invalidMessageLength(13, 12)},
        DecodeFailureCase{"long", 99, 0, 14, SPS1UWFileNameMessageError::invalidMessageLength(13, 14)},
        DecodeFailureCase{"monomachine", 4, 0x03, 13, SPS1UWFileNameMessageError::invalidEnvelope()},
        DecodeFailureCase{"wrongCommand", 6, 0x72, 13, SPS1UWFileNameMessageError::invalidEnvelope()},
        DecodeFailureCase{"noEnd", 12, 0x7F, 13, SPS1UWFileNameMessageError::invalidEnvelope()},
        DecodeFailureCase{"otherManufacturer", 3, 0x3D, 13, SPS1UWFileNameMessageError::invalidEnvelope()},
        DecodeFailureCase{"nameByte", 9, 0xC1, 13, SPS1UWFileNameMessageError::invalidDataByte(9, 0xC1)},
        DecodeFailureCase{"deviceByte", 5, 0x80, 13, SPS1UWFileNameMessageError::invalidDataByte(5, 0x80)},
        DecodeFailureCase{"sampleByte", 7, 0x90, 13, SPS1UWFileNameMessageError::invalidDataByte(7, 0x90)}),
    [](const testing::TestParamInfo<DecodeFailureCase>& info) { return std::string(info.param.name); });

TEST(SPS1UWFileNameMessage, ErrorSentences) {
    EXPECT_STREQ(SPS1UWFileNameMessageError::invalidMessageLength(13, 12).what(),
                 "An SPS-1UW sample-name message must contain 13 bytes, not 12.");
    EXPECT_STREQ(SPS1UWFileNameMessageError::invalidDataByte(9, 0xC1).what(),
                 "SPS-1UW sample-name byte 9 is not seven-bit clean: 0xC1.");
    EXPECT_STREQ(SPS1UWFileNameMessageError::invalidEnvelope().what(),
                 "The SysEx message is not an SPS-1UW sample-name message.");
    // textualForm names the fields, while what() gives a sentence.
    EXPECT_EQ(SPS1UWFileNameMessageError::invalidMessageLength(13, 12).textualForm(),
              "invalidMessageLength(expected: 13, actual: 12)");
}

TEST(Q7Core, PublishesItsVersion) {
    EXPECT_EQ(Q7Core::version, "1.0.2");
}

} // namespace
} // namespace q7
