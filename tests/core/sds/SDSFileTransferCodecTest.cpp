/*
 * Tests SDSFileTransferCodec::transfers, which splits a SysEx file, given as messages or as raw
 * bytes, into SDS dump transfers. Each SDSFileTransfer keeps the decoded header and the preamble
 * messages around it. It also keeps the data packets, the completion messages after them and the
 * word count of each packet. A file that does not start with a dump yields nullopt. Otherwise any
 * fault throws SDSFileTransferError::malformed with the zero-based index of the offending message
 * and a reason, and file parse errors pass through unchanged.
 */
#include "core/sds/SDSError.hpp"
#include "core/sds/SDSFileTransferCodec.hpp"
#include "core/sds/SDSFileTransferError.hpp"
#include "core/sds/SDSSampleNameMessage.hpp"
#include "core/sysex/SysExParseError.hpp"

#include "core/sds/SDSTestSupport.hpp"
#include "core/sds/SDSTransferTestSupport.hpp"
#include "support/ExpectError.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace q7 {
namespace {

using test::acknowledgement;
using test::controlMessage;
using test::hex;
using test::joined;
using test::spsName;

// Builds an end-of-file control message. Its packet number must match the number of the dump's
// last packet, and the empty sample below is closed with 0.
Bytes endOfFile(std::uint8_t deviceID, std::uint8_t packetNumber) {
    return controlMessage(deviceID, SDSControlKind::endOfFile, packetNumber);
}

// Device 0, sample 5: 100 16-bit words in three packets of 40, 40 and 20.
class SDSFileTransferCodecTest : public ::testing::Test {
protected:
    // One classic header declares 100 words, and packets splits those words into packets of 40, 40
    // and 20. name is an SDS sample-name message for the same device and sample.
    SDSDumpHeaderMessage header = test::classicHeader(0, 5, 16, 100);
    std::vector<std::int32_t> words = test::sweep(100, 16);
    std::vector<Bytes> packets = test::packetMessages(0, words, 16);
    Bytes name = SDSSampleNameMessage(0, 5, "Kick").encode();

    // The header, then the packets.
    std::vector<Bytes> dump() const { return test::dumpMessages(header, words); }

