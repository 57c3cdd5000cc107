/*
 * Tests a simulated MIDI platform driven by a manual clock. The fixture creates a client, an input
 * port that reports to recordRead, an output port, one source and one destination. Input injected
 * at a source is cut into packets and packet lists by the fixture's options and then delivered to
 * the read callback. SysEx sends leave a destination in timed chunks and report through completion
 * callbacks. settle waits for pending deliveries, so a test may check logs or move time right
 * after it. Other tests cover injected faults, the notes they leave per thread, notifications,
 * loopbacks, device answers and stop.
 */
#include "platform/midi/simulated/SimulatedMIDIPlatform.hpp"

#include "platform/midi/MIDIPlatformFailure.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace q7 {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// What the read callback saw: each list's packet lengths, its bytes and the references.
struct ReadLog {
    // The callback locks the mutex before each write. A test that reads while deliveries may still
    // run takes the lock too.
    std::mutex mutex;
    std::vector<std::vector<std::size_t>> packetLengths;
    Bytes bytes;
    std::vector<void*> sourceReferences;
    int overflows = 0;
};

// readReference is the &log given to createInputPort, and sourceReference is the pointer given to
// connectSource. Each call appends one lengths vector, one per packet list.
void recordRead(const MIDIPacketList* list, void* readReference, void* sourceReference) {
    auto* log = static_cast<ReadLog*>(readReference);
    const std::lock_guard lock(log->mutex);
    std::vector<std::size_t>& lengths = log->packetLengths.emplace_back();
    for (const MIDIPacket& packet : list->packets) {
        lengths.push_back(packet.bytes().size());
        log->bytes.insert(log->bytes.end(), packet.bytes().begin(), packet.bytes().end());
    }
    log->sourceReferences.push_back(sourceReference);
    log->overflows += list->inputOverflowed ? 1 : 0;
}

