/*
 * Tests the decode side of the transport. It feeds NativeMIDIReceiveBatch values straight into
 * enqueueDecode, or raw input through the simulated platform, and checks the delivered messages,
 * the issues and the diagnostic events. Each batch carries a receive generation.
 * cancelPendingReceives moves the generation on, and batches stamped with an older one are
 * reported but not decoded. The fixture's receiveQueueBarrier orders every check after the decode
 * jobs queued before it.
 */
#include "CoreMIDITransportFixture.hpp"

#include <gmock/gmock.h>

namespace q7 {
namespace {

using ::testing::ElementsAre;
using testing::CoreMIDITransportFixture;
using namespace std::chrono_literals;

class ReceiveTest : public CoreMIDITransportFixture {
protected:
    ReceiveTest() {
        makeTransport();
        recorder.attachDiagnostics(*transport);
    }

    // A batch as the ingress of the selected source would hand it over.
    NativeMIDIReceiveBatch batch(Bytes bytes, std::uint64_t generation) const {
        // acceptedByteCount matches the bytes and callbackCount is 1. The generation comes from
        // the caller, so tests can build stale batches.
        NativeMIDIReceiveBatch made;
        made.acceptedByteCount = static_cast<std::int64_t>(bytes.size());
        made.bytes = std::move(bytes);
        made.source = source;
        made.generation = generation;
        made.callbackCount = 1;
        return made;
    }
};

TEST_F(ReceiveTest, AStaleBatchIsReportedRawThenDiscardedWithoutCountingAsActivity) {
    recorder.attachRawBatches(*transport);
    // old is read before the cancel and becomes stale once the cancel moves the generation to old
    // + 1.
    const std::uint64_t old = transport->receiveGeneration();
    transport->cancelPendingReceives();
    std::promise<MIDIReceiveDrainResult> drained;
    auto result = drained.get_future();
    // The drain starts after the cancel, so it runs under the new generation, with a quiet period
    // of 1 s and a timeout of 2 s.
    transport->drainPendingReceives(1, 2, [&](const MIDIReceiveDrainResult& r) { drained.set_value(r); });
    receiveQueueBarrier();
    // Events from the cancel and the barrier are cleared, so only those of the stale batch are
    // checked.
    recorder.clearEvents();

    clock->advance(500ms);
    // A stale batch still yields a callback event and a raw batch, but no decoded message.
    transport->enqueueDecode(batch(Bytes{0xF0, 0x01, 0xF7}, old));
    receiveQueueBarrier();
    EXPECT_THAT(recorder.eventNames(),
                ElementsAre("midi1.receive.callback", "midi1.receive.discardedStaleCallback"));
    const auto stale = recorder.named("midi1.receive.discardedStaleCallback");
    EXPECT_EQ(stale[0].fields.at("generation"), std::to_string(old));
    EXPECT_EQ(stale[0].fields.at("currentGeneration"), std::to_string(old + 1));
    EXPECT_EQ(stale[0].fields.at("sourceEndpointID"), std::to_string(inputID));
    EXPECT_EQ(recorder.read(recorder.rawBatches).size(), 1u);
    EXPECT_TRUE(recorder.read(recorder.messages).empty());

    // Not activity: the drain's quiet second still counts from its start.
    clock->advance(500ms);
    receiveQueueBarrier();
    // Quiet is reached at 1 s from the drain's start; if the stale batch at 500 ms had counted as
    // activity, quiet would not come until 1.5 s.
    ASSERT_EQ(result.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(result.get(), MIDIReceiveDrainResult(true, 0));
}

TEST_F(ReceiveTest, ALossyBatchDeliversTheMessagesBeforeTheLossAndDiscardsOnlyTheCutOne) {
    const std::uint64_t generation = transport->receiveGeneration();
    // The first message is whole; the second was cut by the loss of 5 bytes.
    transport->enqueueDecode(batch(Bytes{0xF0, 0x01, 0x02, 0xF7, 0xF0, 0x03, 0x04}, generation));
    NativeMIDIReceiveBatch lossy = batch(Bytes{0x05, 0x06}, generation);
    lossy.droppedByteCount = 5;
    transport->enqueueDecode(lossy);
    // The next whole message after the loss decodes normally.
    transport->enqueueDecode(batch(Bytes{0xF0, 0x07, 0xF7}, generation));
    receiveQueueBarrier();

    EXPECT_THAT(recorder.read(recorder.messages), ElementsAre(Bytes{0xF0, 0x01, 0x02, 0xF7}, Bytes{0xF0, 0x07, 0xF7}));
    // The discarded count is 5 + 5: the three held bytes and the lossy batch's two bytes make the
    // first 5, and the lost bytes make the second.
    EXPECT_THAT(recorder.read(recorder.issues),
                ElementsAre(MIDITransportIssue::malformedReceive(inputID, "MIDI receive ingress buffer overflow",
                                                                 5 + 5, 1)));
}

TEST_F(ReceiveTest, AnInputLossReportedByThePlatformKeepsTheWholeMessagesBeforeIt) {
    transport->selectInput(inputID);
    // F0 02 is the unfinished message held when the loss arrives, and it gives the 2 discarded
    // bytes checked below.
    platform->injectInput(source, Bytes{0xF0, 0x01, 0xF7, 0xF0, 0x02});
    platform->injectInputLoss(source);
    platform->injectInput(source, Bytes{0xF0, 0x03, 0xF7});
    // Input comes in on the platform's own thread, so the test waits until both messages have
    // arrived.
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.messages.size() == 2; }));
    EXPECT_THAT(recorder.read(recorder.messages), ElementsAre(Bytes{0xF0, 0x01, 0xF7}, Bytes{0xF0, 0x03, 0xF7}));
    const auto issues = recorder.read(recorder.issues);
    ASSERT_EQ(issues.size(), 1u);
    const auto& malformed = std::get<MIDITransportIssue::MalformedReceive>(issues[0].value);
    EXPECT_EQ(malformed.reason, "MIDI receive ingress buffer overflow");
    EXPECT_EQ(malformed.discardedByteCount, 2);
}

