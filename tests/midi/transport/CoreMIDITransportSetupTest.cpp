/*
 * Tests how the transport is set up and torn down over a simulated platform, plus one test over a
 * real ALSA platform. They cover cleanup after refused creation, error details, endpoint listing,
 * endpoint notifications, input selection, raw-batch diagnostics, settling and stop. Most tests
 * call the fixture's makeTransport, then drive the platform by injecting input, faults or
 * endpoints. Results are read from the recorder only after waitFor, receiveQueueBarrier or settle,
 * so that callbacks still on their way cannot change what is counted.
 */
#include "CoreMIDITransportFixture.hpp"

#include "platform/midi/alsa/AlsaMIDIPlatform.hpp"

#include <gmock/gmock.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace q7 {
namespace {

using ::testing::ElementsAre;
using testing::CoreMIDITransportFixture;
using namespace std::chrono_literals;

using SetupTest = CoreMIDITransportFixture;

// One row per refused creation step, with the operation name the error must carry and the number
// of ports that must be disposed afterwards.
struct CreationFailure {
    SimulatedMIDIOperation refused;
    const char* operation;
    // This is 1 only when the output port is refused, because the input port was already created
    // by then and must be released.
    std::size_t portsDisposed;
};

TEST_F(SetupTest, ARefusedClientOrPortLeavesNothingAlive) {
    for (const CreationFailure& row : {CreationFailure{SimulatedMIDIOperation::createClient, "MIDIClientCreate", 0},
                                       CreationFailure{SimulatedMIDIOperation::createInputPort, "MIDIInputPortCreate", 0},
                                       CreationFailure{SimulatedMIDIOperation::createOutputPort, "MIDIOutputPortCreate", 1}}) {
        SCOPED_TRACE(row.operation);
        // Each row gets its own platform, so the injected fault and the call counts never mix with
        // the fixture's platform or with the previous row.
        auto fresh = std::make_shared<SimulatedMIDIPlatform>(clock);
        // The status -5 must come back unchanged inside the expected error.
        fresh->injectFault({.operation = row.refused, .status = -5});
        try {
            CoreMIDITransport::create(fresh, {.clock = clock});
            ADD_FAILURE() << "created";
        } catch (const MIDITransportError& error) {
            EXPECT_EQ(error, MIDITransportError::coreMIDI(row.operation, -5));
        }
        // The client exists, and must be disposed exactly once, whenever the refused step came
        // after client creation. For example, the input-port row expects disposeClient 1 and
        // disposePort 0.
        const bool clientMade = row.refused != SimulatedMIDIOperation::createClient;
        EXPECT_EQ(fresh->callCount(SimulatedMIDIOperation::disposeClient), clientMade ? 1u : 0u);
        EXPECT_EQ(fresh->callCount(SimulatedMIDIOperation::disposePort), row.portsDisposed);
        // Each fresh platform is stopped before the next row replaces it.
        fresh->stop();
    }
}

TEST_F(SetupTest, TheDetailsNameTheBackendCallThatFailed) {
    struct Case {
        SimulatedMIDIOperation refused;
        const char* operation;
        MIDIStatus status;
        const char* call;
        const char* details;
    };
    // Statuses are negated errno values, and the details add the system message and the signed
    // number. For example, -ENOENT ends in "No such file or directory (error -2)."
    const Case cases[] = {
        {SimulatedMIDIOperation::createClient, "MIDIClientCreate", -ENOENT, "snd_seq_open",
         "Technical details: snd_seq_open: No such file or directory (error -2)."},
        // The client is disposed after the port fails: the failure still names the port's call.
        {SimulatedMIDIOperation::createInputPort, "MIDIInputPortCreate", -ENOMEM, "snd_seq_create_simple_port",
         "Technical details: snd_seq_create_simple_port: Cannot allocate memory (error -12)."},
        {SimulatedMIDIOperation::createOutputPort, "MIDIOutputPortCreate", -EPERM, "snd_seq_create_simple_port",
         "Technical details: snd_seq_create_simple_port: Operation not permitted (error -1)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        auto fresh = std::make_shared<SimulatedMIDIPlatform>(clock);
        // The fault's call names which backend function the error reports as having failed.
        fresh->injectFault({.operation = c.refused, .status = c.status, .call = c.call});
        try {
            CoreMIDITransport::create(fresh, {.clock = clock});
            ADD_FAILURE() << "created";
        } catch (const MIDITransportError& error) {
            EXPECT_EQ(error, MIDITransportError::coreMIDI(c.operation, c.status, c.call));
            // EndsWith is used because what() carries other text before the technical details.
            EXPECT_THAT(error.what(), ::testing::EndsWith(c.details));
        }
        fresh->stop();
    }
}

// No sequencer has this name, so opening must fail on the real ALSA platform. The errno is not
// fixed, so the expected details are rebuilt from error.value().
TEST_F(SetupTest, WithoutAnALSASequencerTheDetailsNameTheALSACallAndItsReason) {
    AlsaMIDIPlatform::Options options;
    options.sequencerName = "q7-no-such-sequencer";
    const auto alsa = std::make_shared<AlsaMIDIPlatform>(options);
    try {
        CoreMIDITransport::create(alsa, {.clock = clock});
        ADD_FAILURE() << "created";
    } catch (const MIDITransportError& error) {
        EXPECT_EQ(error.text(), "MIDIClientCreate");
        EXPECT_EQ(error.platformCall(), "snd_seq_open");
        // value() holds the negative errno, so it is negated to look up the message, while the
        // number in parentheses keeps its sign.
        const std::string details = "Technical details: snd_seq_open: " +
                                    std::generic_category().message(static_cast<int>(-error.value())) +
                                    " (error " + std::to_string(error.value()) + ").";
        EXPECT_THAT(error.what(), ::testing::EndsWith(details));
    }
    alsa->stop();
}

// The fixture's own endpoint named Machine comes first, and the vanished position yields no entry.
// The unnamed offline source is expected as MIDI Input 3, and the destination is listed under its
// display name rather than its plain name.
TEST_F(SetupTest, EndpointsAreListedInPlatformOrderWithNameFallbacks) {
    platform->addVanishedSourcePosition();
    platform->addSource({.uniqueID = 7, .offline = true});
    platform->addDestination({.name = "plain", .displayName = "Shown", .manufacturer = "Elektron", .uniqueID = 9});
    makeTransport();
    const MIDIEndpointSnapshot snapshot = transport->endpointSnapshot();
    EXPECT_THAT(snapshot.inputs,
                ElementsAre(MIDIEndpoint{.id = inputID, .name = "Machine"},
                            MIDIEndpoint{.id = 7, .name = "MIDI Input 3", .isOnline = false}));
    EXPECT_THAT(snapshot.outputs, ElementsAre(MIDIEndpoint{.id = outputID, .name = "Machine"},
                                              MIDIEndpoint{.id = 9, .name = "Shown", .manufacturer = "Elektron"}));
}

// Each added source must produce exactly one snapshot. The last snapshot holds the fixture's input
// plus the two new ones, which makes 3.
TEST_F(SetupTest, EveryNotificationDeliversOneSnapshot) {
    makeTransport();
    platform->addSource({.name = "one", .uniqueID = 1});
    platform->addSource({.name = "two", .uniqueID = 2});
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.snapshots.size() == 2; }));
    // The barrier ensures no further snapshot is still queued before the count is read.
    receiveQueueBarrier();
    EXPECT_EQ(recorder.read(recorder.snapshots).size(), 2u);
    EXPECT_EQ(recorder.read(recorder.snapshots).back().inputs.size(), 3u);
}

