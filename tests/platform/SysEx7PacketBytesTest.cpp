/*
 * Checks midi1BytesOfSysEx7Packets, which turns a list of universal MIDI packets into the MIDI 1
 * bytes of a system exclusive message or refuses the list. The convert helper packs each packet
 * into a MIDI 1 protocol event list and hands that list over. One table pairs packets with the
 * bytes they must give, and the other lists packets that must be refused.
 */
#include "platform/midi/alsa/SysEx7PacketBytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace q7 {
namespace {

using Packet = std::vector<std::uint32_t>;

// Every packet must be accepted by the list, since a failed add would drop it and make the
// expected bytes wrong for a reason that has nothing to do with the conversion; an empty optional
// means the packets were refused.
std::optional<Bytes> convert(const std::vector<Packet>& packets) {
    MIDIEventList list(MIDIProtocolID::midi1, MIDIEventList::maximumBytes);
    for (const Packet& words : packets) {
        EXPECT_TRUE(list.add(0, words));
    }
    return midi1BytesOfSysEx7Packets(list);
}

TEST(SysEx7PacketBytes, GivesTheMIDI1BytesOfEachKindOfPacket) {
    struct Case {
        std::string name;
        std::vector<Packet> packets;
        Bytes expected;
    };
    // The last case starts a message without ending it, so its expected bytes stop before the
    // closing 0xF7.
    const Case cases[] = {
        {"empty complete message", {{0x3000'0000, 0}}, {0xF0, 0xF7}},
        {"complete with six bytes", {{0x3006'0102, 0x0304'0506}}, {0xF0, 1, 2, 3, 4, 5, 6, 0xF7}},
        {"start, continue, end",
         {{0x3016'0102, 0x0304'0506}, {0x3022'0708, 0}, {0x3031'0900, 0}},
         {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7}},
        {"group bits ignored", {{0x3F01'7F00, 0}}, {0xF0, 0x7F, 0xF7}},
        {"utility packets give nothing", {{0x0000'0000}, {0x3001'0500, 0}, {0x0020'1234}}, {0xF0, 5, 0xF7}},
        {"a message may end in a later list", {{0x3013'0A0B, 0x0C00'0000}}, {0xF0, 0x0A, 0x0B, 0x0C}},
    };
    // The case name is streamed into the failure message so that a failing row can be told apart.
    for (const Case& c : cases) {
        EXPECT_EQ(convert(c.packets), std::optional<Bytes>(c.expected)) << c.name;
    }
}

TEST(SysEx7PacketBytes, RefusesWhatIsNotValidSysEx7) {
    const std::vector<std::vector<Packet>> refused = {
        {{0x2090'3C40}},                             // MIDI 1 channel voice
        {{0x4090'3C00, 0x8000'0000}},                // MIDI 2 channel voice
        {{0x3007'0102, 0x0304'0506}},                // seven data bytes claimed
        {{0x3041'0100, 0}},                          // no such SysEx7 status
        {{0x3001'8000, 0}},                          // a data byte with its top bit set
        {{0x3001'0100}},                             // one word only
        {{0x3001'0100, 0}, {0x1000'F800}},           // a system message after a good packet
    };
    for (const auto& packets : refused) {
        // Each refused list is labelled in hex by its first word, which is enough to tell the rows
        // apart.
        EXPECT_EQ(convert(packets), std::nullopt) << std::hex << packets.front().front();
    }
}

} // namespace
} // namespace q7
