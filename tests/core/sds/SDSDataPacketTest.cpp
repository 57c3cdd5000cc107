/*
 * Checks the SDS data packet codec against a packet written out by hand. make() packs signed
 * samples into a 120-byte seven-bit payload, and encode() frames that payload as a 127-byte
 * message. decode() must either return an equal packet or throw the SDSError for the first check
 * that fails. The error tests pass each case through sdsErrorOf, so every case records which check
 * wins when several could fire.
 */
#include "core/sds/SDSDataPacket.hpp"

#include "core/sds/SDSTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <vector>

namespace q7 {
namespace {

using test::hex;
using test::sdsErrorOf;

// gtest builds a fresh fixture for each test, so packet and bytes are rebuilt from samples every
// time and no test sees another test's changes.
class SDSDataPacketTest : public ::testing::Test {
protected:
    // Device 3, packet 9, forty 16-bit words -20 … 19.
    std::vector<std::int32_t> samples = [] {
        std::vector<std::int32_t> words(40);
        // Forty words fill the payload exactly: here a 16-bit word takes three bytes, and 40 × 3 =
        // 120, the payload size the initialiser demands.
        std::iota(words.begin(), words.end(), -20);
        return words;
    }();
    SDSDataPacket packet = SDSDataPacket::make(3, 9, samples, 16);
    Bytes bytes = packet.encode();

    // Written out from the packing rule, not by the codec: -20 in offset
    // binary is 0x7FEC, shifted left over five padding bits 0xFFD80, sent
    // seven bits at a time as 3F 7B 00.
    const Bytes payload = hex("3F 7B 00 3F 7B 20 3F 7B 40 3F 7B 60 3F 7C 00 3F 7C 20 3F 7C 40 3F 7C 60 "
                        "3F 7D 00 3F 7D 20 3F 7D 40 3F 7D 60 3F 7E 00 3F 7E 20 3F 7E 40 3F 7E 60 "
                        "3F 7F 00 3F 7F 20 3F 7F 40 3F 7F 60 40 00 00 40 00 20 40 00 40 40 00 60 "
                        "40 01 00 40 01 20 40 01 40 40 01 60 40 02 00 40 02 20 40 02 40 40 02 60 "
                        "40 03 00 40 03 20 40 03 40 40 03 60 40 04 00 40 04 20 40 04 40 40 04 60");
    // 7E XOR 03 XOR 02 XOR 09 XOR every payload byte, kept to seven bits.
    const std::uint8_t checksum = 0x76;

