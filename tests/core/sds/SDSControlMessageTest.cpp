/*
 * Checks SDSControlMessage, the six-byte control message carrying a device ID, a kind and a packet
 * number, and the SDSControlKind values tied to sub-identifiers 7B to 7F. Encoding and decoding
 * are tested as a round trip, and decoding errors are tested in the order the checks fire.
 */
#include "core/sds/SDSControlMessage.hpp"

#include "core/sds/SDSTestSupport.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace q7 {
namespace {

using test::ByteList;
using test::hex;
using test::sdsErrorOf;

TEST(SDSControlMessage, KindsFollowTheirSubIdentifiers) {
    const std::vector<std::uint8_t> raw = {0x7B, 0x7C, 0x7D, 0x7E, 0x7F};
    ASSERT_EQ(SDSControlKinds::allCases.size(), raw.size());
    // allCases lists the kinds in raw order, so index i maps to 0x7B + i; fromRawValue gives an
    // empty optional for any byte outside that range.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(rawValue(SDSControlKinds::allCases[i]), raw[i]);
        EXPECT_EQ(SDSControlKinds::fromRawValue(raw[i]), SDSControlKinds::allCases[i]);
    }
    for (const std::uint8_t outside : ByteList{0x00, 0x01, 0x7A, 0x80, 0xFF}) {
        EXPECT_FALSE(SDSControlKinds::fromRawValue(outside).has_value()) << int{outside};
    }
    EXPECT_EQ(textualForm(SDSControlKind::negativeAcknowledgement), "negativeAcknowledgement");
}

TEST(SDSControlMessage, EncodesAndRoundTripsEveryKind) {
    // The layout is start byte F0, universal byte 7E, device, kind, packet number, and end byte
    // F7.
    EXPECT_EQ(SDSControlMessage(1, SDSControlKind::acknowledgement, 5).encode(), hex("F0 7E 01 7F 05 F7"));
    EXPECT_EQ(SDSControlMessage(0, SDSControlKind::endOfFile, 0).encode(), hex("F0 7E 00 7B 00 F7"));
    for (const SDSControlKind kind : SDSControlKinds::allCases) {
        // Device and packet numbers are taken at their 0 and 127 ends, plus a midpoint for
        // packets.
        for (const std::uint8_t device : ByteList{0, 127}) {
            for (const std::uint8_t packet : ByteList{0, 64, 127}) {
                const SDSControlMessage message(device, kind, packet);
                EXPECT_EQ(SDSControlMessage::decode(message.encode()), message) << message;
            }
        }
    }
}

TEST(SDSControlMessage, ChecksInOrder) {
    struct Case {
        const char* name;
        Bytes message;
        SDSError expected;
    };
    // Length is checked first, then the framing bytes, then the universal byte and the
    // sub-identifier, and only then the device and packet ranges.
    const std::vector<Case> cases = {
        {"short", hex("F0 7E 00 7F F7"), SDSError::invalidMessageLength(6, 5)},
        {"long", hex("F0 7E 00 7F 00 00 F7"), SDSError::invalidMessageLength(6, 7)},
        {"no start", hex("F1 7E 00 7F 00 F7"), SDSError::invalidFraming()},
        {"no end", hex("F0 7E 00 7F 00 F0"), SDSError::invalidFraming()},
        {"real-time universal", hex("F0 7F 00 7F 00 F7"), SDSError::invalidUniversalMessage()},
        // Not a control message at all: not a range error, even with bad bytes behind it.
        {"sub-identifier 7A", hex("F0 7E 80 7A 80 F7"), SDSError::invalidUniversalMessage()},
        {"data byte as sub-identifier", hex("F0 7E 00 02 00 F7"), SDSError::invalidUniversalMessage()},
        {"device byte", hex("F0 7E 80 7F 80 F7"), SDSError::valueOutOfRange("deviceID", 0x80, 127)},
        {"packet number", hex("F0 7E 00 7C FF F7"), SDSError::valueOutOfRange("packetNumber", 0xFF, 127)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sdsErrorOf([&] { SDSControlMessage::decode(c.message); }), c.expected) << c.name;
    }
    // The constructor checks the device before the packet number, so with both at 128 the device
    // error wins.
    EXPECT_EQ(sdsErrorOf([] { SDSControlMessage(128, SDSControlKind::wait, 128); }),
              SDSError::valueOutOfRange("deviceID", 128, 127));
    EXPECT_EQ(sdsErrorOf([] { SDSControlMessage(0, SDSControlKind::wait, 128); }),
              SDSError::valueOutOfRange("packetNumber", 128, 127));
}

} // namespace
} // namespace q7