// Both selections reject the unknown ID, and the generation stays unchanged. That proves the ID
// check runs before any receive state is reset.
TEST_F(SetupTest, AnUnknownIdentifierFailsEitherSelectionBeforeAnythingChanges) {
    makeTransport();
    const std::uint64_t generation = transport->receiveGeneration();
    try {
        transport->selectInput(4242);
        ADD_FAILURE();
    } catch (const MIDITransportError& error) {
        EXPECT_EQ(error, MIDITransportError::endpointUnavailable(4242));
    }
    EXPECT_THROW(transport->selectOutput(4242), MIDITransportError);
    EXPECT_EQ(transport->receiveGeneration(), generation);
}

// Deselecting when nothing is selected still bumps the generation by one. It also emits a single
// stateReset that discards 0 bytes and names the new generation.
TEST_F(SetupTest, DeselectingWithNothingSelectedStillStartsAGenerationAndResets) {
    makeTransport();
    recorder.attachDiagnostics(*transport);
    const std::uint64_t generation = transport->receiveGeneration();
    transport->selectInput(std::nullopt);
    receiveQueueBarrier();
    EXPECT_EQ(transport->receiveGeneration(), generation + 1);
    const auto resets = recorder.named("midi1.receive.stateReset");
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].fields, (std::map<std::string, std::string>{{"reason", "MIDI input endpoint changed"},
                                                                    {"discardedByteCount", "0"},
                                                                    {"generation", std::to_string(generation + 1)}}));
}

