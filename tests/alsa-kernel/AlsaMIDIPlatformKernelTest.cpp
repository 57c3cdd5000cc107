// AlsaMIDIPlatform against the kernel's sequencer, inside the qemu guest:
// Midi Through (snd-seq-dummy) is a loopback and snd-virmidi a card that the
// tests plug and unplug.
#include "KernelFixture.hpp"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace q7::kernel_test {
namespace {

// Maps each endpoint's display name to its unique ID; if two endpoints share a name, the later
// one's ID is kept.
std::map<std::string, std::int32_t> identifiersByDisplayName(const std::vector<EndpointListing>& endpoints) {
    std::map<std::string, std::int32_t> identifiers;
    for (const EndpointListing& endpoint : endpoints) {
        identifiers[endpoint.displayName] = endpoint.uniqueID;
    }
    return identifiers;
}

// Each test gets a freshly opened platform, whose received bytes and change notifications go to
// received_ and notifications_, plus the refs of Midi Through's source and destination.
class AlsaKernel : public ::testing::Test {
protected:
    void SetUp() override {
        // A test may end with the card unplugged; it is plugged back before the platform lists
        // endpoints.
        if (!virmidiPlugged()) {
            plugVirmidi();
        }
        open_ = openPlatform(&received_, &notifications_);
        ASSERT_TRUE(open_.platform);
        platform_ = open_.platform.get();
        const auto through = findByName(listSources(*platform_), midiThroughPort);
        const auto throughIn = findByName(listDestinations(*platform_), midiThroughPort);
        // Without Midi Through's source and destination every test here fails at this point.
        ASSERT_TRUE(through && throughIn) << "no Midi Through: is snd-seq-dummy loaded?";
        throughSource_ = through->ref;
        throughDestination_ = throughIn->ref;
    }

    void TearDown() override {
        if (open_.platform) {
            // Stops the platform only when SetUp managed to open it.
            open_.platform->stop();
        }
    }

    void listenToMidiThrough() {
        // Subscribes the platform's input port to Midi Through's source, so what is sent to its
        // destination comes back into received_.
        ASSERT_EQ(platform_->connectSource(open_.input, throughSource_, nullptr), 0);
    }