    // Returns a changed copy so that bytes stays intact. The index counts from the start of the
    // whole message, where the payload begins at 5, the checksum sits at 125 and the end byte at
    // 126.
    Bytes withByte(std::size_t index, std::uint8_t value) const {
        Bytes changed = bytes;
        changed[index] = value;
        return changed;
    }
};

TEST_F(SDSDataPacketTest, EncodesTheWireLayout) {
    Bytes expected = hex("F0 7E 03 02 09");
    expected.insert(expected.end(), payload.begin(), payload.end());
    expected.insert(expected.end(), {checksum, 0xF7});
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(bytes.size(), SDSDataPacket::encodedByteCount);
    EXPECT_EQ(packet.payload(), payload);
    EXPECT_EQ(packet.checksum(), checksum);
    // Decoding the hand-written bytes must give back the packet that make() built, so the expected
    // layout and the codec agree in both directions.
    EXPECT_EQ(SDSDataPacket::decode(expected), packet);
}

TEST_F(SDSDataPacketTest, RoundTripsAndYieldsItsSamples) {
    EXPECT_EQ(SDSDataPacket::decode(bytes), packet);
    EXPECT_EQ(SDSDataPacket::decode(bytes).decodedSamples(16), samples);
    // The second argument caps the count, so only the first three words come back.
    EXPECT_EQ(packet.decodedSamples(16, 3), std::vector<std::int32_t>({-20, -19, -18}));
    // A short last packet: the zero words after the real ones decode as 0.
    const auto partial = SDSDataPacket::make(127, 127, std::vector<std::int32_t>{5, -5}, 8);
    EXPECT_EQ(SDSDataPacket::decode(partial.encode()), partial);
    const auto words = partial.decodedSamples(8);
    // At 8 bits a word takes two bytes, and 120 / 2 = 60, so decodedSamples returns every word the
    // packet can hold, not just the two that were given.
    EXPECT_EQ(words.size(), 60u);
    EXPECT_EQ(words[0], 5);
    EXPECT_EQ(words[1], -5);
    EXPECT_EQ(words[59], 0);
}

TEST_F(SDSDataPacketTest, InitialiserChecksInOrder) {
    struct Case {
        const char* name;
        std::function<void()> build;
        SDSError expected;
    };
    Bytes highPayload(120, 0);
    highPayload[119] = 0xF7;
    // Each case also breaks checks that come later. The device case has packet 128 and a
    // three-byte payload with top bits set, the packet case has the same payload, and the size
    // case has 121 such bytes. The reported error therefore fixes the order: device, packet
    // number, payload length, payload bytes.
    const std::vector<Case> cases = {
        {"device", [] { SDSDataPacket(128, 128, Bytes(3, 0x80)); }, SDSError::valueOutOfRange("deviceID", 128, 127)},
        {"packet number", [] { SDSDataPacket(0, 128, Bytes(3, 0x80)); },
         SDSError::valueOutOfRange("packetNumber", 128, 127)},
        {"payload size", [] { SDSDataPacket(0, 0, Bytes(121, 0x80)); }, SDSError::invalidMessageLength(120, 121)},
        {"payload byte", [&] { SDSDataPacket(0, 0, highPayload); }, SDSError::invalidDataByte(119, 0xF7)},
        {"too many samples", [] { SDSDataPacket::make(0, 0, std::vector<std::int32_t>(41, 0), 16); },
         SDSError::tooManySamples(40, 41)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sdsErrorOf(c.build), c.expected) << c.name;
    }
}

TEST_F(SDSDataPacketTest, DecoderChecksInOrder) {
    // checksumMismatch lists the value computed from the message first and the received byte
    // second. Flipping bit 4 of payload byte 60 flips the same bit of the XOR, so the computed
    // value becomes sum ^ 0x10 while the received byte stays sum.
    const std::uint8_t sum = checksum;
    struct Case {
        const char* name;
        Bytes message;
        SDSError expected;
    };
    const std::vector<Case> cases = {
        {"short", Bytes(bytes.begin(), bytes.end() - 1), SDSError::invalidMessageLength(127, 126)},
        {"no end", withByte(126, 0x00), SDSError::invalidFraming()},
        {"header sub-identifier", withByte(3, 0x01), SDSError::invalidUniversalMessage()},
        {"device byte", withByte(2, 0x83), SDSError::valueOutOfRange("deviceID", 0x83, 127)},
        {"packet byte", withByte(4, 0x80), SDSError::valueOutOfRange("packetNumber", 0x80, 127)},
        {"payload byte, indexed in the payload", withByte(5, 0xC0), SDSError::invalidDataByte(0, 0xC0)},
        {"checksum off by one", withByte(125, static_cast<std::uint8_t>(sum ^ 1)),
         SDSError::checksumMismatch(sum, static_cast<std::uint8_t>(sum ^ 1))},
        // The received byte is compared as it is, so a set top bit never matches.
        {"checksum with its top bit set", withByte(125, static_cast<std::uint8_t>(sum | 0x80)),
         SDSError::checksumMismatch(sum, static_cast<std::uint8_t>(sum | 0x80))},
        {"payload changed", withByte(60, static_cast<std::uint8_t>(bytes[60] ^ 0x10)),
         SDSError::checksumMismatch(static_cast<std::uint8_t>(sum ^ 0x10), sum)},
    };
    for (const auto& c : cases) {
        // The short case drops the end byte and still gets a length error. Every other case alters
        // one byte, so its error shows which check covers that byte. The payload-byte error is
        // indexed from the payload's start, so message index 5 is reported as 5 − 5 = 0.
        EXPECT_EQ(sdsErrorOf([&] { SDSDataPacket::decode(c.message); }), c.expected) << c.name;
    }
}

} // namespace
} // namespace q7
