/*
 * Checks that SysEx7UMPCodec splits a framed F0…F7 message into 64-bit UMP packets of up to six
 * payload bytes, that it hands them out in batches and that it refuses bad input before calling
 * its body. It also checks that SysEx7UMPDecoder reassembles packets per group, enforces a size
 * limit and reports each broken sequence as a malformed event. In the first word of each packet,
 * the top nibble is the type 3, then come the group, the status (0 complete, 1 start, 2 continue,
 * 3 end) and the byte count, followed by the data bytes. A seeded round trip with two groups
 * interleaved ties the encoder and decoder together.
 */
#include "midi/transport/MIDITransportError.hpp"
#include "midi/transport/SysEx7UMPCodec.hpp"
#include "midi/transport/SysEx7UMPDecoder.hpp"

#include "core/base/TextualForm.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace q7 {
namespace {

using Packets = std::vector<SysEx7UMPPacket>;
using Event = SysEx7UMPDecoder::Event;

// Payload bytes count up from first and are masked to 7 bits. For example, count 3 with first 1
// gives F0 01 02 03 F7.
Bytes messageWithPayload(std::size_t count, std::uint8_t first = 1) {
    Bytes message{0xF0};
    for (std::size_t i = 0; i < count; ++i) {
        message.push_back(static_cast<std::uint8_t>((first + i) & 0x7F));
    }
    message.push_back(0xF7);
    return message;
}

TEST(SysEx7UMPCodec, EncodesPayloadInSixByteChunks) {
    struct Case {
        const char* name;
        Bytes message;
        std::uint8_t group;
        Packets packets;
    };
    // For example, 0x30160102 is type 3, group 0, start, 6 bytes, 01 02, and the second word
    // carries 03 04 05 06. An end packet pads unused bytes with zeros.
    const Case cases[] = {
        {"empty payload", {0xF0, 0xF7}, 0, {{0x30000000, 0x00000000}}},
        {"empty payload in group 5", {0xF0, 0xF7}, 5, {{0x35000000, 0x00000000}}},
        {"six bytes, one packet", messageWithPayload(6), 0, {{0x30060102, 0x03040506}}},
        {"seven bytes, start and end", messageWithPayload(7), 0, {{0x30160102, 0x03040506}, {0x30310700, 0x00000000}}},
        {"thirteen bytes in group 15", messageWithPayload(13), 15,
         {{0x3F160102, 0x03040506}, {0x3F260708, 0x090A0B0C}, {0x3F310D00, 0x00000000}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SysEx7UMPCodec::encode(c.message, c.group), c.packets) << c.name;
    }
}

TEST(SysEx7UMPCodec, HandsOutBatchesOfTheGivenSize) {
    // Records the size of each span the body receives.
    const auto batchSizes = [](std::size_t payload, std::int64_t perBatch) {
        std::vector<std::size_t> sizes;
        SysEx7UMPCodec::forEachEncodedBatch(messageWithPayload(payload), 0, perBatch,
                                            [&](std::span<const SysEx7UMPPacket> batch) { sizes.push_back(batch.size()); });
        return sizes;
    };
    // 24 bytes make 4 packets and 25 make 5. An empty payload is still one packet, and 198 bytes
    // make 33 packets, handed out as 32 and 1.
    EXPECT_EQ(batchSizes(24, 2), (std::vector<std::size_t>{2, 2}));    // 4 packets
    EXPECT_EQ(batchSizes(25, 2), (std::vector<std::size_t>{2, 2, 1})); // 5 packets
    EXPECT_EQ(batchSizes(0, 2), (std::vector<std::size_t>{1}));
    EXPECT_EQ(batchSizes(6 * 33, 32), (std::vector<std::size_t>{32, 1}));
}

TEST(SysEx7UMPCodec, RefusesBeforeAnyBatchInTheOrderOfItsChecks) {
    struct Case {
        Bytes message;
        std::uint8_t group;
        std::int64_t perBatch;
        const char* reason;
    };
    // The group is checked before the batch size, both are checked before the framing, and the
    // framing is checked before the payload. The first case breaks all three rules and the group
    // error wins. The last case has an F7 inside the payload after the first six-byte chunk, yet
    // it is still refused before any batch.
    const Case cases[] = {
        {{0x01}, 16, 0, "UMP group must be 0 through 15"},
        {{0x01}, 15, 0, "UMP batch size must be positive"},
        {{}, 0, 1, "missing F0/F7 framing"},
        {{0xF0}, 0, 1, "missing F0/F7 framing"},
        {{0xF7, 0xF0}, 0, 1, "missing F0/F7 framing"},
        {{0xF0, 0x01, 0x02}, 0, 1, "missing F0/F7 framing"},
        {{0xF0, 0x80, 0xF7}, 0, 1, "payload contains a status byte"},
        {{0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF7, 0xF7}, 0, 1, "payload contains a status byte"},
    };
    for (const Case& c : cases) {
        int batches = 0;
        try {
            SysEx7UMPCodec::forEachEncodedBatch(c.message, c.group, c.perBatch,
                                                [&](std::span<const SysEx7UMPPacket>) { ++batches; });
            ADD_FAILURE() << "accepted: " << c.reason;
        } catch (const MIDITransportError& error) {
            EXPECT_EQ(error, MIDITransportError::invalidSysEx(c.reason));
        }
        EXPECT_EQ(batches, 0) << c.reason;
    }
}

// 30 bytes make 5 packets at one per batch. The body's exception on the second call leaves
// encoding, so no third batch follows.
TEST(SysEx7UMPCodec, AFailingBodyEndsTheEncoding) {
    int batches = 0;
    EXPECT_THROW(SysEx7UMPCodec::forEachEncodedBatch(messageWithPayload(30), 0, 1,
                                                     [&](std::span<const SysEx7UMPPacket>) {
                                                         if (++batches == 2) {
                                                             throw std::runtime_error("send failed");
                                                         }
                                                     }),
                 std::runtime_error);
    EXPECT_EQ(batches, 2);
}

// A decoder fed a script of packets gives these events in this order.
TEST(SysEx7UMPDecoder, ReassemblesPerGroupAndReportsEveryBrokenSequence) {
    struct Step {
        std::vector<std::uint32_t> words;
        std::vector<Event> events;
    };
    struct Script {
        const char* name;
        // The limit counts the framed length. A complete packet of six is 8 bytes and passes limit
        // 8; a start of six plus one more byte is 9 and fails. A limit of 1 acts as 2, so only the
        // empty message passes.
        std::int64_t limit;
        std::vector<Step> steps;
    };
    const Bytes seven = messageWithPayload(7);
    const Script scripts[] = {
        {"start and end", 1024,
         {{{0x30160102, 0x03040506}, {}}, {{0x30310700, 0}, {Event::message(seven)}}}},
        {"continue without start keeps nothing", 1024,
         {{{0x30210100, 0}, {Event::malformed("continue packet arrived without a start in group 0")}},
          {{0x30310100, 0}, {Event::malformed("end packet arrived without a start in group 0")}}}},
        {"complete interrupts a start", 1024,
         {{{0x30160102, 0x03040506}, {}},
          {{0x30020A0B, 0},
           {Event::malformed("complete packet interrupted an active message in group 0"),
            Event::message({0xF0, 0x0A, 0x0B, 0xF7})}}}},
        {"start interrupts a start", 1024,
         {{{0x32160102, 0x03040506}, {}},
          {{0x32110900, 0}, {Event::malformed("start packet interrupted an active message in group 2")}},
          {{0x32310A00, 0}, {Event::message({0xF0, 0x09, 0x0A, 0xF7})}}}},
        {"groups interleave", 1024,
         {{{0x31110100, 0}, {}},
          {{0x32110200, 0}, {}},
          {{0x31310300, 0}, {Event::message({0xF0, 0x01, 0x03, 0xF7})}},
          {{0x32310400, 0}, {Event::message({0xF0, 0x02, 0x04, 0xF7})}}}},
        {"limit admits a complete packet of six", 8, {{{0x30060102, 0x03040506}, {Event::message(messageWithPayload(6))}}}},
        {"limit refuses a start of six and a continue of one", 8,
         {{{0x30160102, 0x03040506}, {}},
          {{0x30210700, 0}, {Event::malformed("message exceeds configured limit")}},
          {{0x30310100, 0}, {Event::malformed("end packet arrived without a start in group 0")}}}},
        {"limit refuses at the end", 8,
         {{{0x30150102, 0x03040500}, {}}, {{0x30320708, 0}, {Event::malformed("message exceeds configured limit")}}}},
        {"limit below 3 becomes 2", 1,
         {{{0x30000000, 0}, {Event::message({0xF0, 0xF7})}},
          {{0x30010100, 0}, {Event::malformed("message exceeds configured limit")}},
          {{0x30110100, 0}, {Event::malformed("message exceeds configured limit")}}}},
        {"bad status, count or data drop the group's message", 1024,
         {{{0x30110100, 0}, {}},
          {{0x30410100, 0}, {Event::malformed("invalid SysEx7 status or byte count")}},
          {{0x30310100, 0}, {Event::malformed("end packet arrived without a start in group 0")}},
          {{0x30110100, 0}, {}},
          {{0x30370100, 0}, {Event::malformed("invalid SysEx7 status or byte count")}},
          {{0x30110100, 0}, {}},
          {{0x30328000, 0}, {Event::malformed("SysEx7 UMP payload contains a status byte")}},
          {{0x30310100, 0}, {Event::malformed("end packet arrived without a start in group 0")}}}},
        {"a byte beyond the valid count may be anything", 1024,
         {{{0x300101FF, 0xFFFFFFFF}, {Event::message({0xF0, 0x01, 0xF7})}}}},
        {"not a SysEx7 packet changes nothing", 1024,
         {{{0x30110100, 0}, {}},
          {{0x20110100, 0}, {Event::malformed("not a 64-bit SysEx7 UMP message")}},
          {{0x30110100}, {Event::malformed("not a 64-bit SysEx7 UMP message")}},
          {{0x30110100, 0, 0}, {Event::malformed("not a 64-bit SysEx7 UMP message")}},
          {{0x30310200, 0}, {Event::message({0xF0, 0x01, 0x02, 0xF7})}}}},
    };
    for (const Script& script : scripts) {
        // A fresh decoder for each script; its state carries over from one step to the next within
        // a script.
        SysEx7UMPDecoder decoder(script.limit);
        int index = 0;
        for (const Step& step : script.steps) {
            EXPECT_EQ(decoder.consume(step.words), step.events) << script.name << ", packet " << index++;
        }
    }
}

TEST(SysEx7UMPDecoder, DecodesWhatTheEncoderWritesWithGroupsInterleaved) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        // Payloads of 0 to 39 bytes with a random first byte, masked to stay data.
        const Bytes first = messageWithPayload(random() % 40, static_cast<std::uint8_t>(random()));
        const Bytes second = messageWithPayload(random() % 40, static_cast<std::uint8_t>(random()));
        const Packets a = SysEx7UMPCodec::encode(first, 3);
        const Packets b = SysEx7UMPCodec::encode(second, 9);
        SysEx7UMPDecoder decoder(1024);
        std::vector<Event> events;
        // Packets alternate, a's before b's at each index, in groups 3 and 9, so the decoder holds
        // both messages open at once.
        for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
            for (const Packets* packets : {&a, &b}) {
                if (i < packets->size()) {
                    const std::vector<Event> step = decoder.consume((*packets)[i]);
                    events.insert(events.end(), step.begin(), step.end());
                }
            }
        }
        std::vector<Event> expected{Event::message(first), Event::message(second)};
        // The message with fewer packets completes first. With equal counts, a's last packet comes
        // first at the same index, so no swap is needed.
        if (a.size() > b.size()) {
            std::swap(expected[0], expected[1]);
        }
        EXPECT_EQ(events, expected) << "round " << round;
    }
}

} // namespace
} // namespace q7
