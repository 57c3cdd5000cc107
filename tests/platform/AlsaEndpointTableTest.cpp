/*
 * Tests AlsaEndpointTable, which turns a list of sequencer ports into source and destination
 * endpoints, each with a ref from a supplied generator and a unique identifier derived from names.
 * Each test feeds AlsaPortInfo lists through update, together with the clients to leave out. It
 * then checks sources(), destinations(), find(), uniqueID and signature(). retireClient and
 * retirePort stand for unplugging between updates. The ref generator rises by one per ref, so the
 * test can tell a kept endpoint from a new one by its ref.
 */
#include "platform/midi/alsa/AlsaEndpointTable.hpp"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace q7 {
namespace {

// A port counts as readable only with both READ and SUBS_READ; the "Readable, not subscribable"
// case shows that plain READ without SUBS_READ is expected to be left out.
constexpr unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned writable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned duplex = readable | writable;
// Passed to update as the client to skip, so ports of this client number never become endpoints.
constexpr int ownClient = 128;

class AlsaEndpointTableTest : public ::testing::Test {
protected:
    MIDIObjectRef nextRef = 100;
    // Post-increment, so the first ref handed out is 100, the next 101, and so on.
    AlsaEndpointTable table{[this] { return nextRef++; }};

    void update(const std::vector<AlsaPortInfo>& ports) {
        // A one-element list of clients to skip.
        const int own[] = {ownClient};
        table.update(ports, own);
    }
    // Dereferences find without a check, so it may only be called with a ref the table currently
    // holds.
    const AlsaEndpoint& endpoint(MIDIEndpointRef ref) const { return *table.find(ref); }
    std::vector<std::string> displayNames(const std::vector<MIDIEndpointRef>& refs) const {
        std::vector<std::string> names;
        for (const MIDIEndpointRef ref : refs) {
            names.push_back(endpoint(ref).displayName());
        }
        return names;
    }
    // Unique identifiers by display name and direction.
    std::map<std::string, std::int32_t> identifiers() const {
        std::map<std::string, std::int32_t> ids;
        // The "in "/"out " prefix keeps both directions of one port apart; two endpoints with the
        // same display name and direction share one key, and the later one replaces the earlier.
        for (const MIDIEndpointRef ref : table.sources()) {
            ids["in " + endpoint(ref).displayName()] = endpoint(ref).uniqueID;
        }
        for (const MIDIEndpointRef ref : table.destinations()) {
            ids["out " + endpoint(ref).displayName()] = endpoint(ref).uniqueID;
        }
        return ids;
    }
};

TEST_F(AlsaEndpointTableTest, ListsSubscribablePortsOfOtherClientsInSequencerOrder) {
    // Expected to drop client 0, the own client, ports lacking the subscribe capability and
    // NO_EXPORT ports, keeping the others in the order given.
    update({
        {0, 0, "System", "Timer", duplex},
        {0, 1, "System", "Announce", readable},
        {14, 0, "Midi Through", "Midi Through Port-0", duplex},
        {20, 0, "Synth", "Out only", readable},
        {20, 1, "Synth", "In only", writable},
        {20, 2, "Synth", "Readable, not subscribable", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE},
        {20, 3, "Synth", "Private", duplex | SND_SEQ_PORT_CAP_NO_EXPORT},
        {ownClient, 0, "Q7", "Input port", writable},
    });
    // A display name is the client name, a colon and a space, then the port name.
    EXPECT_EQ(displayNames(table.sources()),
              (std::vector<std::string>{"Midi Through: Midi Through Port-0", "Synth: Out only"}));
    EXPECT_EQ(displayNames(table.destinations()),
              (std::vector<std::string>{"Midi Through: Midi Through Port-0", "Synth: In only"}));
    const AlsaEndpoint& through = endpoint(table.sources().front());
    EXPECT_EQ(through.portName, "Midi Through Port-0");
    // A newly listed endpoint is expected to start at 3,125 bytes per second.
    EXPECT_EQ(through.maxSysExSpeed, 3'125);
    // Both directions of one port are two endpoints with their own identifiers.
    EXPECT_NE(through.uniqueID, endpoint(table.destinations().front()).uniqueID);
    EXPECT_NE(through.ref, table.destinations().front());
}

TEST_F(AlsaEndpointTableTest, IdentifiersDependOnNamesNotOnClientNumbers) {
    // Two endpoints per port, both duplex.
    update({{14, 0, "Midi Through", "Midi Through Port-0", duplex}, {20, 0, "TM-1", "TM-1 MIDI 1", duplex}});
    const auto firstRun = identifiers();

    MIDIObjectRef otherRefs = 1;
    // A separate table with its own ref sequence starting at 1, a different own client and a
    // different client number for TM-1; only names and direction stay the same.
    AlsaEndpointTable nextRun([&] { return otherRefs++; });
    const int own[] = {129};
    const std::vector<AlsaPortInfo> replugged = {{14, 0, "Midi Through", "Midi Through Port-0", duplex},
                                                 {24, 0, "TM-1", "TM-1 MIDI 1", duplex}};
    nextRun.update(replugged, own);
    std::map<std::string, std::int32_t> secondRun;
    for (const MIDIEndpointRef ref : nextRun.sources()) {
        secondRun["in " + nextRun.find(ref)->displayName()] = nextRun.find(ref)->uniqueID;
    }
    for (const MIDIEndpointRef ref : nextRun.destinations()) {
        secondRun["out " + nextRun.find(ref)->displayName()] = nextRun.find(ref)->uniqueID;
    }
    EXPECT_EQ(secondRun, firstRun);
    for (const auto& [name, id] : firstRun) {
        // Zero is not expected as any identifier.
        EXPECT_NE(id, 0) << name;
    }
}

TEST_F(AlsaEndpointTableTest, TwinDevicesGetDistinctIdentifiersInSequencerOrderAndKeepThem) {
    // Two ports with identical client and port names; only their client numbers differ.
    update({{24, 0, "TM-1", "TM-1 MIDI 1", duplex}, {28, 0, "TM-1", "TM-1 MIDI 1", duplex}});
    ASSERT_EQ(table.sources().size(), 2U);
    // Copies rather than references, since the later update changes what the table holds.
    const AlsaEndpoint first = endpoint(table.sources()[0]);
    const AlsaEndpoint second = endpoint(table.sources()[1]);
    // Twins are numbered by sequencer order: the lower client number gets candidate 0, the next
    // candidate 1.
    EXPECT_EQ(first.uniqueID, AlsaEndpointTable::candidateIdentifier(AlsaEndpointDirection::source, "TM-1",
                                                                     "TM-1 MIDI 1", 0));
    EXPECT_EQ(second.uniqueID, AlsaEndpointTable::candidateIdentifier(AlsaEndpointDirection::source, "TM-1",
                                                                      "TM-1 MIDI 1", 1));

    // The first twin is unplugged and comes back at a later client number:
    // the one that stayed keeps its identifier, the returning one gets the
    // free first candidate back.
    table.retireClient(24);
    // Client 28 still holds candidate 1 and keeps it; client 32 is new and takes candidate 0,
    // which retiring 24 freed.
    update({{28, 0, "TM-1", "TM-1 MIDI 1", duplex}, {32, 0, "TM-1", "TM-1 MIDI 1", duplex}});
    EXPECT_EQ(endpoint(table.sources()[0]).uniqueID, second.uniqueID);
    EXPECT_EQ(endpoint(table.sources()[1]).uniqueID, first.uniqueID);

    std::set<std::int32_t> all;
    for (const auto& [name, id] : identifiers()) {
        // insert answers false for an identifier already in the set, so any duplicate fails with
        // its name.
        EXPECT_TRUE(all.insert(id).second) << name;
    }
}

TEST_F(AlsaEndpointTableTest, ReferencesLastAsLongAsTheirEndpointAndAreNeverReused) {
    update({{20, 0, "Synth", "Port", duplex}});
    const MIDIEndpointRef source = table.sources().front();
    // find hands out a mutable endpoint, so this speed belongs to the table's entry and should
    // survive updates that keep the entry.
    table.find(source)->maxSysExSpeed = 31'250;

    // Same client number, port number and client name with a new port name: the entry is expected
    // to stay, keeping its ref and speed.
    update({{20, 0, "Synth", "Port renamed", duplex}});
    ASSERT_EQ(table.sources().front(), source);
    EXPECT_EQ(endpoint(source).portName, "Port renamed");
    EXPECT_EQ(endpoint(source).maxSysExSpeed, 31'250);

    // Another client under the same number is another endpoint.
    update({{20, 0, "Drum machine", "Port renamed", duplex}});
    // find answers nullptr for a ref the table no longer holds.
    EXPECT_EQ(table.find(source), nullptr);
    const MIDIEndpointRef other = table.sources().front();
    EXPECT_NE(other, source);
    // The new entry starts again at the default speed, not the 31,250 set on the old one.
    EXPECT_EQ(endpoint(other).maxSysExSpeed, 3'125);

    // So is the same client after it went away and came back.
    table.retirePort(20, 0);
    EXPECT_TRUE(table.sources().empty());
    update({{20, 0, "Drum machine", "Port renamed", duplex}});
    const MIDIEndpointRef back = table.sources().front();
    EXPECT_NE(back, other);
    EXPECT_NE(back, source);
    // Candidate 0 again, since no other endpoint holds it.
    EXPECT_EQ(endpoint(back).uniqueID, AlsaEndpointTable::candidateIdentifier(AlsaEndpointDirection::source,
                                                                              "Drum machine", "Port renamed", 0));
}

TEST_F(AlsaEndpointTableTest, TheSignatureChangesWithWhatTheUserSeesOnly) {
    const std::vector<AlsaPortInfo> ports = {{14, 0, "Midi Through", "Midi Through Port-0", duplex}};
    update(ports);
    // The signature is taken as a string and compared between updates.
    const std::string listed = table.signature();
    update(ports);
    // Listing the same ports again must not change it.
    EXPECT_EQ(table.signature(), listed);
    table.find(table.destinations().front())->maxSysExSpeed = 62'500; // our own setting, not a change of setup
    EXPECT_EQ(table.signature(), listed);

    // A renamed port must change it.
    update({{14, 0, "Midi Through", "Renamed", duplex}});
    EXPECT_NE(table.signature(), listed);
    const std::string renamed = table.signature();
    // An empty update removes every endpoint, which must change it as well.
    update({});
    EXPECT_NE(table.signature(), renamed);
}

} // namespace
} // namespace q7