TEST_F(ReceiveTest, MalformedInputIsReportedWithARunningCount) {
    const std::uint64_t generation = transport->receiveGeneration();
    // Two messages are cut by status bytes before a complete F0 03 F7; each cut message is an
    // issue, and the running total rises by one each time.
    transport->enqueueDecode(batch(Bytes{0xF0, 0x01, 0x90, 0x40, 0xF0, 0x02, 0x91, 0xF0, 0x03, 0xF7}, generation));
    receiveQueueBarrier();
    const auto issues = recorder.read(recorder.issues);
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(std::get<MIDITransportIssue::MalformedReceive>(issues[0].value).totalCount, 1u);
    EXPECT_EQ(std::get<MIDITransportIssue::MalformedReceive>(issues[1].value).totalCount, 2u);
    EXPECT_EQ(transport->receiveMalformedEventCount(), 2u);
    // Only the complete final message is delivered.
    EXPECT_THAT(recorder.read(recorder.messages), ElementsAre(Bytes{0xF0, 0x03, 0xF7}));
    EXPECT_EQ(recorder.named("midi1.sysex.malformed").back().fields.at("totalCount"), "2");
}

TEST_F(ReceiveTest, CancellingWithNothingBufferedResetsOnceUnderTheNewGeneration) {
    // With nothing buffered, the reset is reported under the generation the cancel just made, and
    // its fields name no source.
    transport->cancelPendingReceives();
    receiveQueueBarrier();
    const auto resets = recorder.named("midi1.receive.stateReset");
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].fields, (std::map<std::string, std::string>{
                                    {"reason", "MIDI receive cancelled"},
                                    {"discardedByteCount", "0"},
                                    {"generation", std::to_string(transport->receiveGeneration())}}));
}

TEST_F(ReceiveTest, CancellingWithBufferedBytesDiscardsThemUnderTheOldGeneration) {
    const std::uint64_t old = transport->receiveGeneration();
    Bytes partial(50, 0x11);
    partial.front() = 0xF0;
    // The 50 bytes start a message that never ends, so all of them are held.
    transport->enqueueDecode(batch(partial, old));
    receiveQueueBarrier();
    recorder.clearEvents();
    transport->cancelPendingReceives();
    receiveQueueBarrier();
    const auto resets = recorder.named("midi1.receive.stateReset");
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].fields.at("discardedByteCount"), "50");
    // With bytes buffered, the reset is reported under the generation they arrived with, together
    // with their source.
    EXPECT_EQ(resets[0].fields.at("generation"), std::to_string(old));
    EXPECT_EQ(resets[0].fields.at("sourceEndpointID"), std::to_string(inputID));
    // The rest of the cancelled message, still stamped with the old generation, goes nowhere.
    transport->enqueueDecode(batch(Bytes{0x12, 0xF7}, old));
    receiveQueueBarrier();
    EXPECT_TRUE(recorder.read(recorder.messages).empty());
}

