/*
 * Tests MIDIPacketListBuilder, which cuts bytes into the packets of a MIDIPacketList and marks an
 * input overflow, and checks that MIDIPacket never reads past its storage.
 */
#include "platform/midi/MIDIPacketListBuilder.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace q7 {
namespace {

std::vector<std::size_t> packetLengths(const MIDIPacketList& list) {
    std::vector<std::size_t> lengths;
    for (const MIDIPacket& packet : list.packets) {
        lengths.push_back(packet.bytes().size());
    }
    return lengths;
}

TEST(MIDIPacketListBuilder, CutsBytesIntoPacketsOfTheChosenSize) {
    const Bytes bytes(600, 0x11);
    const struct {
        std::size_t maximum;
        std::vector<std::size_t> lengths;
    } cases[] = {{256, {256, 256, 88}}, {0, {256, 256, 88}}, {1000, {256, 256, 88}}, {200, {200, 200, 200}}};
    for (const auto& c : cases) {
        MIDIPacketListBuilder builder;
        // Only the first packet's timestamp is checked.
        builder.add(bytes, 42, c.maximum);
        EXPECT_EQ(packetLengths(builder.list()), c.lengths) << c.maximum;
        EXPECT_EQ(builder.list().packets.front().timeStamp, 42u);
    }
}

TEST(MIDIPacketListBuilder, MarksAnOverflowUntilCleared) {
    MIDIPacketListBuilder builder(4);
    builder.add(Bytes{0xF0, 0xF7});
    builder.addEmptyPacket();
    builder.markInputOverflow();
    // The empty packet counts as a packet of length 0.
    EXPECT_EQ(packetLengths(builder.list()), (std::vector<std::size_t>{2, 0}));
    EXPECT_TRUE(builder.list().inputOverflowed);
    // clear empties the packets and resets the overflow mark.
    builder.clear();
    EXPECT_TRUE(builder.list().packets.empty());
    EXPECT_FALSE(builder.list().inputOverflowed);
}

TEST(MIDIPacket, ReadsNoFurtherThanItsStorage) {
    MIDIPacket packet;
    // A length beyond the storage is expected to be clamped to capacity when bytes() is read.
    packet.length = 300;
    EXPECT_EQ(packet.bytes().size(), MIDIPacket::capacity);
}

} // namespace
} // namespace q7
