/*
 * Tests the sample-name message and the sample-name request: exact encodings, round trips through
 * decode, and the order in which validation runs. In the error tables each case breaks several
 * fields at once, so the one SDSError that sdsErrorOf catches from the call shows which check
 * comes first; expectErrors labels a mismatch with the case's name.
 */
#include "core/sds/SDSSampleNameMessage.hpp"
#include "core/sds/SDSSampleNameRequest.hpp"

#include "core/sds/SDSTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace q7 {
namespace {

using test::hex;
using test::sdsErrorOf;

// Device 0, sample 200 sent high group first as 01 48 (1 × 128 + 72), then a tag length of 2 with
// its 2 tag bytes, and a name length of 4 with KICK.
const Bytes kickMessage = hex("F0 7E 00 05 03 01 48 02 65 6E 04 4B 49 43 4B F7");

struct ErrorCase {
    const char* name;
    std::function<void()> call;
    SDSError expected;
};

void expectErrors(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(sdsErrorOf(c.call), c.expected) << c.name;
    }
}

TEST(SDSSampleNameMessage, EncodesSampleNumberHighGroupFirstWithTagAndName) {
    const SDSSampleNameMessage message(0, 200, hex("65 6E"), hex("4B 49 43 4B"));
    EXPECT_EQ(message.encode(), kickMessage);
    EXPECT_EQ(SDSSampleNameMessage::decode(kickMessage), message);
    EXPECT_EQ(message.asciiName(), "KICK");
}

TEST(SDSSampleNameMessage, RoundTrips) {
    // Covers an empty tag and name, both fields at their 127-byte maximum with extreme device and
    // sample numbers, and the text constructor.
    const std::vector<SDSSampleNameMessage> messages = {
        SDSSampleNameMessage(0, 0, Bytes{}, Bytes{}),
        SDSSampleNameMessage(127, 16383, Bytes(127, 0x7F), Bytes(127, 0x00)),
        SDSSampleNameMessage(3, 1, Bytes{}, hex("00 7F 20")),
        SDSSampleNameMessage(9, 4000, "Snare 02"),
    };
    for (const auto& message : messages) {
        const Bytes bytes = message.encode();
        // Ten fixed bytes plus tag and name: the kick message is 10 + 2 + 4 = 16 bytes.
        EXPECT_EQ(bytes.size(), 10 + message.languageTag().size() + message.nameBytes().size());
        EXPECT_EQ(SDSSampleNameMessage::decode(bytes), message) << message;
    }
}

// Constructor checks run device, sample number, tag length, name length, tag bytes, name bytes;
// each case also breaks what is checked after it. A bad data byte is indexed within its own tag or
// name, so C3 is at index 2 of the name. The text constructor rejects non-ASCII before looking at
// the device.
TEST(SDSSampleNameMessage, InitialisersCheckInOrder) {
    expectErrors({
        {"device first", [] { SDSSampleNameMessage(128, 16384, Bytes(200, 0x80), Bytes{}); },
         SDSError::valueOutOfRange("deviceID", 128, 127)},
        {"sample number", [] { SDSSampleNameMessage(0, 16384, Bytes(200, 0x80), Bytes{}); },
         SDSError::valueOutOfRange("sampleNumber", 16384, 16383)},
        {"tag length", [] { SDSSampleNameMessage(0, 0, Bytes(128, 0x80), Bytes(200, 0)); },
         SDSError::valueOutOfRange("languageTagLength", 128, 127)},
        {"name length", [] { SDSSampleNameMessage(0, 0, Bytes{0x80}, Bytes(128, 0)); },
         SDSError::valueOutOfRange("nameLength", 128, 127)},
        {"tag byte, indexed in the tag", [] { SDSSampleNameMessage(0, 0, hex("41 80"), hex("90")); },
         SDSError::invalidDataByte(1, 0x80)},
        {"name byte, indexed in the name", [] { SDSSampleNameMessage(0, 0, hex("41"), hex("41 42 C3")); },
         SDSError::invalidDataByte(2, 0xC3)},
        {"text outside ASCII before the device", [] { SDSSampleNameMessage(200, 0, "caf\xC3\xA9"); },
         SDSError::nonASCIIName()},
        {"text device", [] { SDSSampleNameMessage(200, 0, "KICK"); },
         SDSError::valueOutOfRange("deviceID", 200, 127)},
        {"text too long", [] { SDSSampleNameMessage(0, 0, std::string(128, 'A')); },
         SDSError::valueOutOfRange("nameLength", 128, 127)},
    });
}