TEST_F(ReceiveTest, AMessageCompletedWhileACancelBumpsTheGenerationIsNotDelivered) {
    const std::uint64_t generation = transport->receiveGeneration();
    // The cancel runs inside the message event, after the message is complete but before it is
    // delivered, and that alone keeps it from being delivered.
    transport->setOnTransportDiagnostic([this](const MIDITransportDiagnosticEvent& event) {
        if (event.name == "midi1.sysex.message") {
            transport->cancelPendingReceives();
        }
    });
    transport->enqueueDecode(batch(Bytes{0xF0, 0x01, 0xF7}, generation));
    receiveQueueBarrier();
    EXPECT_TRUE(recorder.read(recorder.messages).empty());
    EXPECT_EQ(transport->receiveGeneration(), generation + 1);
}

TEST_F(ReceiveTest, AMachinedrumDumpIsValidatedBeforeItIsDelivered) {
    const Bytes kit{0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x52, 0x01, 0x01, 0x07, 0x00, 0xF7};
    // Delivery is logged into the recorder's own event list, under its mutex, so its place among
    // the diagnostic events can be checked.
    transport->setOnReceiveBytes([this](const Bytes&) {
        const std::lock_guard lock(recorder.mutex);
        recorder.events.push_back({"delivered", {}});
    });
    transport->enqueueDecode(batch(kit, transport->receiveGeneration()));
    // A second message without the kit's header gets no validation event.
    transport->enqueueDecode(batch(Bytes{0xF0, 0x7E, 0xF7}, transport->receiveGeneration()));
    receiveQueueBarrier();
    const auto names = recorder.eventNames();
    // The validation event comes before delivery, and a false result does not stop the delivery.
    EXPECT_THAT(names, ElementsAre("midi1.receive.callback", "midi1.sysex.start", "midi1.sysex.continue",
                                   "midi1.sysex.end", "midi1.sysex.message", "machinedrum.receive.validation",
                                   "delivered", "midi1.receive.callback", "midi1.sysex.start", "midi1.sysex.continue",
                                   "midi1.sysex.end", "midi1.sysex.message", "delivered"));
    const auto validation = recorder.named("machinedrum.receive.validation").at(0).fields;
    EXPECT_EQ(validation.at("command"), "0x52");
    EXPECT_EQ(validation.at("position"), "7");
    EXPECT_EQ(validation.at("valid"), "false");
    EXPECT_EQ(validation.at("storedChecksum"), "unavailable");
    // messageByteCount is the 12 bytes of the kit.
    EXPECT_EQ(validation.at("messageByteCount"), "12");
}

TEST_F(ReceiveTest, RealtimeAndStrayEndBytesAreReportedAsEvents) {
    // An F7 with no SysEx open and the realtime FA are each reported as an event, not as an issue
    // or a message.
    transport->enqueueDecode(batch(Bytes{0xF7, 0xFA}, transport->receiveGeneration()));
    receiveQueueBarrier();
    const auto ignored = recorder.named("midi1.systemCommon.ignored");
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(ignored[0].fields.at("status"), "0xF7");
    EXPECT_EQ(ignored[0].fields.at("reason"), "no active SysEx message");
    EXPECT_EQ(recorder.named("midi1.realtime").at(0).fields.at("status"), "0xFA");
}

TEST_F(ReceiveTest, TheCallbackEventCarriesTheBatchCounters) {
    NativeMIDIReceiveBatch counted = batch(Bytes{0xF0, 0xF7}, transport->receiveGeneration());
    counted.hashesAvailable = true;
    // With hashesAvailable set, the accepted hash is printed as 16 lowercase hex digits.
    counted.acceptedFNV1a64 = 0xABCDEF;
    counted.queueHighWaterByteCount = 77;
    // Setting bucket 2 to 3 shows up in third place of the twelve printed buckets.
    counted.callbackByteLengthBuckets[2] = 3;
    transport->enqueueDecode(counted);
    receiveQueueBarrier();
    const auto fields = recorder.named("midi1.receive.callback").at(0).fields;
    EXPECT_EQ(fields.at("acceptedFNV1a64"), "0000000000abcdef");
    EXPECT_EQ(fields.at("observedFNV1a64"), "unavailableByDesign");
    EXPECT_EQ(fields.at("ringHighWaterMark"), "77");
    EXPECT_EQ(fields.at("callbackByteLengthBuckets"), "0,0,3,0,0,0,0,0,0,0,0,0");
    EXPECT_EQ(fields.at("protocol"), "MIDI1Raw");
    EXPECT_EQ(fields.at("byteCount"), "2");
    // The callback event carries no cumulative callback count.
    EXPECT_EQ(fields.count("cumulativeCallbackCount"), 0u);
}

} // namespace
} // namespace q7