    // Joins several message lists into one, keeping their order.
    static std::vector<Bytes> concat(std::initializer_list<std::vector<Bytes>> parts) {
        std::vector<Bytes> all;
        for (const auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }

    // Records a failure when the file is not taken as SDS, then returns an empty list so the
    // caller's comparison also fails rather than reading a missing value.
    static std::vector<SDSFileTransfer> split(const std::vector<Bytes>& messages) {
        const auto transfers = SDSFileTransferCodec::transfers(messages);
        EXPECT_TRUE(transfers.has_value());
        return transfers.value_or(std::vector<SDSFileTransfer>{});
    }
};

TEST_F(SDSFileTransferCodecTest, AFileThatDoesNotBeginWithADumpIsNoSDSFile) {
    const Bytes elektron = hex("F0 00 20 3C 02 00 52 01 F7");
    // None of these counts as SDS: an empty file, foreign SysEx, an identity request, a lone
    // packet or a lone SPS-1UW name. A name opens a file only when the dump header comes straight
    // after it, and a dump that follows other SysEx does not count either.
    const std::vector<std::vector<Bytes>> notSDS = {
        {},
        {elektron},
        {hex("F0 7E 00 06 01 F7")},
        {packets[0]},
        {spsName(5)},                    // a name with no header after it
        concat({{spsName(5), elektron}, dump()}), // nor one two messages later
        concat({{elektron}, dump()}),
    };
    for (const auto& messages : notSDS) {
        EXPECT_EQ(SDSFileTransferCodec::transfers(messages), std::nullopt) << messages.size() << " messages";
    }
    // The raw-byte overload gives nullopt for the same foreign message.
    EXPECT_EQ(SDSFileTransferCodec::transfers(elektron), std::nullopt);
}

TEST_F(SDSFileTransferCodecTest, SplitsADumpWithItsEndOfFile) {
    const auto messages = concat({dump(), {endOfFile(0, 2)}});
    // The header is the only preamble message and the end of file the only completion message. The
    // last field holds the words in each packet.
    const SDSFileTransfer expected{header, {header.encode()}, packets, {endOfFile(0, 2)}, {40, 40, 20}};
    EXPECT_EQ(split(messages), std::vector<SDSFileTransfer>{expected});
    EXPECT_EQ(expected.totalSampleWords(), 100);
    // 21 header bytes, three 127-byte packets and a 6-byte end of file make 408.
    EXPECT_EQ(expected.wireByteCount(), 21 + 3 * 127 + 6);

    // The same from the file's bytes, with separators between the messages.
    Bytes file = joined(messages);
    // Index 21 is just after the header, so CR LF falls between two messages and must not change
    // the result.
    file.insert(file.begin() + 21, {0x0D, 0x0A});
    EXPECT_EQ(SDSFileTransferCodec::transfers(file), std::vector<SDSFileTransfer>{expected});
}

TEST_F(SDSFileTransferCodecTest, TheEndOfFileIsOptionalAndAnEmptySampleHasNoPackets) {
    // Without an end of file the completion list is empty. A header declaring 0 words takes no
    // packets and may still be followed by an end of file numbered 0.
    EXPECT_EQ(split(dump()), (std::vector<SDSFileTransfer>{{header, {header.encode()}, packets, {}, {40, 40, 20}}}));

    const auto empty = test::classicHeader(0, 5, 16, 0);
    EXPECT_EQ(split({empty.encode()}), (std::vector<SDSFileTransfer>{{empty, {empty.encode()}, {}, {}, {}}}));
    EXPECT_EQ(split({empty.encode(), endOfFile(0, 0)}),
              (std::vector<SDSFileTransfer>{{empty, {empty.encode()}, {}, {endOfFile(0, 0)}, {}}}));
}

TEST_F(SDSFileTransferCodecTest, KeepsNamesInFileOrder) {
    // Each name goes where it stands. Before or right after the header it joins the preamble, and
    // after the last packet it joins the completion messages.
    const auto leading = concat({{spsName(5), header.encode(), name}, packets, {endOfFile(0, 2)}});
    EXPECT_EQ(split(leading), (std::vector<SDSFileTransfer>{{header,
                                                             {spsName(5), header.encode(), name},
                                                             packets,
                                                             {endOfFile(0, 2)},
                                                             {40, 40, 20}}}));

    const auto named = concat({{header.encode(), name, spsName(5)}, packets, {endOfFile(0, 2)}});
    EXPECT_EQ(split(named), (std::vector<SDSFileTransfer>{
                                {header, {header.encode(), name, spsName(5)}, packets, {endOfFile(0, 2)}, {40, 40, 20}}}));

    const auto trailing = concat({{header.encode(), name}, packets, {spsName(5), endOfFile(0, 2)}});
    EXPECT_EQ(split(trailing), (std::vector<SDSFileTransfer>{{header,
                                                              {header.encode(), name},
                                                              packets,
                                                              {spsName(5), endOfFile(0, 2)},
                                                              {40, 40, 20}}}));
}

TEST_F(SDSFileTransferCodecTest, AnSPS1UWNameBetweenDumpsGoesWithTheSampleItNames) {
    const auto second = test::classicHeader(0, 6, 16, 100);
    const auto secondDump = test::dumpMessages(second, words);

    // Another sample number: the name opens the second dump.
    const auto opens = split(concat({dump(), {spsName(6)}, secondDump}));
    // The first transfer is then left with nothing after its packets.
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_TRUE(opens[0].completionMessages.empty());
    EXPECT_EQ(opens[1].preambleMessages, (std::vector<Bytes>{spsName(6), second.encode()}));

    // The first dump's own sample number: the name closes the first dump.
    const auto closes = split(concat({dump(), {spsName(5)}, secondDump}));
    // Here the name lands in the first transfer's completion, and the second preamble holds only
    // its header.
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[0].completionMessages, std::vector<Bytes>{spsName(5)});
    EXPECT_EQ(closes[1].preambleMessages, std::vector<Bytes>{second.encode()});
}

TEST_F(SDSFileTransferCodecTest, PacketNumbersWrapAfter127) {
    // 129 packets of 60 8-bit words: the last one is number 0 again.
    const auto longHeader = test::classicHeader(0, 1, 8, 129 * 60);
    // 129 × 60 = 7,740 words. At 60 words per 8-bit packet the numbers run from 0 to 127 and then
    // 0 again, and the end of file repeats that 0.
    const auto longWords = test::sweep(129 * 60, 8);
    const auto messages = concat({test::dumpMessages(longHeader, longWords), {endOfFile(0, 0)}});
    const auto transfers = split(messages);
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].packetMessages.size(), 129u);
    // Byte 4 of a data packet is its packet number.
    EXPECT_EQ(transfers[0].packetMessages.back()[4], 0x00);
    EXPECT_EQ(transfers[0].totalSampleWords(), 129 * 60);
}