// One injection carrying two SysEx messages must arrive as two separate messages.
TEST_F(SetupTest, ASelectedSourceDeliversItsMessagesAndReselectingStartsAFreshGeneration) {
    makeTransport();
    transport->selectInput(inputID);
    const std::uint64_t first = transport->receiveGeneration();
    platform->injectInput(source, Bytes{0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7});
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.messages.size() == 2; }));
    EXPECT_THAT(recorder.read(recorder.messages), ElementsAre(Bytes{0xF0, 0x01, 0xF7}, Bytes{0xF0, 0x02, 0xF7}));

    // Reselecting the same source starts generation first + 1 but keeps exactly one connection,
    // and input keeps arriving afterwards.
    transport->selectInput(inputID);
    EXPECT_EQ(transport->receiveGeneration(), first + 1);
    EXPECT_EQ(platform->connectionCount(), 1u);
    platform->injectInput(source, Bytes{0xF0, 0x03, 0xF7});
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.messages.size() == 3; }));
    transport->selectInput(std::nullopt);
    EXPECT_EQ(platform->connectionCount(), 0u);
}

// generationBumped says whether the failed step came after the generation moved on, and
// stillConnected says whether the old source connection survives.
struct SelectionFailure {
    const char* name;
    SimulatedMIDIFault fault;
    const char* operation;
    bool generationBumped;
    bool stillConnected;
};

// Only a failed disconnect keeps both the old generation and the old connection. A failure in
// dispose, re-create or connect has already bumped the generation and leaves nothing connected.
TEST_F(SetupTest, EachFailedStepOfAnInputSelectionLeavesItsStatedState) {
    const SelectionFailure rows[] = {
        {"disconnect", {.operation = SimulatedMIDIOperation::disconnectSource, .status = -3}, "MIDIPortDisconnectSource",
         false, true},
        {"dispose", {.operation = SimulatedMIDIOperation::disposePort, .status = -3}, "MIDIPortDispose", true, false},
        {"re-create", {.operation = SimulatedMIDIOperation::createInputPort, .status = -3}, "MIDIInputPortCreate",
         true, false},
        {"connect", {.operation = SimulatedMIDIOperation::connectSource, .status = -3}, "MIDIPortConnectSource", true,
         false},
    };
    for (const SelectionFailure& row : rows) {
        SCOPED_TRACE(row.name);
        // A new transport per row starts each row from a single, freshly made selection.
        makeTransport();
        transport->selectInput(inputID);
        const std::uint64_t generation = transport->receiveGeneration();
        platform->injectFault(row.fault);
        try {
            transport->selectInput(inputID);
            ADD_FAILURE() << "selected";
        } catch (const MIDITransportError& error) {
            EXPECT_EQ(error, MIDITransportError::coreMIDI(row.operation, -3));
        }
        EXPECT_EQ(transport->receiveGeneration(), row.generationBumped ? generation + 1 : generation);
        // Still connected means still receiving under the old generation.
        platform->injectInput(source, Bytes{0xF0, 0x05, 0xF7});
        // The barrier and settle give any input that did get through the chance to be recorded
        // before the check.
        receiveQueueBarrier();
        platform->settle();
        if (row.stillConnected) {
            ASSERT_TRUE(recorder.waitFor([&] { return recorder.messages.size() == 1; }));
        }
        // Stopping before the count is read means no late delivery can raise it.
        transport->stop();
        EXPECT_EQ(recorder.read(recorder.messages).size(), row.stillConnected ? 1u : 0u);
        // Faults and recorded messages are cleared so the next row starts clean.
        platform->clearFaults();
        recorder.messages.clear();
    }
}

// A 16-byte ring is too small to build the ingress, so selection fails after bumping the
// generation and connects nothing.
TEST_F(SetupTest, AnIngressThatCannotBeMadeLeavesTheInputDeselected) {
    makeTransport({.ingressCapacities = {.ringBytes = 16}});
    const std::uint64_t generation = transport->receiveGeneration();
    try {
        transport->selectInput(inputID);
        ADD_FAILURE() << "selected";
    } catch (const MIDITransportError& error) {
        EXPECT_EQ(error, MIDITransportError::receiveIngressAllocationFailed());
    }
    EXPECT_EQ(transport->receiveGeneration(), generation + 1);
    EXPECT_EQ(platform->connectionCount(), 0u);
}