// The decoder checks length, framing, identifiers and the high bit of every data byte, then the
// declared lengths; invalidMessageLength gives the length the declared fields need, then the
// length received.
TEST(SDSSampleNameMessage, DecoderChecksInOrder) {
    Bytes longer = kickMessage;
    // Kick with an extra byte before F7: 17 bytes where the tag and name lengths declare 16.
    longer.insert(longer.end() - 1, 0x20);
    // A tag length of 5 needs 10 + 5 = 15 bytes but only 10 came. With a tag length of 1 the
    // name-length field would fall on F7, so 11 bytes are needed.
    expectErrors({
        {"shorter than 10", [] { SDSSampleNameMessage::decode(hex("F0 7E 00 05 03 00 00 00 F7")); },
         SDSError::invalidMessageLength(10, 9)},
        {"no end", [] { SDSSampleNameMessage::decode(hex("F0 7E 00 05 03 00 00 00 00 00")); },
         SDSError::invalidFraming()},
        {"name request identifiers", [] { SDSSampleNameMessage::decode(hex("F0 7E 00 05 04 00 00 00 00 F7")); },
         SDSError::invalidUniversalMessage()},
        {"high byte before lengths", [] { SDSSampleNameMessage::decode(hex("F0 7E 00 05 03 00 00 85 00 F7")); },
         SDSError::invalidDataByte(7, 0x85)},
        {"high name byte", [] { SDSSampleNameMessage::decode(hex("F0 7E 00 05 03 00 00 00 01 C9 F7")); },
         SDSError::invalidDataByte(9, 0xC9)},
        {"tag length past the end", [] { SDSSampleNameMessage::decode(hex("F0 7E 00 05 03 00 00 05 00 F7")); },
         SDSError::invalidMessageLength(15, 10)},
        {"name length would be the end byte", [] { SDSSampleNameMessage::decode(hex("F0 7E 00 05 03 00 00 01 00 F7")); },
         SDSError::invalidMessageLength(11, 10)},
        {"one byte longer than declared", [&] { SDSSampleNameMessage::decode(longer); },
         SDSError::invalidMessageLength(16, 17)},
        {"name shorter than declared", [] { SDSSampleNameMessage::decode(hex("F0 7E 00 05 03 00 00 00 03 41 F7")); },
         SDSError::invalidMessageLength(13, 11)},
    });
}

TEST(SDSSampleNameRequest, EncodesSampleNumberHighGroupFirstAndRoundTrips) {
    // 200 encodes as 01 48; 16383, the largest sample number, as 7F 7F.
    EXPECT_EQ(SDSSampleNameRequest(0, 200).encode(), hex("F0 7E 00 05 04 01 48 F7"));
    EXPECT_EQ(SDSSampleNameRequest(127, 16383).encode(), hex("F0 7E 7F 05 04 7F 7F F7"));
    for (const auto& request : {SDSSampleNameRequest(0, 0), SDSSampleNameRequest(5, 200), SDSSampleNameRequest(127, 16383)}) {
        EXPECT_EQ(SDSSampleNameRequest::decode(request.encode()), request) << request;
    }
}

// Decoded fields report the value as read: a device byte of 0x80 is device 128, a high sample byte
// of 0x80 is 128 × 128 = 16384, and the low byte is added whole, so 7F FF gives 127 × 128 + 255 =
// 16511.
TEST(SDSSampleNameRequest, ChecksInOrder) {
    expectErrors({
        {"device", [] { SDSSampleNameRequest(128, 16384); }, SDSError::valueOutOfRange("deviceID", 128, 127)},
        {"sample number", [] { SDSSampleNameRequest(0, 16384); },
         SDSError::valueOutOfRange("sampleNumber", 16384, 16383)},
        {"length", [] { SDSSampleNameRequest::decode(hex("F0 7E 00 05 04 00 F7")); },
         SDSError::invalidMessageLength(8, 7)},
        {"framing", [] { SDSSampleNameRequest::decode(hex("F0 7E 00 05 04 00 00 00")); }, SDSError::invalidFraming()},
        {"identifiers", [] { SDSSampleNameRequest::decode(hex("F0 7E 00 05 03 00 00 F7")); },
         SDSError::invalidUniversalMessage()},
        {"device byte before sample number", [] { SDSSampleNameRequest::decode(hex("F0 7E 80 05 04 80 00 F7")); },
         SDSError::valueOutOfRange("deviceID", 0x80, 127)},
        {"high sample-number byte", [] { SDSSampleNameRequest::decode(hex("F0 7E 00 05 04 80 00 F7")); },
         SDSError::valueOutOfRange("sampleNumber", 16384, 16383)},
        // A low byte of 0x80 or more would carry into the high group and re-encode differently.
        {"low sample-number byte", [] { SDSSampleNameRequest::decode(hex("F0 7E 00 05 04 7F FF F7")); },
         SDSError::valueOutOfRange("sampleNumber", 16511, 16383)},
        {"low byte alone", [] { SDSSampleNameRequest::decode(hex("F0 7E 00 05 04 00 80 F7")); },
         SDSError::valueOutOfRange("sampleNumber", 128, 16383)},
    });
}

} // namespace
} // namespace q7
