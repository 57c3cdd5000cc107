/*
 * Tests MDSFrame, a SysEx frame around a seven-bit packed body: its encoded byte layout, a round
 * trip for every allowed body length, the range checks on each field, recognition of the message
 * header, and decoding's failures with their messages. rawFrame wraps a hand-packed body with a
 * correct checksum and length so that packing rules can fail on their own, and decodeFailure turns
 * a decode attempt into a string. The parameterised cases name the first broken rule each message
 * hits.
 */
#include "core/mds/MDSFrame.hpp"
#include "core/base/TextualForm.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace q7 {
namespace {

// A frame around an already packed body, with a correct checksum and length,
// so that the packing rules can be tested on their own.
Bytes rawFrame(const Bytes& packed, std::uint8_t device = 0) {
    // Fourteen header bytes: device at 5, version at 7, command at 8, transaction at 9 and 10,
    // slot at 11, sequence at 12 and flags at 13; the packed body follows.
    Bytes frame = {0xF0, 0x00, 0x20, 0x3C, 0x02, device, 0x74, 0x01, 0x02, 0x00, 0x05, 0x01, 0x00, 0x00};
    frame.reserve(frame.size() + packed.size() + 5);
    frame.insert(frame.end(), packed.begin(), packed.end());
    unsigned sum = 0;
    // The sum starts at the transaction and leaves the command at index 8 out, which the last test
    // relies on.
    for (std::size_t i = 9; i < frame.size(); ++i) {
        sum += frame[i];
    }
    sum %= 16384;
    // The length counts every byte after the first ten, trailer included: an empty body gives 14 +
    // 5 - 10 = 9.
    const auto length = static_cast<unsigned>(frame.size() + 5 - 10);
    frame.insert(frame.end(), {static_cast<std::uint8_t>(sum >> 7), static_cast<std::uint8_t>(sum & 0x7F),
                               static_cast<std::uint8_t>(length >> 7), static_cast<std::uint8_t>(length & 0x7F), 0xF7});
    return frame;
}

std::string decodeFailure(const Bytes& message) {
    try {
        const MDSFrame frame(message);
        // Returning the decoded form on success makes a test that expected a failure print what
        // came out.
        return "decoded " + frame.textualForm();
    } catch (const MDSError& error) {
        // Every decode failure here must be of the invalid kind.
        EXPECT_EQ(error.kind(), MDSError::Kind::invalid);
        return error.message();
    }
}

Bytes bodyOfLength(std::size_t length) {
    Bytes body(length);
    for (std::size_t i = 0; i < length; ++i) {
        body[i] = static_cast<std::uint8_t>(i * 73 + 0x81); // every other byte has its top bit set
    }
    return body;
}

TEST(MDSFrame, EncodesTheWireLayout) {
    const MDSFrame frame = MDSFrame::encode(0x7F, 0x1234, 2, 5, Bytes{0x80, 0x01}, 0);
    // 0x1234 splits into the seven-bit halves 0x24 and 0x34, the body 0x80, 0x01 packs to 0x40,
    // 0x00, 0x01, the sum from index 9 is 160 = 0x01 0x20, and 22 - 10 = 12 gives the length 0x00
    // 0x0C.
    EXPECT_EQ(frame.bytes(), (Bytes{0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x74, 0x01, 0x7F, 0x24, 0x34, 0x02, 0x05, 0x00,
                                    0x40, 0x00, 0x01, 0x01, 0x20, 0x00, 0x0C, 0xF7}));
    EXPECT_EQ(frame.command(), 0x7F);
    EXPECT_EQ(frame.transaction(), 0x1234);
    EXPECT_EQ(frame.slot(), 2);
    EXPECT_EQ(frame.sequence(), 5);
    EXPECT_EQ(frame.body(), (Bytes{0x80, 0x01}));
}

TEST(MDSFrame, EveryEncodedFrameDecodesBack) {
    for (std::size_t length = 0; length <= MDSFrame::maximumBodyByteCount; ++length) {
        const Bytes body = bodyOfLength(length);
        // Transaction 16,383, sequence 0x7F and device 0x7F are each field's largest value.
        const MDSFrame frame = MDSFrame::encode(MDSCommand::dataPacket, 16'383, 15, 0x7F, body, 0x7F);
        // Whole groups of seven take eight bytes, and a remaining r bytes take r + 1: a length of
        // 8 packs to 8 + 2 = 10.
        const std::size_t packedLength = length / 7 * 8 + (length % 7 == 0 ? 0 : length % 7 + 1);
        // 19 is the fourteen header bytes plus five trailing bytes.
        ASSERT_EQ(frame.bytes().size(), 19 + packedLength) << length;
        const MDSFrame decoded(frame.bytes());
        ASSERT_EQ(decoded, frame) << length;
        ASSERT_EQ(decoded.body(), body) << length;
        EXPECT_EQ(decoded.device(), 0x7F);
        EXPECT_EQ(decoded.transaction(), 16'383);
    }
    EXPECT_EQ(MDSFrame::encode(2, 0, 0, 0, bodyOfLength(7), 0).bytes().size(), 19U + 8U);
    EXPECT_EQ(MDSFrame::encode(2, 0, 0, 0, bodyOfLength(8), 0).bytes().size(), 19U + 10U);
    // 420 bytes are 60 full groups, giving 19 + 480 = 499, the longest frame; 421 bytes are
    // refused below.
    EXPECT_EQ(MDSFrame::encode(2, 0, 0, 0, bodyOfLength(420), 0).bytes().size(), 499U);
    EXPECT_EQ(MDSFrame::encode(2, 0, 0, 0, {}, 0).bytes().size(), 19U);
}

TEST(MDSFrame, RefusesFieldsOutsideTheirRange) {
    const Bytes body = bodyOfLength(3);
    // Each encoding puts exactly one field past its range: transaction 16,384, command, slot,
    // sequence or device 0x80, or a 421-byte body.
    const std::function<void()> encodings[] = {
        [&] { MDSFrame::encode(2, 16'384, 0, 0, body, 0); },
        [&] { MDSFrame::encode(0x80, 0, 0, 0, body, 0); },
        [&] { MDSFrame::encode(2, 0, 0x80, 0, body, 0); },
        [&] { MDSFrame::encode(2, 0, 0, 0x80, body, 0); },
        [&] { MDSFrame::encode(2, 0, 0, 0, body, 0x80); },
        [&] { MDSFrame::encode(2, 0, 0, 0, bodyOfLength(421), 0); },
    };
    for (std::size_t i = 0; i < std::size(encodings); ++i) {
        try {
            encodings[i]();
            // Reached only if the encoding did not throw.
            ADD_FAILURE() << "encoding " << i << " succeeded";
        } catch (const MDSError& error) {
            EXPECT_EQ(error, MDSError::invalid("transport field outside its range")) << i;
        }
    }
}

TEST(MDSFrame, RecognisesMachinedrumMDSMessagesOnAnyDevice) {
    // Only the first seven bytes are needed, and the device byte is not checked, even when it is
    // 0x90; a shorter message, another byte at index 4 or another byte at index 6 is not
    // recognised.
    EXPECT_TRUE(MDSFrame::recognizes(Bytes{0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x74}));
    EXPECT_TRUE(MDSFrame::recognizes(Bytes{0xF0, 0x00, 0x20, 0x3C, 0x02, 0x90, 0x74, 0xF7}));
    EXPECT_FALSE(MDSFrame::recognizes(Bytes{0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00}));
    EXPECT_FALSE(MDSFrame::recognizes(Bytes{0xF0, 0x00, 0x20, 0x3C, 0x03, 0x00, 0x74, 0xF7}));
    EXPECT_FALSE(MDSFrame::recognizes(Bytes{0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x73, 0xF7}));
}

struct DecodeFailureCase {
    const char* name;
    std::function<Bytes()> message;
    const char* expected;
};

class MDSFrameDecode : public ::testing::TestWithParam<DecodeFailureCase> {};

TEST_P(MDSFrameDecode, FailsWithTheFirstBrokenRule) {
    EXPECT_EQ(decodeFailure(GetParam().message()), GetParam().expected);
}

// A 20-byte body packs to 8 + 8 + 7 = 23 bytes, giving a 42-byte frame whose packed data starts at
// index 14.
Bytes valid() { return MDSFrame::encode(MDSCommand::dataPacket, 0x0ABC, 4, 9, bodyOfLength(20), 0).bytes(); }

Bytes with(Bytes bytes, std::size_t index, std::uint8_t value) {
    // at throws on an index past the end.
    bytes.at(index) = value;
    return bytes;
}

constexpr const char* header = "unsupported header, version, flags or frame length";
constexpr const char* checksum = "frame checksum or length does not match";

// Eighteen bytes are one short of the smallest frame and 500 are one past the largest. A device of
// 0x90 is recognised but refused by decode. The slot counts in the checksum, and size - 4 and size
// - 2 are the low bytes of the checksum and the length. Nine packed bytes leave a group header
// with no data, and a short group of two uses only header bits 6 and 5, so bit 0 in 0x01 and bit 4
// in 0x50 are nonzero padding.
INSTANTIATE_TEST_SUITE_P(
    Frames, MDSFrameDecode,
    ::testing::Values(
        DecodeFailureCase{"eighteenBytes", [] { Bytes f = rawFrame({}); f.erase(f.begin() + 13); return f; }, header},
        DecodeFailureCase{"fiveHundredBytes", [] { return rawFrame(Bytes(481, 0)); }, header},
        DecodeFailureCase{"notRecognised", [] { return with(valid(), 6, 0x73); }, header},
        DecodeFailureCase{"deviceAbove7Bits", [] { return rawFrame({}, 0x90); }, header},
        DecodeFailureCase{"version2", [] { return with(valid(), 7, 0x02); }, header},
        DecodeFailureCase{"flagsSet", [] { return with(valid(), 13, 0x01); }, header},
        DecodeFailureCase{"noEnd", [] { Bytes f = valid(); f.back() = 0x7F; return f; }, header},
        DecodeFailureCase{"dataByteAbove7Bits", [] { return with(valid(), 20, 0x81); }, header},
        DecodeFailureCase{"bodyChanged", [] { Bytes f = valid(); f[20] ^= 0x01; return f; }, checksum},
        DecodeFailureCase{"slotChanged", [] { return with(valid(), 11, 5); }, checksum},
        DecodeFailureCase{"checksumChanged", [] { Bytes f = valid(); f[f.size() - 4] ^= 0x01; return f; }, checksum},
        DecodeFailureCase{"lengthChanged", [] { Bytes f = valid(); f[f.size() - 2] ^= 0x01; return f; }, checksum},
        DecodeFailureCase{"groupOfOnlyAHeader", [] { return rawFrame({0, 1, 2, 3, 4, 5, 6, 7, 0}); },
                          "incomplete packing group"},
        DecodeFailureCase{"shortGroupPadding", [] { return rawFrame({0x01, 0x11, 0x22}); }, "nonzero packing padding"},
        DecodeFailureCase{"lastShortGroupPadding",
                          [] { return rawFrame({0x7F, 1, 2, 3, 4, 5, 6, 7, 0x40 | 0x10, 0x11, 0x22}); },
                          "nonzero packing padding"}),
    [](const ::testing::TestParamInfo<DecodeFailureCase>& info) { return std::string(info.param.name); });

TEST(MDSFrame, DecodesPackingEdges) {
    // A full group checks nothing in its header byte; a short group may use its own top bits.
    EXPECT_EQ(MDSFrame(rawFrame({0x7F, 0, 1, 2, 3, 4, 5, 6})).body(), (Bytes{0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86}));
    // 0x60 sets bits 6 and 5, the two a two-byte group uses, so 0x11 and 0x22 become 0x91 and
    // 0xA2.
    EXPECT_EQ(MDSFrame(rawFrame({0x60, 0x11, 0x22})).body(), (Bytes{0x91, 0xA2}));
    EXPECT_EQ(MDSFrame(rawFrame({})).body(), Bytes{});
}

TEST(MDSFrame, LeavesTheCommandOutOfTheChecksum) {
    // Index 8 is the command; the frame still decodes because the checksum starts at index 9.
    const MDSFrame changed(with(valid(), 8, MDSCommand::endOfDump));
    EXPECT_EQ(changed.command(), MDSCommand::endOfDump);
    EXPECT_EQ(changed.body(), bodyOfLength(20));
}

} // namespace
} // namespace q7
