#include "core/sds/SDSCodec.hpp"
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

class SDSDataPacketTest : public ::testing::Test {
protected:
    // Device 3, packet 9, forty 16-bit words -20 … 19.
    std::vector<std::int32_t> samples = [] {
        std::vector<std::int32_t> words(40);
        std::iota(words.begin(), words.end(), -20);
        return words;
    }();
    SDSDataPacket packet = SDSDataPacket::make(3, 9, samples, 16);
    Bytes bytes = packet.encode();

    Bytes withByte(std::size_t index, std::uint8_t value) const {
        Bytes changed = bytes;
        changed[index] = value;
        return changed;
    }
};

TEST_F(SDSDataPacketTest, EncodesTheWireLayout) {
    ASSERT_EQ(bytes.size(), SDSDataPacket::encodedByteCount);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 5), hex("F0 7E 03 02 09"));
    EXPECT_EQ(Bytes(bytes.begin() + 5, bytes.begin() + 125), SDSCodec::packSamples(samples, 16));
    EXPECT_EQ(bytes[125], SDSCodec::checksum(3, 9, packet.payload()));
    EXPECT_EQ(bytes[125], packet.checksum());
    EXPECT_EQ(bytes[126], 0xF7);
}

TEST_F(SDSDataPacketTest, RoundTripsAndYieldsItsSamples) {
    EXPECT_EQ(SDSDataPacket::decode(bytes), packet);
    EXPECT_EQ(SDSDataPacket::decode(bytes).decodedSamples(16), samples);
    EXPECT_EQ(packet.decodedSamples(16, 3), std::vector<std::int32_t>({-20, -19, -18}));
    // A short last packet: the zero words after the real ones decode as 0.
    const auto partial = SDSDataPacket::make(127, 127, std::vector<std::int32_t>{5, -5}, 8);
    EXPECT_EQ(SDSDataPacket::decode(partial.encode()), partial);
    const auto words = partial.decodedSamples(8);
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
    const std::uint8_t sum = bytes[125];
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
        EXPECT_EQ(sdsErrorOf([&] { SDSDataPacket::decode(c.message); }), c.expected) << c.name;
    }
}

} // namespace
} // namespace q7