TEST_F(SDSFileTransferCodecTest, AHeaderThatDeclaresAHugeSampleFailsAtTheFirstMissingPacket) {
    // 127 channels of 2^35 - 1 words: some 1.5 * 10^11 packets declared, two present.
    const auto huge = test::extendedHeader(0, 0, 28, 0x7FFFFFFFFULL, 127);
    // Only 60 words go out, as two packets of 30 at 28 bits, so the error names index 3, one past
    // the last message.
    const auto hugeWords = test::sweep(60, 28);
    const auto messages = test::dumpMessages(huge, hugeWords); // header and two packets of 30
    EXPECT_THROWS_ERROR(SDSFileTransferCodec::transfers(messages),
                        SDSFileTransferError::malformed(3, "an SDS data packet was expected"));
}

TEST_F(SDSFileTransferCodecTest, ReportsTheFirstViolationWithItsIndexAndReason) {
    // Packet 2 carries words 80 to 99, so word 19 is its last real word. That word's bytes start
    // at 5 + 3 × 19, and the third one holds the low padding bits.
    Bytes badPadding = test::withByte(packets[2], 5 + 3 * 19 + 2, 0x61); // last valid word: 7F 7F 61
    // The checksum is recomputed over the changed payload, so the checksum check passes and the
    // padding check is the one that fires.
    badPadding[125] = SDSCodec::checksum(0, 2, ByteSpan(badPadding).subspan(5, 120));
    Bytes tooLongSPS = spsName(5);
    // One extra zero before the end byte makes the name 14 bytes long where 13 are expected.
    tooLongSPS.insert(tooLongSPS.end() - 1, 0x00);

    struct Case {
        const char* name;
        std::vector<Bytes> messages;
        std::int64_t index;
        std::string reason;
    };
    // Each case ends at the first message that breaks a rule. Faults the packet or name decoders
    // report reuse SDSError's textual form as the reason, while faults in the order of messages
    // get their own sentence.
    const std::vector<Case> cases = {
        {"leading name for a sample above 127", {spsName(72), test::classicHeader(0, 200, 16, 0).encode()}, 0,
         "the SPS-1UW name does not match the SDS sample number"},
        {"leading name for another sample", concat({{spsName(6)}, dump()}), 0,
         "the SPS-1UW name does not match the SDS sample number"},
        {"leading name that does not decode", concat({{tooLongSPS}, dump()}), 0,
         "invalidMessageLength(expected: 13, actual: 14)"},
        {"header that does not decode", {test::withByte(header.encode(), 6, 0x07)}, 0,
         "valueOutOfRange(field: \"significantBits\", value: 7, maximum: 28)"},
        {"too few packets", concat({{header.encode()}, {packets[0], packets[1]}}), 3,
         "an SDS data packet was expected"},
        {"something else where a packet belongs", concat({{header.encode(), packets[0], endOfFile(0, 0)}}), 2,
         "an SDS data packet was expected"},
        {"packet for another device",
         concat({{header.encode(), packets[0]}, {test::packetMessages(1, words, 16)[1]}}), 2,
         "inconsistentDeviceID(expected: 0, actual: 1)"},
        {"packets out of order", concat({{header.encode(), packets[0], packets[2]}}), 2,
         "unexpectedPacketNumber(expected: 1, actual: 2)"},
        {"padding set in a valid word", concat({{header.encode(), packets[0], packets[1], badPadding}}), 3,
         "nonZeroSamplePadding"},
        {"second SDS name", concat({{header.encode(), name, name}, packets}), 2,
         "the dump contains more than one SDS sample-name message"},
        {"SDS name for another device", concat({{header.encode(), SDSSampleNameMessage(1, 5, "K").encode()}, packets}),
         1, "inconsistentDeviceID(expected: 0, actual: 1)"},
        {"SDS name for another sample", concat({{header.encode(), SDSSampleNameMessage(0, 4, "K").encode()}, packets}),
         1, "inconsistentSampleNumber(expected: 5, actual: 4)"},
        {"second SPS-1UW name, counting the leading one", concat({{spsName(5), header.encode(), spsName(5)}, packets}),
         2, "the dump contains more than one SPS-1UW sample-name message"},
        {"SPS-1UW name after the header for another sample", concat({{header.encode(), spsName(4)}, packets}), 1,
         "the SPS-1UW name does not match the SDS sample number"},
        {"second end of file", concat({dump(), {endOfFile(0, 2), endOfFile(0, 2)}}), 5,
         "the dump contains more than one end-of-file message"},
        {"end of file for another device", concat({dump(), {endOfFile(3, 2)}}), 4,
         "inconsistentDeviceID(expected: 0, actual: 3)"},
        {"end of file with the wrong packet number", concat({dump(), {endOfFile(0, 1)}}), 4,
         "unexpectedPacketNumber(expected: 2, actual: 1)"},
        {"identity request after a dump", concat({dump(), {hex("F0 7E 00 06 01 F7")}}), 4,
         "a complete SDS dump was followed by unrelated SysEx"},
        {"name for another sample after a dump, with no header after it", concat({dump(), {spsName(9)}}), 4,
         "a complete SDS dump was followed by unrelated SysEx"},
        {"second name after a dump that has one", concat({{spsName(5)}, dump(), {spsName(5)}}), 5,
         "a complete SDS dump was followed by unrelated SysEx"},
        {"handshake message after a dump", concat({dump(), {acknowledgement(0, 2)}}), 4,
         "a complete SDS dump was followed by unrelated SysEx"},
    };
    for (const auto& c : cases) {
        EXPECT_THROWS_ERROR(SDSFileTransferCodec::transfers(c.messages), SDSFileTransferError::malformed(c.index, c.reason))
            << c.name;
    }

    // A bad checksum at index 3, with the sentence the user sees.
    const auto corrupted = concat({{header.encode(), packets[0], packets[1], test::withBadChecksum(packets[2])}});
    // Byte 125 is the packet's checksum. The corrupted copy holds sum ^ 1 there, so the error
    // lists the computed sum first and the received byte second.
    const std::uint8_t sum = packets[2][125];
    try {
        SDSFileTransferCodec::transfers(corrupted);
        ADD_FAILURE() << "no error";
    } catch (const SDSFileTransferError& error) {
        EXPECT_EQ(error, SDSFileTransferError::malformed(
                             3, SDSError::checksumMismatch(sum, static_cast<std::uint8_t>(sum ^ 1)).textualForm()));
        // what() turns the zero-based index 3 into message 4 and appends the reason.
        EXPECT_EQ(std::string(error.what()), "The SDS SysEx file is malformed at message 4: " +
                                                 SDSError::checksumMismatch(sum, static_cast<std::uint8_t>(sum ^ 1))
                                                     .textualForm());
    }
}

TEST_F(SDSFileTransferCodecTest, PassesTheFileParseErrorOn) {
    // A file that stops inside a message, or has no bytes at all, throws the SysEx parser's error
    // instead of returning nullopt.
    EXPECT_THROWS_ERROR(SDSFileTransferCodec::transfers(hex("F0 7E 00 01")), SysExParseError::unterminated());
    EXPECT_THROWS_ERROR(SDSFileTransferCodec::transfers(Bytes{}), SysExParseError::unterminated());
}

TEST(SDSFileTransferError, DescribesTheMessageCountingFromOne) {
    // textualForm() keeps the zero-based index and quotes the reason, while what() counts messages
    // from one.
    const auto error = SDSFileTransferError::malformed(0, "an SDS dump header was expected");
    EXPECT_STREQ(error.what(), "The SDS SysEx file is malformed at message 1: an SDS dump header was expected");
    EXPECT_EQ(error.textualForm(), "malformed(messageIndex: 0, reason: \"an SDS dump header was expected\")");
}

} // namespace
} // namespace q7