    Received received_;
    Notifications notifications_;
    OpenPlatform open_;
    AlsaMIDIPlatform* platform_ = nullptr;
    MIDIEndpointRef throughSource_ = 0;
    MIDIEndpointRef throughDestination_ = 0;
};

TEST_F(AlsaKernel, ListsTheSequencerPortsAsSourcesAndDestinations) {
    const std::vector<EndpointListing> sources = listSources(*platform_);
    const std::vector<EndpointListing> destinations = listDestinations(*platform_);
    for (const auto* list : {&sources, &destinations}) {
        const auto through = findByName(*list, midiThroughPort);
        ASSERT_TRUE(through);
        EXPECT_EQ(through->displayName, "Midi Through: Midi Through Port-0");
        EXPECT_TRUE(findByName(*list, virmidiPort));
        // Neither the system client's ports nor our own are endpoints.
        for (const EndpointListing& endpoint : *list) {
            EXPECT_NE(endpoint.name, "Timer");
            EXPECT_NE(endpoint.name, "Announce");
            EXPECT_NE(endpoint.name, "Input port");
            EXPECT_NE(endpoint.name, "Output port");
        }
    }
    // The set spans both lists, so a port that is both a source and a destination must still have
    // two different identifiers.
    std::set<std::int32_t> identifiers;
    for (const auto* list : {&sources, &destinations}) {
        for (const EndpointListing& endpoint : *list) {
            EXPECT_NE(endpoint.uniqueID, 0) << endpoint.displayName;
            EXPECT_TRUE(identifiers.insert(endpoint.uniqueID).second) << endpoint.displayName << " shares its identifier";
            // Starts at -1 so that a call that leaves it unwritten fails the check.
            std::int32_t offline = -1;
            EXPECT_EQ(platform_->getIntegerProperty(endpoint.ref, MIDIIntegerProperty::offline, offline), 0);
            EXPECT_EQ(offline, 0);
            std::string text;
            // Sequencer ports carry neither manufacturer nor model; the platform answers
            // unknownProperty for both.
            EXPECT_EQ(platform_->getStringProperty(endpoint.ref, MIDIStringProperty::manufacturer, text),
                      MIDIPlatformStatus::unknownProperty);
            EXPECT_EQ(platform_->getStringProperty(endpoint.ref, MIDIStringProperty::model, text),
                      MIDIPlatformStatus::unknownProperty);
        }
    }
}

TEST_F(AlsaKernel, IdentifiersStayTheSameInTheNextRunAndAfterReplugging) {
    const auto sourcesBefore = identifiersByDisplayName(listSources(*platform_));
    const auto destinationsBefore = identifiersByDisplayName(listDestinations(*platform_));
    // The next run gets another sequencer client number while this one is
    // open, and the card is unplugged and plugged in again in between.
    unplugVirmidi();
    plugVirmidi();
    Received received;
    OpenPlatform next = openPlatform(&received);
    // A different client number shows the second platform is its own sequencer client, so equal
    // identifiers do not come from reusing the first one's number.
    EXPECT_NE(next.platform->sequencerClient(), platform_->sequencerClient());
    EXPECT_EQ(identifiersByDisplayName(listSources(*next.platform)), sourcesBefore);
    EXPECT_EQ(identifiersByDisplayName(listDestinations(*next.platform)), destinationsBefore);
    next.platform->stop();
}

// Parameterised by the length of the SysEx message sent.
class AlsaKernelSend : public AlsaKernel, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(AlsaKernelSend, MidiThroughHandsTheMessageBackIntact) {
    listenToMidiThrough();
    // A mebibyte takes about four seconds. Any faster and the reader of a guest
    // under ThreadSanitizer on a busy host falls behind: the kernel then drops
    // our input queue whole, whatever the sender does.
    ASSERT_EQ(platform_->setIntegerProperty(throughDestination_, MIDIIntegerProperty::maxSysExSpeed, 250'000), 0);
    const Bytes message = sysEx(GetParam(), static_cast<std::uint8_t>(GetParam()));

    const SendResult sent = sendAndWait(*platform_, throughDestination_, message);

    EXPECT_EQ(sent.status, 0);
    // Ten seconds leaves room above the four or so that a mebibyte takes at this speed.
    ASSERT_TRUE(received_.waitForBytes(message.size(), 10s)) << received_.bytes().size() << " bytes arrived";
    EXPECT_TRUE(received_.bytes() == message);
    // The reader reported no overflow.
    EXPECT_EQ(received_.overflowCount(), 0U);
}

// 256 and 257 sit either side of the 256-byte event size that the pacing test's last-event
// arithmetic assumes.
INSTANTIATE_TEST_SUITE_P(Lengths, AlsaKernelSend, ::testing::Values(2, 256, 257, 4'000, 1'048'576));

// A pacing speed in bytes per second and the message length sent at it.
struct PacingCase {
    std::int32_t bytesPerSecond;
    std::size_t length;
};

class AlsaKernelPacing : public AlsaKernel, public ::testing::WithParamInterface<PacingCase> {};

// Generous bounds only: the benchmark measures how close the pacing comes.
TEST_P(AlsaKernelPacing, ASendTakesItsWireTimeAndNoLess) {
    listenToMidiThrough();
    const PacingCase pacing = GetParam();
    ASSERT_EQ(platform_->setIntegerProperty(throughDestination_, MIDIIntegerProperty::maxSysExSpeed,
                                            pacing.bytesPerSecond),
              0);
    const Bytes message = sysEx(pacing.length);
    // The time the bytes take at the set speed: 1,000 bytes at 3,125 per second is 320 ms, 8,000
    // at 31,250 is 256 ms.
    const auto wire = std::chrono::nanoseconds(static_cast<std::int64_t>(
        static_cast<double>(pacing.length) * 1e9 / pacing.bytesPerSecond));

    const SendResult sent = sendAndWait(*platform_, throughDestination_, message);

    ASSERT_EQ(sent.status, 0);
    EXPECT_GE(sent.elapsed, wire);
    // The upper bound is loose: for the first case 320 ms × 2 + 500 ms, so under 1,140 ms.
    EXPECT_LT(sent.elapsed, wire * 2 + 500ms);
    ASSERT_TRUE(received_.waitForBytes(message.size(), 5s));
    EXPECT_TRUE(received_.bytes() == message);
    // The last event leaves once the bytes before it are on the wire.
    const std::size_t lastEvent = (pacing.length - 1) % 256 + 1;
    const auto beforeLast = std::chrono::nanoseconds(static_cast<std::int64_t>(
        static_cast<double>(pacing.length - lastEvent) * 1e9 / pacing.bytesPerSecond));
    // The bytes before the last event, 768 in the first case, take 245.76 ms at 3,125 per second,
    // so the last arrival cannot come sooner after the send started.
    EXPECT_GE(*received_.lastArrival() - sent.startedAt, beforeLast);
}

INSTANTIATE_TEST_SUITE_P(Speeds, AlsaKernelPacing,
                         ::testing::Values(PacingCase{3'125, 1'000}, PacingCase{31'250, 8'000}));

TEST_F(AlsaKernel, UniversalSysEx7PacketsLeaveAsMIDI1SysEx) {
    listenToMidiThrough();
    // F0 01 02 03 04 05 06 07 F7 as a start packet of six bytes and an end packet of one.
    MIDIEventList list(MIDIProtocolID::midi1, 1'024);
    const std::uint32_t start[] = {0x3016'0102, 0x0304'0506};
    const std::uint32_t end[] = {0x3031'0700, 0x0000'0000};
    ASSERT_TRUE(list.add(0, start));
    ASSERT_TRUE(list.add(0, end));

    // Sent as one event list through the platform's output port.
    ASSERT_EQ(platform_->sendEventList(open_.output, throughDestination_, list), 0);

    const Bytes expected = {0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7};
    ASSERT_TRUE(received_.waitForBytes(expected.size(), 5s));
    EXPECT_EQ(received_.bytes(), expected);
}

TEST_F(AlsaKernel, EventsOtherThanSysExArriveAsTheirMIDI1Bytes) {
    listenToMidiThrough();
    // Another program plays into Midi Through.
    snd_seq_t* other = nullptr;
    // A second sequencer client, opened for output only, plays the part of the other program.
    ASSERT_GE(snd_seq_open(&other, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
    const int port = snd_seq_create_simple_port(other, "player", SND_SEQ_PORT_CAP_READ, SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(port, 0);
    const auto play = [&](auto setUp) {
        snd_seq_event_t event{};
        // Each event goes from the player port straight to Midi Through port 0, bypassing any
        // queue.
        event.source.port = static_cast<unsigned char>(port);
        event.dest.client = 14; // snd-seq-dummy's Midi Through always has this number
        event.dest.port = 0;
        event.queue = SND_SEQ_QUEUE_DIRECT;
        setUp(event);
        EXPECT_GE(snd_seq_event_output_direct(other, &event), 0);
    };
    play([](snd_seq_event_t& e) {
        e.type = SND_SEQ_EVENT_NOTEON;
        // Note on, channel 0, note 60, velocity 64.
        e.data.note = {0, 60, 64, 0, 0};
    });
    play([](snd_seq_event_t& e) {
        e.type = SND_SEQ_EVENT_CONTROLLER;
        e.data.control.channel = 1;
        e.data.control.param = 7;
        e.data.control.value = 100;
    });
    play([](snd_seq_event_t& e) { e.type = SND_SEQ_EVENT_CLOCK; });
    // Closed once all three events are out; Midi Through passes them on to our subscription.
    snd_seq_close(other);

    // The three events as MIDI 1 bytes: note on for channel 0 (0x90 60 64), controller 7 to 100
    // for channel 1 (0xB1 7 100), and clock (0xF8).
    const Bytes expected = {0x90, 60, 64, 0xB1, 7, 100, 0xF8};
    ASSERT_TRUE(received_.waitForBytes(expected.size(), 5s));
    EXPECT_EQ(received_.bytes(), expected);
}

TEST_F(AlsaKernel, AReceiverThatFallsBehindLosesInputOfUnknownSizeAndTheSendWaitsForIt) {
    listenToMidiThrough();
    // A speed of 10,000,000 bytes per second lets the send outrun the held reader.
    ASSERT_EQ(platform_->setIntegerProperty(throughDestination_, MIDIIntegerProperty::maxSysExSpeed, 10'000'000), 0);
    received_.hold(); // the kernel's input queue of ours fills while the reader waits here
    // Sent on another thread, since the send blocks while the reader is held.
    auto sent = std::async(std::launch::async,
                           [&] { return sendAndWait(*platform_, throughDestination_, sysEx(256 * 1'024)); });
    // Once the queue is full the kernel refuses the events that Midi Through
    // passes on; the send waits until the reader goes on.
    std::this_thread::sleep_for(500ms);
    // Half a second in, the send must still be pending.
    EXPECT_EQ(sent.wait_for(0s), std::future_status::timeout) << "the send did not wait for the reader";
    received_.release();
    // Once the reader goes on the send completes without error.
    EXPECT_EQ(sent.get().status, 0);
    const auto deadline = Clock::now() + 5s;
    // Polls for up to five seconds for the reader to report the lost input.
    while (received_.overflowCount() == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(received_.overflowCount(), 1U);
}

TEST_F(AlsaKernel, PluggingAndUnpluggingACardNotifiesOnceEachAndSubscriptionsNever) {
    const auto before = listSources(*platform_);
    // value() throws when the card is absent, which ends the test.
    const std::int32_t virmidiID = findByName(before, virmidiPort).value().uniqueID;
    const MIDIEndpointRef virmidiRef = findByName(before, virmidiPort)->ref;

    // Our own subscriptions and sends are announced by the kernel too.
    listenToMidiThrough();
    ASSERT_EQ(sendAndWait(*platform_, throughDestination_, sysEx(16)).status, 0);
    ASSERT_EQ(platform_->disconnectSource(open_.input, throughSource_), 0);
    std::this_thread::sleep_for(500ms);
    // Half a second after the subscribe, send and unsubscribe, no notification may have arrived.
    EXPECT_EQ(notifications_.count(), 0U);

    unplugVirmidi();
    ASSERT_TRUE(notifications_.waitFor(1, 5s));
    // The pause after the first notification makes sure a second one does not follow.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(notifications_.count(), 1U);
    EXPECT_FALSE(findByName(listSources(*platform_), virmidiPort));
    std::int32_t value = 0;
    // The old ref no longer resolves once the card is gone.
    EXPECT_EQ(platform_->getIntegerProperty(virmidiRef, MIDIIntegerProperty::uniqueID, value),
              MIDIPlatformStatus::unknownEndpoint);

    plugVirmidi();
    ASSERT_TRUE(notifications_.waitFor(2, 5s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(notifications_.count(), 2U);
    const auto replugged = findByName(listSources(*platform_), virmidiPort);
    ASSERT_TRUE(replugged);
    // The identifier matches the one from before the unplug.
    EXPECT_EQ(replugged->uniqueID, virmidiID);
    EXPECT_NE(replugged->ref, virmidiRef); // a new object, though the same device
}

TEST_F(AlsaKernel, UnpluggingTheDestinationDuringASendEndsItWithAnError) {
    const auto destination = findByName(listDestinations(*platform_), virmidiPort);
    ASSERT_TRUE(destination);
    // 16,000 bytes at 1x take 5.12 s; the card goes after a quarter of a second.
    std::thread unplug([] {
        std::this_thread::sleep_for(250ms);
        removeVirmidiCard();
    });
    // A ten-second limit covers the full 5.12 s wire time.
    const SendResult sent = sendAndWait(*platform_, destination->ref, sysEx(16'000), 10s);
    unplug.join();
    // Restored as soon as the unplugging thread has finished, before any check runs.
    restoreVirmidiCard();

    EXPECT_NE(sent.status, 0);
    // Shorter than the whole wire time, so the send stopped when the card went rather than running
    // out.
    EXPECT_LT(sent.elapsed, 5'120ms);
    // The platform goes on: a send to Midi Through still works.
    listenToMidiThrough();
    EXPECT_EQ(sendAndWait(*platform_, throughDestination_, sysEx(100)).status, 0);
    EXPECT_TRUE(received_.waitForBytes(100, 5s));
}

TEST_F(AlsaKernel, FlushStopsASendBetweenEvents) {
    // Shared with the completion callback, which sets the status once.
    auto completed = std::make_shared<std::promise<MIDIStatus>>();
    auto request = std::make_shared<MIDISysExSendRequest>(throughDestination_, sysEx(4'000),
                                                          [completed](MIDIStatus status) { completed->set_value(status); });
    // sendSysEx returns 0 before the send ends; the callback reports its end.
    ASSERT_EQ(platform_->sendSysEx(request), 0);
    std::this_thread::sleep_for(100ms);
    // The request is abandoned first, then the destination's output flushed.
    request->abandon();
    ASSERT_EQ(platform_->flushOutput(throughDestination_), 0);
    auto future = completed->get_future();
    // Completion must come within a second of the flush.
    ASSERT_EQ(future.wait_for(1s), std::future_status::ready);
    // No connection to Midi Through's source is made here: only the completion status is checked.
    EXPECT_EQ(future.get(), MIDIPlatformStatus::sendAbandoned);
}

} // namespace
} // namespace q7::kernel_test