// Attaching a raw-batch handler to an ingress that is already running must start batch
// diagnostics, each carrying a hash and the source's ID and name.
TEST_F(SetupTest, SettingARawBatchHandlerSwitchesTheRunningIngressDiagnosticsOn) {
    makeTransport();
    transport->selectInput(inputID);
    platform->injectInput(source, Bytes{0xF0, 0x01, 0xF7});
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.messages.size() == 1; }));
    recorder.attachRawBatches(*transport);
    platform->injectInput(source, Bytes{0xF0, 0x02, 0xF7});
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.messages.size() == 2; }));
    const auto batches = recorder.read(recorder.rawBatches);
    ASSERT_FALSE(batches.empty());
    EXPECT_TRUE(batches.back().acceptedFNV1a64.has_value());
    EXPECT_EQ(batches.back().sourceEndpointID, inputID);
    EXPECT_EQ(batches.back().sourceEndpointName, "Machine");

    // Clearing the handler with an empty value stops new batches, so the batch count stays where
    // it was.
    transport->setOnRawReceiveBatch({});
    platform->injectInput(source, Bytes{0xF0, 0x03, 0xF7});
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.messages.size() == 3; }));
    EXPECT_EQ(recorder.read(recorder.rawBatches).size(), batches.size());
}

// Once the platform has run the read callbacks, settling hands on every
// complete message at once, and waits for nothing that makes no message.
TEST_F(SetupTest, SettlingReceivedInputHandsOnEveryCompleteMessage) {
    // 70,000 bytes spread over many packet lists and batches, with SysEx framing at both ends.
    Bytes dump(70'000, 0x11); // many packet lists, and batches
    dump.front() = 0xF0;
    dump.back() = 0xF7;
    struct Case {
        const char* name;
        Bytes input;
        std::vector<Bytes> messages;
    };
    // The cases run in order on one connection. The unfinished message stays pending until the
    // next case completes it, and the stray 0x90 0x40 forms no message. The realtime bytes F8, FE
    // and FA do not appear in any expected message.
    const Case cases[] = {
        {"messages", {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7}, {{0xF0, 0x01, 0xF7}, {0xF0, 0x02, 0xF7}}},
        {"realtime bytes inside and around", {0xF8, 0xF0, 0x03, 0xFE, 0xF7, 0xFA}, {{0xF0, 0x03, 0xF7}}},
        {"an unfinished message", {0xF0, 0x04, 0x05}, {}},
        {"its end and a stray status", {0x06, 0xF7, 0x90, 0x40}, {{0xF0, 0x04, 0x05, 0x06, 0xF7}}},
        {"a long message", dump, {dump}},
    };
    makeTransport();
    transport->selectInput(inputID);
    std::vector<Bytes> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform->injectInput(source, c.input);
        // The platform's read callbacks run first, and only then can settleReceivedInput hand on
        // everything that is complete.
        platform->settle();
        transport->settleReceivedInput();
        // The recorder is never cleared, so the expected list grows across all the cases.
        expected.insert(expected.end(), c.messages.begin(), c.messages.end());
        ASSERT_EQ(recorder.read(recorder.messages), expected);
    }
    // A stopped transport has nothing on its way and returns at once.
    platform->injectInput(source, Bytes{0xF0, 0x07, 0xF7});
    transport->stop();
    transport->settleReceivedInput();
}

TEST_F(SetupTest, StopEndsEveryCallbackAndLetsTheClientGo) {
    makeTransport();
    transport->selectInput(inputID);
    // 4096 bytes are still in flight when stop is called.
    platform->injectInput(source, Bytes(4096, 0x01));
    transport->stop();
    // A second stop must change nothing: the client is disposed only once.
    transport->stop();
    EXPECT_EQ(platform->connectionCount(), 0u);
    EXPECT_EQ(platform->callCount(SimulatedMIDIOperation::disposeClient), 1u);
    // After stop, a new source produces no snapshot and sends throw. Releasing the transport
    // afterwards must also be harmless.
    platform->addSource({});
    platform->settle();
    EXPECT_TRUE(recorder.read(recorder.snapshots).empty());
    EXPECT_THROW(transport->send(Bytes{0xF0, 0xF7}), MIDITransportError);
    transport.reset();
}

} // namespace
} // namespace q7