class SimulatedMIDIPlatformTest : public ::testing::Test {
protected:
    SimulatedMIDIPlatformTest()
        : clock(std::make_shared<ManualClock>()),
          platform(clock, SimulatedMIDIOptions{.maximumPacketBytes = 4, .packetsPerList = 2, .sysExChunkBytes = 256}) {
        EXPECT_EQ(platform.createClient("Q7", {}, client), 0);
        EXPECT_EQ(platform.createInputPort(client, "Input port", recordRead, &log, inputPort), 0);
        EXPECT_EQ(platform.createOutputPort(client, "Output port", outputPort), 0);
        source = platform.addSource({.name = "In", .uniqueID = 11});
        // 1,000 bytes per second sets the pacing of SysEx sends to this destination.
        destination = platform.addDestination({.name = "Out", .uniqueID = 22, .maxSysExSpeed = 1'000});
    }

    std::shared_ptr<ManualClock> clock;
    SimulatedMIDIPlatform platform;
    ReadLog log;
    MIDIClientRef client = 0;
    MIDIPortRef inputPort = 0;
    MIDIPortRef outputPort = 0;
    MIDIEndpointRef source = 0;
    MIDIEndpointRef destination = 0;
    // Only the address of token is used, as the source reference that connectSource hands back on
    // each read.
    int token = 0;
};

TEST_F(SimulatedMIDIPlatformTest, ListsEndpointsWithTheirPropertiesAndVanishedPositions) {
    // The vanished position counts as a source, but source() gives 0 for it, as it does for an
    // index past the end.
    platform.addVanishedSourcePosition();
    const MIDIEndpointRef bare = platform.addSource({});
    ASSERT_EQ(platform.numberOfSources(), 3u);
    EXPECT_EQ(platform.source(0), source);
    EXPECT_EQ(platform.source(1), 0u);
    EXPECT_EQ(platform.source(2), bare);
    EXPECT_EQ(platform.source(3), 0u);
    ASSERT_EQ(platform.numberOfDestinations(), 1u);
    EXPECT_EQ(platform.destination(0), destination);

    std::int32_t value = 0;
    EXPECT_EQ(platform.getIntegerProperty(source, MIDIIntegerProperty::uniqueID, value), 0);
    EXPECT_EQ(value, 11);
    // An endpoint added without a uniqueID has no such property, which is a different status from
    // an unknown endpoint.
    EXPECT_EQ(platform.getIntegerProperty(bare, MIDIIntegerProperty::uniqueID, value),
              MIDIPlatformStatus::unknownProperty);
    EXPECT_EQ(platform.getIntegerProperty(999, MIDIIntegerProperty::offline, value),
              MIDIPlatformStatus::unknownEndpoint);
    std::string text;
    EXPECT_EQ(platform.getStringProperty(source, MIDIStringProperty::name, text), 0);
    EXPECT_EQ(text, "In");
    EXPECT_EQ(platform.getStringProperty(source, MIDIStringProperty::displayName, text),
              MIDIPlatformStatus::unknownProperty);
}

TEST_F(SimulatedMIDIPlatformTest, InputReachesConnectedPortsInPacketListsUntilDisconnected) {
    ASSERT_EQ(platform.connectSource(inputPort, source, &token), 0);
    platform.injectInput(source, Bytes{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7});
    platform.settle();
    // 10 bytes at 4 per packet make packets of 4, 4 and 2. At 2 packets per list, that is a list
    // of two packets and a list of one.
    EXPECT_THAT(log.packetLengths, ElementsAre(ElementsAre(4u, 4u), ElementsAre(2u)));
    EXPECT_EQ(log.bytes, (Bytes{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7}));
    EXPECT_THAT(log.sourceReferences, ElementsAre(&token, &token));

    // A loss arrives as a list flagged inputOverflowed.
    platform.injectInputLoss(source);
    platform.settle();
    EXPECT_EQ(log.overflows, 1);

    ASSERT_EQ(platform.disconnectSource(inputPort, source), 0);
    EXPECT_EQ(platform.disconnectSource(inputPort, source), MIDIPlatformStatus::noConnection);
    platform.injectInput(source, Bytes{0x90, 60, 100});
    platform.settle();
    // The count stays at the earlier three lists, two with data and one for the loss.
    EXPECT_EQ(log.packetLengths.size(), 3u);
}

TEST_F(SimulatedMIDIPlatformTest, ARemovedSourceCanStillBeDisconnected) {
    ASSERT_EQ(platform.connectSource(inputPort, source, &token), 0);
    // Input injected at a removed source reaches no one, but disconnecting it still succeeds.
    ASSERT_TRUE(platform.removeEndpoint(source));
    platform.injectInput(source, Bytes{0xF0, 0xF7});
    platform.settle();
    EXPECT_TRUE(log.packetLengths.empty());
    EXPECT_EQ(platform.disconnectSource(inputPort, source), 0);
}

// Completions may run on another thread, so both sides take the mutex.
struct CompletionLog {
    std::mutex mutex;
    std::vector<MIDIStatus> statuses;

    MIDISysExSendRequest::Completion completion() {
        return [this](MIDIStatus status) {
            const std::lock_guard lock(mutex);
            statuses.push_back(status);
        };
    }
    std::vector<MIDIStatus> seen() {
        const std::lock_guard lock(mutex);
        return statuses;
    }
};

TEST_F(SimulatedMIDIPlatformTest, SysExSendsArriveChunkByChunkAtTheDestinationsSpeed) {
    CompletionLog completions;
    Bytes message(600, 0x11);
    message.front() = 0xF0;
    message.back() = 0xF7;
    auto request = std::make_shared<MIDISysExSendRequest>(destination, message, completions.completion());
    ASSERT_EQ(platform.sendSysEx(request), 0);

    // 1,000 bytes per second: chunks of 256, 256 and 88 bytes leave after 256, 512 and 600 ms.
    clock->advance(255ms);
    platform.settle();
    EXPECT_TRUE(platform.receivedBytes(destination).empty());
    clock->advance(1ms);
    platform.settle();
    EXPECT_EQ(platform.receivedBytes(destination).size(), 256u);
    // At 599ms the 512ms chunk has arrived and the 600ms one has not, so the request is not
    // complete yet.
    clock->advance(343ms);
    platform.settle();
    EXPECT_EQ(platform.receivedBytes(destination).size(), 512u);
    EXPECT_TRUE(completions.seen().empty());
    clock->advance(1ms);
    platform.settle();
    EXPECT_THAT(completions.seen(), ElementsAre(MIDIPlatformStatus::noError));
    EXPECT_THAT(platform.receivedMessages(destination), ElementsAre(message));
}

TEST_F(SimulatedMIDIPlatformTest, AbandonedRequestsCompleteAtTheFlush) {
    CompletionLog completions;
    auto request = std::make_shared<MIDISysExSendRequest>(destination, Bytes(600, 0x11), completions.completion());
    ASSERT_EQ(platform.sendSysEx(request), 0);
    // An abandoned request completes with sendAbandoned at the flush, is no longer pending and
    // never sends its bytes.
    request->abandon();
    ASSERT_EQ(platform.flushOutput(destination), 0);
    platform.settle();
    EXPECT_THAT(completions.seen(), ElementsAre(MIDIPlatformStatus::sendAbandoned));
    EXPECT_EQ(platform.pendingSysExSendCount(destination), 0u);
    clock->advance(1s);
    platform.settle();
    EXPECT_TRUE(platform.receivedBytes(destination).empty());
}

TEST_F(SimulatedMIDIPlatformTest, ARemovedDestinationLeavesItsSendsUnfinishedOrFailsThem) {
    for (const auto pending : {SimulatedMIDIPlatform::PendingSends::neverComplete,
                               SimulatedMIDIPlatform::PendingSends::fail}) {
        // Each round adds a fresh destination, so the two modes do not share sends.
        const MIDIEndpointRef target = platform.addDestination({.uniqueID = 5});
        CompletionLog completions;
        ASSERT_EQ(platform.sendSysEx(std::make_shared<MIDISysExSendRequest>(target, Bytes{0xF0, 0xF7},
                                                                           completions.completion())),
                  0);
        // neverComplete leaves the completion unfired even after time passes. fail completes it
        // with unknownEndpoint.
        ASSERT_TRUE(platform.removeEndpoint(target, pending));
        clock->advance(1s);
        platform.settle();
        if (pending == SimulatedMIDIPlatform::PendingSends::fail) {
            EXPECT_THAT(completions.seen(), ElementsAre(MIDIPlatformStatus::unknownEndpoint));
        } else {
            EXPECT_TRUE(completions.seen().empty());
        }
    }
}

TEST_F(SimulatedMIDIPlatformTest, EventListsArriveAsMIDI1BytesAndDevicesAnswer) {
    ASSERT_EQ(platform.connectSource(inputPort, source, &token), 0);
    // The device answers each message that arrives at the destination with F0, the message's
    // length and F7, sent out through the source.
    platform.setAnswerHook(destination, source, [](const Bytes& message) {
        return std::vector<Bytes>{Bytes{0xF0, static_cast<std::uint8_t>(message.size()), 0xF7}};
    });
    // F0 01 02 03 04 05 06 07 F7 as a start packet of 6 bytes and an end packet of 1.
    MIDIEventList list(MIDIProtocolID::midi1, 1024);
    const std::uint32_t start[] = {0x30160102, 0x03040506};
    const std::uint32_t end[] = {0x30310700, 0x00000000};
    ASSERT_TRUE(list.add(0, start));
    ASSERT_TRUE(list.add(0, end));
    ASSERT_EQ(platform.sendEventList(outputPort, destination, list), 0);
    platform.settle();
    platform.settle();
    EXPECT_EQ(platform.receivedBytes(destination), (Bytes{0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7}));
    ASSERT_EQ(platform.receivedEventLists(destination).size(), 1u);
    EXPECT_EQ(platform.receivedEventLists(destination)[0].packets.size(), 2u);
    // The 9-byte message arriving at the destination yields the answer F0 09 F7 at the read
    // callback.
    EXPECT_EQ(log.bytes, (Bytes{0xF0, 9, 0xF7}));
    // An event list sent through an input port is refused.
    EXPECT_EQ(platform.sendEventList(inputPort, destination, list), MIDIPlatformStatus::invalidPort);
}

// A device answers while the driver runs the arrival, at the same instant:
// one settle returns only once the answer has passed through the read
// callback, so that a test may move time right after it.
TEST_F(SimulatedMIDIPlatformTest, ASettleWaitsForTheAnswersOfWhatArrivedMeanwhile) {
    ASSERT_EQ(platform.connectSource(inputPort, source, &token), 0);
    platform.setAnswerHook(destination, source, [](const Bytes& message) {
        return std::vector<Bytes>{Bytes{0xF0, static_cast<std::uint8_t>(message.size()), 0xF7}, Bytes{0xF8}};
    });
    // Twenty rounds repeat the race between an arrival and its answer. Each round adds a 4-byte
    // answer, F0 03 F7 and then F8.
    for (std::size_t round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(platform.sendSysEx(std::make_shared<MIDISysExSendRequest>(destination, Bytes{0xF0, 0x01, 0xF7},
                                                                           MIDISysExSendRequest::Completion{})),
                  0);
        clock->advance(1s);
        platform.settle();
        // The lock is held while reading, because deliveries run off the test thread.
        const std::lock_guard lock(log.mutex);
        ASSERT_EQ(log.bytes.size(), 4 * round);
        EXPECT_EQ(Bytes(log.bytes.end() - 4, log.bytes.end()), (Bytes{0xF0, 3, 0xF7, 0xF8}));
    }
}

TEST_F(SimulatedMIDIPlatformTest, ALoopbackSendsWhatArrivesBackAsInput) {
    ASSERT_EQ(platform.connectSource(inputPort, source, &token), 0);
    // With the loopback, bytes arriving at the destination come back as input at the source.
    platform.connectLoopback(destination, source);
    ASSERT_EQ(platform.sendSysEx(std::make_shared<MIDISysExSendRequest>(destination, Bytes{0xF0, 0x01, 0xF7},
                                                                       MIDISysExSendRequest::Completion{})),
              0);
    clock->advance(1s);
    platform.settle();
    EXPECT_EQ(log.bytes, (Bytes{0xF0, 0x01, 0xF7}));
}

TEST_F(SimulatedMIDIPlatformTest, FaultsFailTheMatchingCallsOnly) {
    platform.injectFault({.operation = SimulatedMIDIOperation::getIntegerProperty,
                          .status = -50,
                          .integerProperty = MIDIIntegerProperty::maxSysExSpeed,
                          .count = 2});
    std::int32_t value = 0;
    EXPECT_EQ(platform.getIntegerProperty(destination, MIDIIntegerProperty::uniqueID, value), 0);
    EXPECT_EQ(platform.getIntegerProperty(destination, MIDIIntegerProperty::maxSysExSpeed, value), -50);
    EXPECT_EQ(platform.getIntegerProperty(destination, MIDIIntegerProperty::maxSysExSpeed, value), -50);
    EXPECT_EQ(platform.getIntegerProperty(destination, MIDIIntegerProperty::maxSysExSpeed, value), 0);
    EXPECT_EQ(value, 1'000);
    // Every call is counted, the two failed ones and the non-matching one included.
    EXPECT_EQ(platform.callCount(SimulatedMIDIOperation::getIntegerProperty), 4u);

    // With count 0, the fault still fails the second matching call, and only clearFaults ends it.
    platform.injectFault({.operation = SimulatedMIDIOperation::connectSource, .status = -7, .count = 0});
    EXPECT_EQ(platform.connectSource(inputPort, source, &token), -7);
    EXPECT_EQ(platform.connectSource(inputPort, source, &token), -7);
    platform.clearFaults();
    EXPECT_EQ(platform.connectSource(inputPort, source, &token), 0);
}

TEST_F(SimulatedMIDIPlatformTest, AFaultNotesTheBackendCallItStandsForOnTheCallingThread) {
    // Two faults are queued for connectSource; only the first names a call.
    platform.injectFault({.operation = SimulatedMIDIOperation::connectSource, .status = -EBUSY,
                          .call = "snd_seq_subscribe_port"});
    platform.injectFault({.operation = SimulatedMIDIOperation::connectSource, .status = -EBUSY});
    EXPECT_EQ(platform.connectSource(inputPort, source, &token), -EBUSY);
    std::string elsewhere = "unset";
    // The note is per thread, so another thread taking it finds nothing.
    std::thread([&] { elsewhere = MIDIPlatformFailure::takeCall(-EBUSY); }).join();
    EXPECT_EQ(elsewhere, "") << "the note belongs to the thread that made the call";
    EXPECT_EQ(MIDIPlatformFailure::takeCall(-ENOENT), "") << "a note for another status names nothing";

    EXPECT_EQ(platform.connectSource(inputPort, source, &token), -EBUSY);
    // The second fault names no call, so the call leaves no note to take.
    EXPECT_EQ(MIDIPlatformFailure::takeCall(-EBUSY), "");
    platform.injectFault({.operation = SimulatedMIDIOperation::connectSource, .status = -EBUSY,
                          .call = "snd_seq_subscribe_port"});
    EXPECT_EQ(platform.connectSource(inputPort, source, &token), -EBUSY);
    EXPECT_EQ(MIDIPlatformFailure::takeCall(-EBUSY), "snd_seq_subscribe_port");
    EXPECT_EQ(MIDIPlatformFailure::takeCall(-EBUSY), "") << "taken once";

    // A later call that has no fault of its own leaves no note of an earlier one.
    platform.injectFault({.operation = SimulatedMIDIOperation::disconnectSource, .status = -EBUSY,
                          .call = "snd_seq_unsubscribe_port"});
    EXPECT_EQ(platform.disconnectSource(inputPort, source), -EBUSY);
    std::int32_t value = 0;
    EXPECT_EQ(platform.getIntegerProperty(destination, MIDIIntegerProperty::uniqueID, value), 0);
    EXPECT_EQ(MIDIPlatformFailure::takeCall(-EBUSY), "");
}

TEST_F(SimulatedMIDIPlatformTest, ASpeedAboveTheDriversLimitReadsBackAsTheLimit) {
    const MIDIEndpointRef limited = platform.addDestination({.uniqueID = 3, .sysExSpeedLimit = 5'000});
    std::int32_t value = 0;
    // Setting a speed above the destination's sysExSpeedLimit is accepted, and reading it back
    // gives the limit.
    ASSERT_EQ(platform.setIntegerProperty(limited, MIDIIntegerProperty::maxSysExSpeed, 20'000), 0);
    ASSERT_EQ(platform.getIntegerProperty(limited, MIDIIntegerProperty::maxSysExSpeed, value), 0);
    EXPECT_EQ(value, 5'000);
}

TEST_F(SimulatedMIDIPlatformTest, ClientsAreNotifiedOfChangesAndStopEndsEverything) {
    std::vector<MIDINotification> notifications;
    MIDIClientRef watcher = 0;
    ASSERT_EQ(platform.createClient("watcher", [&](const MIDINotification& n) { notifications.push_back(n); },
                                    watcher),
              0);
    const MIDIEndpointRef added = platform.addDestination({});
    // Marking the endpoint offline shows up as a propertyChanged notification.
    platform.setOffline(added, true);
    platform.removeEndpoint(added);
    platform.settle();
    EXPECT_THAT(notifications, ElementsAre(MIDINotification{MIDINotification::Kind::objectAdded, added},
                                           MIDINotification{MIDINotification::Kind::propertyChanged, added},
                                           MIDINotification{MIDINotification::Kind::objectRemoved, added}));
    ASSERT_EQ(platform.disposeClient(watcher), 0);
    // After disposeClient, the watcher gets no further notifications.
    platform.addDestination({});
    platform.settle();
    EXPECT_EQ(notifications.size(), 3u);

    platform.stop();
    // stop may be called twice. Afterwards new clients are refused and no sources are listed.
    platform.stop();
    MIDIClientRef late = 0;
    EXPECT_EQ(platform.createClient("late", {}, late), MIDIPlatformStatus::serviceStopped);
    EXPECT_EQ(platform.numberOfSources(), 0u);
}

TEST(MIDIEventListTest, RefusesPacketsThatDoNotFitOrHaveNoWords) {
    const std::uint32_t words[2] = {1, 2};
    // The capacity holds the list header plus two packets, each costing 12 bytes plus 8 bytes for
    // its two words.
    MIDIEventList list(MIDIProtocolID::midi1, MIDIEventList::listHeaderBytes + 2 * (12 + 8));
    // A packet with no words is refused even when there is room.
    EXPECT_FALSE(list.add(0, {}));
    EXPECT_TRUE(list.add(7, words));
    EXPECT_TRUE(list.add(0, words));
    // A third packet does not fit, and a failed add leaves the list unchanged.
    EXPECT_FALSE(list.add(0, words));
    EXPECT_EQ(list.packetCount(), 2u);
    EXPECT_EQ(list.byteCount(), 48u);
    const std::size_t counts[] = {2, 2};
    // byteSize, given the word count of each packet, gives the same total as the list built here.
    EXPECT_EQ(MIDIEventList::byteSize(counts), 48u);
    std::vector<std::uint64_t> stamps;
    list.forEachPacket([&](std::uint64_t stamp, std::span<const std::uint32_t> packet) {
        stamps.push_back(stamp);
        EXPECT_THAT(packet, ElementsAre(1u, 2u));
    });
    // Packets come back in the order they were added, not sorted by timestamp.
    EXPECT_THAT(stamps, ElementsAre(7u, 0u));
}

} // namespace
} // namespace q7
