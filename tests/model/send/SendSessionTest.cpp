/*
 * Drives whole send sessions of the app model against simulated MIDI instruments, then checks the
 * status text, item states, progress, wire timing and diagnostic events each session ends with.
 * SendBench saves the input and output endpoint preferences into the harness store before start()
 * builds the model, so the model has its routing from the start. send() fills the list and
 * selection and presses Send; finish() or advanceUntil() then move simulated time until the
 * session ends. Simulated devices either attach to the ports themselves or answer through a hook
 * installed before start(). ThreadedBench uses real work queues so Stop or an unplugged output can
 * land while the send thread waits.
 */
#include "model/support/ItemFixtures.hpp"
#include "model/support/ModelHarness.hpp"
#include "model/support/SimulatedMDSMachinedrum.hpp"
#include "model/support/SimulatedSDSSampler.hpp"
#include "model/support/SimulatedTM1.hpp"

#include "core/sds/SDSControlMessage.hpp"
#include "midi/capture/CaptureTestSupport.hpp"
#include "midi/transport/MockMIDITransport.hpp"

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

using namespace std::chrono_literals;
using StateKind = TransferItem::State::Kind;
using Reply = SimulatedSDSSampler::Reply;

// Endpoint IDs for the single instrument the bench registers; the input ID is left out of the
// preferences when withInput is false.
constexpr std::int32_t inputID = 21;
constexpr std::int32_t outputID = 22;

// A generic (non-Elektron) SysEx message of size bytes.
Bytes genericMessage(std::size_t size, std::uint8_t fill = 0x11) {
    // Filling first and then overwriting the ends keeps the size exact, framing included:
    // genericMessage(100) is 100 bytes from F0 to F7, which the timing check relies on. size must
    // be at least 2 for message[1] to exist.
    Bytes message(size, fill);
    message.front() = 0xF0;
    message[1] = 0x7D;
    message.back() = 0xF7;
    return message;
}

// Builds one empty MDS package per slot and concatenates all their frames, so machinesInSlots({0,
// 1, 2}) is one file holding three machines in slot order.
std::vector<Bytes> machinesInSlots(std::initializer_list<std::uint8_t> slots) {
    std::vector<Bytes> messages;
    for (const std::uint8_t slot : slots) {
        for (Bytes& frame : frameMDSPackage(makeMDSPackage({}, slot), {.slot = slot})) {
            messages.push_back(std::move(frame));
        }
    }
    return messages;
}

// Turns an instant into seconds since the clock's epoch so arrival gaps can be compared as
// doubles.
double seconds(MonotonicInstant instant) { return std::chrono::duration<double>(instant.time_since_epoch()).count(); }

// The model on the simulated service with its stored input and output wired
// to one instrument.
struct SendBench {
    ModelHarness harness;
    ModelHarness::Ports ports;
    // Null until start() runs; every helper that touches the model needs start() first.
    std::shared_ptr<AppModel> model;

    // Preferences go into the store here, before start(), because the model reads them when it is
    // built; withInput false leaves inputEndpointID empty so a test can see what needs a reply
    // channel.
    explicit SendBench(AppPreferences preferences = {}, bool withInput = true) {
        ports = harness.addEndpoints(inputID, outputID, "Instrument");
        preferences.inputEndpointID = withInput ? std::optional<std::int32_t>(inputID) : std::nullopt;
        preferences.outputEndpointID = outputID;
        preferences.save(*harness.store);
    }
    // Builds the model from the saved preferences with automatic turbo detection off; tests call
    // it after attaching any simulated device or answer hook.
    void start() { model = harness.start({.automaticallyDetectTurbo = false}); }

    // Puts items in the list, selects them all and presses Send.
    void send(std::vector<TransferItem> list) {
        // Selection is by ID, so every item in the list ends up selected whatever its position.
        std::set<UUID> selected;
        for (const TransferItem& item : list) {
            selected.insert(item.id);
        }
        model->items.set(std::move(list));
        model->selection.set(std::move(selected));
        model->sendSelected();
    }
    // Returns false if the harness gives up before isSending() turns false, which the tests treat
    // as a hung session.
    bool finish() { return harness.runUntil([&] { return !model->isSending(); }); }
    // Moves time in 1 ms steps until condition holds.
    bool advanceUntil(const std::function<bool()>& condition) {
        // 20,000 steps of 1 ms bound the wait at 20 s of simulated time; settling input before
        // each check lets replies already delivered be handled before the condition is read.
        for (int step = 0; step < 20'000; ++step) {
            harness.settleInput();
            if (condition()) {
                return true;
            }
            harness.advance(1ms);
        }
        return false;
    }
    const TransferItem& item(std::size_t index) const { return model->items()[index]; }
};

// Zero delay ticks removes the pause between messages, so only wire time and device replies set
// the pace.
AppPreferences noDelay(AppPreferences preferences = {}) {
    preferences.delayTicks = 0;
    return preferences;
}

TEST(SendSession, RawMessagesArePacedByWireTimeAndTheDelay) {
    SendBench bench(AppPreferences{.delayTicks = 1});
    // The sink records when each message arrives, measured on the wire clock.
    SimulatedTM1 sink(bench.harness.platform(), bench.harness.wireClock, bench.ports.destination, bench.ports.source);
    bench.start();
    // Three identical 100-byte messages give two gaps to measure.
    const std::vector<Bytes> messages(3, genericMessage(100));
    bench.send({sysExItem("Three.syx", messages)});
    ASSERT_TRUE(bench.finish());

    EXPECT_EQ(bench.model->statusText(), "Submitted 1 transfer to MIDI transport; hardware receipt is unverified");
    EXPECT_EQ(bench.item(0).state.kind, StateKind::submitted);
    EXPECT_EQ(bench.item(0).progress, 1.0);
    EXPECT_EQ(bench.model->overallProgress(), 1.0);
    EXPECT_FALSE(bench.model->frozenTransferPlan());
    const auto arrivals = sink.arrivals();
    ASSERT_EQ(arrivals.size(), 3u);
    // 100 bytes take 0.032 s at 3,125 bytes per second; a tick is 1/60 s.
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        // Each gap is wire time plus one tick: 0.032 + 0.0167 is about 0.0487 s, allowed to be off
        // by half a millisecond.
        EXPECT_NEAR(seconds(arrivals[i].at) - seconds(arrivals[i - 1].at), 0.032 + 1.0 / 60, 0.0005);
    }
}

TEST(SendSession, ASysExFileThatNoLongerParsesFailsBeforeAnyByteGoesOut) {
    SendBench bench(noDelay());
    bench.start();
    TransferItem broken = sysExItem("Broken.syx", {genericMessage(10)});
    // Swapping in an unterminated message after the item was built means it only fails to parse
    // when the send reaches it.
    broken.data = std::make_shared<const Bytes>(Bytes{0xF0, 0x7D, 0x01});
    bench.send({broken, sysExItem("Next.syx", {genericMessage(10)})});
    ASSERT_TRUE(bench.finish());
    EXPECT_EQ(bench.item(0).state.kind, StateKind::failed);
    EXPECT_EQ(bench.model->statusText(), bench.item(0).state.reason);
    // The failure stops the queue, so the next item is left ready rather than sent.
    EXPECT_EQ(bench.item(1).state.kind, StateKind::ready);
    // The destination received nothing, showing the parse happens before any byte is written.
    EXPECT_TRUE(bench.harness.platform().receivedBytes(bench.ports.destination).empty());
}

TEST(SendSession, TheSummaryNamesWhatEachKindOfItemAchieved) {
    struct Case {
        bool sdsHandshake;
        bool mdsHandshake;
        std::vector<std::string> kinds; // "raw", "sds", "mds"
        std::string status;
    };
    // Each case pairs handshake settings and a mix of item kinds with the summary the session must
    // end with; the wording differs for raw only, SDS only, and mixed outcomes.
    const Case cases[] = {
        {false, false, {"raw", "raw", "raw"}, "Submitted 3 transfers to MIDI transport; hardware receipt is unverified"},
        {true, false, {"sds", "sds"}, "ACK-completed 2 SDS transfers"},
        {true, false, {"sds", "raw"},
         "Completed: 1 ACK-completed, 1 transport-submitted; raw device receipt is unverified"},
        {true, true, {"mds", "sds", "raw"},
         "Installed 1 MDS machine \u2022 1 SDS ACK-completed \u2022 1 transport-submitted; hardware receipt "
         "unverified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        SendBench bench(noDelay({.useHandshake = c.sdsHandshake, .useMDSHandshake = c.mdsHandshake}));
        // One instrument that speaks both protocols.
        const SimulatedMDSMachinedrum machinedrum;
        const SimulatedSDSSampler sampler;
        // The MDS hook answers first; an empty reply list means the message was not MDS, so it
        // falls through to the SDS hook and one port speaks both protocols.
        bench.harness.platform().setAnswerHook(
            bench.ports.destination, bench.ports.source,
            [mds = machinedrum.hook(), sds = sampler.hook()](const Bytes& message) {
                std::vector<Bytes> replies = mds(message);
                return replies.empty() ? sds(message) : replies;
            });
        bench.start();
        std::vector<TransferItem> list;
        for (const std::string& kind : c.kinds) {
            if (kind == "raw") {
                list.push_back(sysExItem("Raw.syx", {genericMessage(20)}));
            } else if (kind == "sds") {
                list.push_back(sysExItem("Dump.syx", sdsDump(80)));
            } else {
                list.push_back(sysExItem("Machine.syx", machinesInSlots({0})));
            }
        }
        bench.send(std::move(list));
        ASSERT_TRUE(bench.finish());
        EXPECT_EQ(bench.model->statusText(), c.status);
    }
}

} // namespace
} // namespace q7::testing

namespace q7::testing {
namespace {

TEST(SendSession, AThreeDumpSDSFileIsAcknowledgedDumpByDump) {
    SendBench bench(noDelay({.useHandshake = true}));
    SimulatedSDSSampler sampler(bench.harness.platform(), bench.ports.destination, bench.ports.source);
    bench.start();
    std::vector<Bytes> file;
    // Dumps numbered 3, 4 and 5 are concatenated into one file and sent as a single item.
    for (const std::uint16_t number : std::vector<std::uint16_t>{3, 4, 5}) {
        for (Bytes& message : sdsDump(100, number)) {
            file.push_back(std::move(message));
        }
    }
    bench.send({sysExItem("Three.syx", file)});
    ASSERT_TRUE(bench.finish());
    EXPECT_EQ(bench.model->statusText(), "ACK-completed 1 SDS transfer");
    // The sampler saw each dump's header in file order, so the file is sent and acknowledged dump
    // by dump.
    EXPECT_EQ(sampler.headerSampleNumbers(), (std::vector<std::uint16_t>{3, 4, 5}));
    EXPECT_EQ(bench.item(0).state.kind, StateKind::submitted);
    EXPECT_TRUE(bench.item(0).detail.ends_with(" Handshake ACK-completed. 3 SDS dumps were completed."))
        << bench.item(0).detail;
    // acknowledgedCount counts items, not dumps, so three dumps in one file give 1.
    EXPECT_EQ(bench.model->sendSession().acknowledgedCount, 1);
    EXPECT_EQ(bench.model->samplePosition(), 0) << "an SDS file leaves the sample position alone";
}

TEST(SendSession, TheSamplerDecidesHowAHandshakeDumpEnds) {
    struct Case {
        Reply reply;
        StateKind state;
        std::string statusStart;
    };
    const Case cases[] = {
        {Reply::negativeAcknowledge, StateKind::submitted, "ACK-completed 1 SDS transfer"},
        {Reply::waitThenAcknowledge, StateKind::submitted, "ACK-completed 1 SDS transfer"},
        {Reply::cancel, StateKind::failed, "SDS transfer failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reply));
        SendBench bench(noDelay({.useHandshake = true}));
        SimulatedSDSSampler sampler(bench.harness.platform(), bench.ports.destination, bench.ports.source);
        // Only the third frame on its first receipt gets the case's reply and everything else is
        // acknowledged; a NAK or WAIT there still ends ACK-completed, while CANCEL fails the item.
        sampler.setScript([&](std::size_t frame, int receipt) {
            return frame == 2 && receipt == 1 ? c.reply : Reply::acknowledge;
        });
        bench.start();
        bench.send({sysExItem("Dump.syx", sdsDump(120)), sysExItem("Next.syx", {genericMessage(10)})});
        ASSERT_TRUE(bench.finish());
        // With a second item the summary may take the mixed form that starts with "Completed: ",
        // so either start is accepted.
        EXPECT_TRUE(bench.model->statusText().starts_with(c.statusStart) ||
                    bench.model->statusText().starts_with("Completed: ")) << bench.model->statusText();
        EXPECT_EQ(bench.item(0).state.kind, c.state);
        // A failed first item stops the queue and leaves the second ready; otherwise the raw item
        // follows and is submitted.
        EXPECT_EQ(bench.item(1).state.kind, c.state == StateKind::failed ? StateKind::ready : StateKind::submitted);
    }
}

TEST(SendSession, AudioItemsGoToTheirSlotsAndMoveTheSamplePosition) {
    SendBench bench(noDelay({.useHandshake = true, .useExtendedSDS = true}));
    SimulatedSDSSampler sampler(bench.harness.platform(), bench.ports.destination, bench.ports.source);
    bench.start();
    // Audio items take consecutive slots from the sample position: 5 and 6 here, after which the
    // position reads 7.
    bench.model->samplePosition.set(5);
    bench.send({audioItem("Kick.wav"), audioItem("Snare.wav")});
    ASSERT_TRUE(bench.finish());
    EXPECT_EQ(bench.model->statusText(), "ACK-completed 2 SDS transfers");
    EXPECT_EQ(sampler.headerSampleNumbers(), (std::vector<std::uint16_t>{5, 6}));
    EXPECT_EQ(bench.model->samplePosition(), 7);
    EXPECT_EQ(bench.item(1).state.kind, StateKind::submitted);
}

TEST(SendSession, MachinesAreInstalledOneByOneWithTheirSlots) {
    SendBench bench(noDelay({.useMDSHandshake = true}));
    SimulatedMDSMachinedrum machinedrum(bench.harness.platform(), bench.ports.destination, bench.ports.source);
    bench.start();
    std::vector<std::string> statuses;
    // Records every status text in order, since the per-machine messages are replaced long before
    // finish() returns.
    bench.model->observation.addObserver([&](AppModelProperty property) {
        if (property == AppModelProperty::statusText) {
            statuses.push_back(bench.model->statusText());
        }
    });
    bench.send({sysExItem("Kick.syx", machinesInSlots({0, 1, 2}))});
    ASSERT_TRUE(bench.finish());
    EXPECT_EQ(bench.model->statusText(), "Installed 3 MDS machines");
    EXPECT_EQ(bench.item(0).state.kind, StateKind::installed);
    // Only the first and last progress messages are required; the middle one may or may not be
    // observed.
    for (const std::string text : {"Sending Kick.syx \u2022 machine 1 of 3", "Sending Kick.syx \u2022 machine 3 of 3"}) {
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), text), statuses.end()) << text;
    }
    for (const std::string slot : {"U01", "U02", "U03"}) {
        // The detail names each wire slot the machines went out under, one entry per machine.
        EXPECT_NE(bench.item(0).detail.find("(wire slot " + slot + ", generation 11259375, matching content ID)."),
                  std::string::npos)
            << bench.item(0).detail;
    }
    EXPECT_EQ(machinedrum.storedCount(), 3u);
}

TEST(SendSession, ARejectedSecondMachineFailsTheItemAndKeepsTheFirst) {
    SendBench bench(noDelay({.useMDSHandshake = true}));
    SimulatedMDSMachinedrum machinedrum(bench.harness.platform(), bench.ports.destination, bench.ports.source);
    // The simulated device is set to refuse a machine so that the second of the two is rejected.
    machinedrum.rejectMachine(1, 2, 7);
    bench.start();
    bench.send({sysExItem("Kick.syx", machinesInSlots({0, 1})), sysExItem("Next.syx", {genericMessage(10)})});
    ASSERT_TRUE(bench.finish());
    ASSERT_EQ(bench.item(0).state.kind, StateKind::failed);
    EXPECT_TRUE(bench.item(0).state.reason.starts_with("Machinedrum rejected the machine: "));
    // The status adds how many machines were stored before the failure, since those stay on the
    // device.
    EXPECT_EQ(bench.model->statusText(),
              bench.item(0).state.reason + " \u2022 1 MDS machine already stored; remaining queue stopped");
    EXPECT_NE(bench.item(0).detail.find(" Machine 1: storage confirmed by Machinedrum (wire slot U01"),
              std::string::npos);
    EXPECT_EQ(bench.item(1).state.kind, StateKind::ready);
}

TEST(SendSession, MachinesNeedAnInputForTheirConfirmations) {
    // false leaves the input unset, so an MDS handshake would have no way to hear confirmations.
    SendBench bench(noDelay({.useMDSHandshake = true}), false);
    SimulatedMDSMachinedrum machinedrum(bench.harness.platform(), bench.ports.destination, bench.ports.source);
    bench.start();
    bench.send({sysExItem("Kick.syx", machinesInSlots({0}))});
    ASSERT_TRUE(bench.finish());
    // The plan already warns; nothing is frozen and nothing sent.
    EXPECT_TRUE(bench.model->alertMessage());
    // sendGeneration stays 0 because the plan's warning blocks Send before any session is
    // numbered.
    EXPECT_EQ(bench.model->sendGeneration(), 0u);
    EXPECT_TRUE(machinedrum.commandsHeard().empty());
}

TEST(SendSession, SendIsRefusedWhileAnotherOperationRuns) {
    SendBench bench(noDelay());
    bench.start();
    struct Case {
        // Each flag is set directly, standing for another operation in progress.
        Published<bool>* flag;
        // Importing, saving and creating files refuse without a word; a
        // receive is kept apart from a send with the lock's alert.
        std::optional<std::string> alert;
    };
    const Case cases[] = {
        {&bench.model->isImporting, std::nullopt},
        {&bench.model->isExporting, std::nullopt},
        {&bench.model->isConverting, std::nullopt},
        {&bench.model->isReceiving, std::string(AppModel::configurationUnavailableMessage)},
    };
    for (const Case& c : cases) {
        c.flag->set(true);
        // The alert is dismissed first so one case's alert cannot carry into the next case's
        // check.
        bench.model->dismissAlert();
        const std::string status = bench.model->statusText();
        bench.send({sysExItem("Raw.syx", {genericMessage(10)})});
        EXPECT_FALSE(bench.model->isSending());
        EXPECT_EQ(bench.model->alertMessage(), c.alert);
        EXPECT_EQ(bench.model->statusText(), status);
        EXPECT_EQ(bench.model->sendGeneration(), 0u);
        // Clearing the flag again means each case blocks Send with only one operation running.
        c.flag->set(false);
    }
}

TEST(SendSession, AnItemRemovedBeforeItsTurnEndsTheSessionThere) {
    SendBench bench(noDelay());
    bench.start();
    bench.send({sysExItem("A.syx", {genericMessage(10)}), sysExItem("B.syx", {genericMessage(10)})});
    // Removing B right after Send, before the queue has run, means its ID is missing when its turn
    // comes.
    bench.model->items.modify([](std::vector<TransferItem>& list) { list.pop_back(); });
    ASSERT_TRUE(bench.finish());
    EXPECT_EQ(bench.model->statusText(), "A selected item was removed before it could be sent.");
    // The first item is unaffected and is submitted before the session ends at the missing one.
    EXPECT_EQ(bench.item(0).state.kind, StateKind::submitted);
}

TEST(SendSession, StopDuringASettlePauseEndsTheSessionAtOnce) {
    SendBench bench(noDelay({.useHandshake = true}));
    SimulatedSDSSampler sampler(bench.harness.platform(), bench.ports.destination, bench.ports.source);
    bench.start();
    MonotonicInstant stoppedAt{};
    // Stops from inside the status observer the moment the between-dumps settle pause begins,
    // recording the time only on the first match.
    bench.model->observation.addObserver([&](AppModelProperty property) {
        if (property == AppModelProperty::statusText &&
            bench.model->statusText() == "Allowing the device to store sample metadata\u2026" &&
            stoppedAt == MonotonicInstant{}) {
            stoppedAt = bench.harness.clock->now();
            bench.model->stopSending(true);
        }
    });
    // Two dumps in one file, so there is exactly one settle pause between them.
    std::vector<Bytes> file = sdsDump(40, 1);
    for (Bytes& message : sdsDump(40, 2)) {
        file.push_back(std::move(message));
    }
    bench.send({sysExItem("Two.syx", file)});
    ASSERT_TRUE(bench.finish());
    EXPECT_EQ(bench.model->statusText(), "Cancelled");
    EXPECT_EQ(bench.item(0).state.kind, StateKind::cancelled);
    // Only the first dump's header went out; the second dump never started.
    EXPECT_EQ(sampler.headerSampleNumbers(), std::vector<std::uint16_t>{1});
    // Ending within 10 ms of Stop shows the settle pause was cut short, not waited out.
    EXPECT_LT(bench.harness.clock->now() - stoppedAt, 10ms) << "the 0.12 s pause was not waited out";
}

TEST(SendSession, StopWithAMachineInFlightReportsTheMachinesStored) {
    SendBench bench(noDelay({.useMDSHandshake = true}));
    SimulatedMDSMachinedrum machinedrum(bench.harness.platform(), bench.ports.destination, bench.ports.source);
    // From the third machine on the simulated device stops answering, leaving that machine
    // unconfirmed.
    machinedrum.fallSilentFromMachine(2);
    bench.start();
    bench.send({sysExItem("Kick.syx", machinesInSlots({0, 1, 2}))});
    // Waits until two machines are stored and the status shows the third in progress, so Stop
    // lands while that machine is still in flight.
    ASSERT_TRUE(bench.harness.runUntil([&] { return machinedrum.commandsHeard().size() > 0 &&
                                                    machinedrum.storedCount() == 2 &&
                                                    bench.model->statusText().ends_with("machine 3 of 3"); }));
    bench.model->stopSending(true);
    ASSERT_TRUE(bench.finish());
    // Stop makes a cancel command the last thing the device hears.
    EXPECT_EQ(machinedrum.commandsHeard().back(), MDSCommand::cancel);
    EXPECT_EQ(bench.model->statusText(), "Cancelled \u2022 2 MDS machines already stored; remaining queue stopped");
    EXPECT_EQ(bench.item(0).state.kind, StateKind::cancelled);
    // The active MDS sender is cleared once the cancelled session ends.
    EXPECT_FALSE(bench.model->activeMDSSender());
}

TEST(SendSession, StopWhileTheSamplerHoldsADumpWithWaitEndsTheItemAtOnce) {
    SendBench bench(noDelay({.useHandshake = true}));
    // The sampler holds the second data packet with a WAIT and says nothing more.
    SimulatedSDSSampler sampler;
    // The third frame gets a WAIT; the hook below keeps at most one reply per message, so the
    // acknowledgement that would follow the WAIT is never delivered.
    sampler.setScript([](std::size_t frame, int) { return frame == 2 ? Reply::waitThenAcknowledge : Reply::acknowledge; });
    bench.harness.platform().setAnswerHook(bench.ports.destination, bench.ports.source,
                                           [sds = sampler.hook()](const Bytes& message) {
                                               std::vector<Bytes> replies = sds(message);
                                               replies.resize(std::min<std::size_t>(replies.size(), 1));
                                               return replies;
                                           });
    bench.start();
    bench.send({sysExItem("Dump.syx", sdsDump(200)), sysExItem("Next.syx", {genericMessage(10)})});
    // Both data packets have gone out and the second is now held by the WAIT.
    ASSERT_TRUE(bench.harness.runUntil([&] { return sampler.dataPacketCount() == 2; }));
    // A second passes: longer than the ACK timeout, shorter than the WAIT's.
    const MonotonicInstant heldAt = bench.harness.clock->now();
    // Stepping 1 ms at a time lets the clock pass the ACK timeout while the WAIT is still pending.
    ASSERT_TRUE(bench.advanceUntil([&] { return bench.harness.clock->now() - heldAt >= 1s; }));
    ASSERT_TRUE(bench.model->isSending());
    // A count of 2 means the sender did not resend when the ACK timeout passed, because the WAIT
    // extended it.
    ASSERT_EQ(sampler.dataPacketCount(), 2u) << "the held packet went again";

    const MonotonicInstant stoppedAt = bench.harness.clock->now();
    bench.model->stopSending(true);
    ASSERT_TRUE(bench.finish());
    EXPECT_EQ(bench.model->statusText(), "Cancelled");
    EXPECT_EQ(bench.item(0).state.kind, StateKind::cancelled);
    EXPECT_EQ(bench.item(1).state.kind, StateKind::ready);
    // Stop makes an SDS CANCEL the last message the sampler hears.
    EXPECT_EQ(SDSControlMessage::decode(sampler.heard().back()).kind(), SDSControlKind::cancel);
    EXPECT_LT(bench.harness.clock->now() - stoppedAt, 10ms) << "the 5 s WAIT was waited out";
}

TEST(SendSession, ASamplerThatFallsSilentFailsTheItemWhenItsRetriesRunOut) {
    SendBench bench(noDelay({.useHandshake = true}));
    SimulatedSDSSampler sampler(bench.harness.platform(), bench.ports.destination, bench.ports.source);
    // From the third frame on the sampler never answers.
    sampler.setScript([](std::size_t frame, int) { return frame >= 2 ? Reply::silence : Reply::acknowledge; });
    bench.start();
    bench.send({sysExItem("Dump.syx", sdsDump(200)), sysExItem("Next.syx", {genericMessage(10)})});
    ASSERT_TRUE(bench.harness.runUntil([&] { return sampler.dataPacketCount() == 2; }));
    const MonotonicInstant silentFrom = bench.harness.clock->now();
    ASSERT_TRUE(bench.advanceUntil([&] { return !bench.model->isSending(); }));

    ASSERT_EQ(bench.item(0).state.kind, StateKind::failed);
    EXPECT_TRUE(bench.item(0).state.reason.starts_with("SDS transfer failed: ")) << bench.item(0).state.reason;
    EXPECT_EQ(bench.model->statusText(), bench.item(0).state.reason);
    EXPECT_EQ(bench.item(1).state.kind, StateKind::ready);
    // The packet and its two retries, each given the 0.5 s ACK timeout.
    EXPECT_EQ(sampler.dataPacketCount(), 4u);
    // Three timeouts of 0.5 s put the failure at least 1.5 s after the silence began, and the 2 s
    // bound shows no extra waiting on top.
    EXPECT_GE(bench.harness.clock->now() - silentFrom, 1500ms);
    EXPECT_LT(bench.harness.clock->now() - silentFrom, 2s);
}

TEST(SendSession, AProgressPollOfAnEarlierSessionLeavesTheNextOneAlone) {
    SendBench bench(noDelay());
    bench.start();
    // Two 1,000-byte messages make the send long enough to schedule progress polls.
    bench.send({sysExItem("Long.syx", {genericMessage(1'000), genericMessage(1'000)})});
    ASSERT_TRUE(bench.finish());
    // The first session's last progress poll is still due when the same item
    // is sent again; only the main queue runs, so the new session has sent nothing.
    bench.model->sendSelected();
    ASSERT_TRUE(bench.model->isSending());
    // Advancing 200 ms and draining only the main queue runs the stale poll without letting the
    // new session send, so its progress must still read 0.
    bench.harness.clock->advance(200ms);
    bench.harness.mainQueue->runUntilIdle();
    EXPECT_EQ(bench.model->overallProgress(), 0.0);
    EXPECT_EQ(bench.item(0).progress, 0.0);
    EXPECT_EQ(bench.model->statusText(), "Sending Long.syx (1 of 1)");

    ASSERT_TRUE(bench.finish());
    EXPECT_EQ(bench.item(0).state.kind, StateKind::submitted);
    EXPECT_EQ(bench.model->overallProgress(), 1.0);
}

// The events a send records while a diagnostic capture runs.
TEST(SendSession, ASendRecordsItsStepsInTheDiagnosticCapture) {
    // The capture writes its trace files under this temporary folder.
    capture_test::TemporaryFolder folder;
    SendBench bench(noDelay({.useHandshake = true}));
    SimulatedSDSSampler sampler(bench.harness.platform(), bench.ports.destination, bench.ports.source);
    bench.harness.diagnosticPrompts->folder = folder.path() / "capture";
    bench.start();
    // Toggling on starts recording through the tracing transport; the second toggle at the end
    // stops it so the files are complete before they are read.
    bench.model->toggleDiagnosticCapture();
    ASSERT_TRUE(bench.model->tracingTransport()->isRecording());

    std::vector<Bytes> file;
    for (const std::uint16_t number : std::vector<std::uint16_t>{3, 4, 5}) {
        for (Bytes& message : sdsDump(100, number)) {
            file.push_back(std::move(message));
        }
    }
    bench.send({sysExItem("Three.syx", file), sysExItem("Raw.syx", {genericMessage(20)})});
    ASSERT_TRUE(bench.finish());
    // A second session, stopped during its first settle pause.
    bench.model->observation.addObserver([&](AppModelProperty property) {
        if (property == AppModelProperty::statusText &&
            bench.model->statusText() == "Allowing the device to store sample metadata\u2026") {
            bench.model->stopSending(true);
        }
    });
    // Sends only the three-dump item again, which becomes generation 2.
    bench.model->selection.set({bench.item(0).id});
    bench.model->sendSelected();
    ASSERT_TRUE(bench.finish());
    ASSERT_EQ(bench.model->statusText(), "Cancelled");
    bench.model->toggleDiagnosticCapture();

    std::vector<nlohmann::json> events;
    // Collects transfer, SDS and raw send events from every JSONL trace, leaving out the progress
    // events.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "capture")) {
        if (entry.path().extension() == ".jsonl") {
            for (nlohmann::json& line : capture_test::readTrace(entry.path())) {
                const std::string name = line.at("event").get<std::string>();
                if ((name.starts_with("transfer.send.") || name.starts_with("sds.send.") ||
                     name.starts_with("raw.send.")) &&
                    name != "sds.send.progress") {
                    events.push_back(std::move(line));
                }
            }
        }
    }
    const std::vector<std::string> dump{"sds.send.started", "sds.send.completed"};
    const std::vector<std::string> settled{"sds.send.deviceSettle.started", "sds.send.deviceSettle.completed"};
    // Expected order: the session start, three dumps with a settle pause between each pair, the
    // raw item, then the second session's start, its first dump, its pause start and the cancel
    // request.
    std::vector<std::string> expected{"transfer.send.started"};
    for (const auto& step : {dump, settled, dump, settled, dump}) {
        expected.insert(expected.end(), step.begin(), step.end());
    }
    for (const std::string name : {"raw.send.estimate.started", "raw.send.completed", "transfer.send.started",
                                   "sds.send.started", "sds.send.completed", "sds.send.deviceSettle.started",
                                   "transfer.send.cancelRequested"}) {
        expected.push_back(name);
    }
    ASSERT_EQ(capture_test::eventNames(events), expected);

    const auto field = [&](std::size_t index, const std::string& key) {
        return capture_test::fieldsOf(events[index]).at(key);
    };
    // The session start records its generation, item count and starting sample position.
    EXPECT_EQ(capture_test::fieldsOf(events[0]),
              (MIDIDiagnosticFields{{"generation", "1"}, {"itemCount", "2"}, {"samplePosition", "0"}}));
    struct Dump {
        std::size_t index;
        std::string transfer, sampleNumber;
    };
    // Events 1, 5 and 9 start the three dumps; each carries its place in the file, the sample
    // number from its header, the mode and the retry limit, and the event after it repeats the
    // transfer index.
    for (const Dump& d : {Dump{1, "1", "3"}, Dump{5, "2", "4"}, Dump{9, "3", "5"}}) {
        const auto [index, transfer, sampleNumber] = d;
        EXPECT_EQ(field(index, "transferIndex"), transfer);
        EXPECT_EQ(field(index, "transferCount"), "3");
        EXPECT_EQ(field(index, "sampleNumber"), sampleNumber);
        EXPECT_EQ(field(index, "mode"), "handshake");
        EXPECT_EQ(field(index, "maximumRetries"), "2");
        EXPECT_EQ(field(index + 1, "transferIndex"), transfer);
    }
    // The settle start records its 120 ms duration at turbo multiplier 1; its completion keeps
    // only the context.
    EXPECT_EQ(capture_test::fieldsOf(events[3]), (MIDIDiagnosticFields{{"context", "betweenDumps"},
                                                                       {"durationMilliseconds", "120.0"},
                                                                       {"turboMultiplier", "1"}}));
    EXPECT_EQ(capture_test::fieldsOf(events[4]), (MIDIDiagnosticFields{{"context", "betweenDumps"}}));
    // Event 11 is the raw estimate: one 20-byte message, no gaps between messages, receipt
    // unverified.
    EXPECT_EQ(field(11, "messageCount"), "1");
    EXPECT_EQ(field(11, "totalWireBytes"), "20");
    EXPECT_EQ(field(11, "interMessageGapCount"), "0");
    EXPECT_EQ(field(11, "deviceReceipt"), "unverified");
    EXPECT_EQ(field(12, "totalWireBytes"), "20");
    // Event 13 opens the second session and event 17 is its cancel request, both tagged with
    // generation 2.
    EXPECT_EQ(field(13, "generation"), "2");
    EXPECT_EQ(capture_test::fieldsOf(events[17]), (MIDIDiagnosticFields{{"generation", "2"}}));
}

TEST(SendSession, TenThousandSelectedItemsAreFoundWithoutSearchingTheList) {
    ModelHarness harness;
    // Only an output is configured and the mock transport lists no inputs, so no device can reply
    // and every item goes out raw.
    AppPreferences{.outputEndpointID = outputID, .delayTicks = 0}.save(*harness.store);
    auto transport = std::make_shared<MockMIDITransport>(
        MIDIEndpointSnapshot{.inputs = {}, .outputs = {MIDIEndpoint{.id = outputID, .name = "Out"}}});
    const auto model = harness.start({.transport = transport, .automaticallyDetectTurbo = false});
    const TransferItem prototype = sysExItem("Tiny.syx", {Bytes{0xF0, 0x7D, 0x01, 0xF7}});
    std::vector<TransferItem> list;
    std::set<UUID> selected;
    // Ten thousand copies with fresh random IDs, all selected; the whole send must finish within
    // 60 s of simulated time.
    for (int i = 0; i < 10'000; ++i) {
        TransferItem item = prototype;
        item.id = UUID::random();
        selected.insert(item.id);
        list.push_back(std::move(item));
    }
    model->items.set(std::move(list));
    model->selection.set(std::move(selected));
    model->sendSelected();
    ASSERT_TRUE(harness.runUntil([&] { return !model->isSending(); }, 60s));
    EXPECT_EQ(model->statusText(), "Submitted 10000 transfers to MIDI transport; hardware receipt is unverified");
    EXPECT_EQ(model->items().back().state.kind, StateKind::submitted);
}

// Real serial queues: the send runs on its own thread while the test holds
// the clock and presses Stop or pulls the cable.
struct ThreadedBench : SendBench {
    // Created after the threaded flag is set and before start(), recording arrivals on the wire
    // clock.
    std::unique_ptr<SimulatedTM1> sink;

    explicit ThreadedBench(AppPreferences preferences) : SendBench(preferences) {
        // Must be set before start() so the model is built with threaded work queues.
        harness.threadedWorkQueues = true;
        sink = std::make_unique<SimulatedTM1>(harness.platform(), harness.wireClock, ports.destination, ports.source);
        start();
    }
};

TEST(SendSessionThreads, StopDuringTheDelayEndsTheItemAtOnce) {
    ThreadedBench bench(AppPreferences{.delayTicks = 120});
    bench.send({sysExItem("A.syx", {genericMessage(100), genericMessage(100)}), sysExItem("B.syx", {genericMessage(10)})});
    // One 100-byte message has arrived; the 120-tick delay before the second, 2 s at 1/60 s a
    // tick, is now running.
    ASSERT_TRUE(bench.advanceUntil([&] { return bench.sink->arrivals().size() == 1; }));
    const MonotonicInstant stoppedAt = bench.harness.clock->now();
    bench.model->stopSending(true);
    ASSERT_TRUE(bench.finish());
    EXPECT_EQ(bench.model->statusText(), "Cancelled");
    EXPECT_EQ(bench.item(0).state.kind, StateKind::cancelled);
    EXPECT_EQ(bench.item(1).state.kind, StateKind::ready);
    EXPECT_EQ(bench.sink->arrivals().size(), 1u);
    // The clock has not moved since Stop, so the 2 s delay was abandoned, not waited out.
    EXPECT_EQ(bench.harness.clock->now(), stoppedAt);
}

TEST(SendSessionThreads, AnOutputUnpluggedMidMessageStopsTheSessionWithItsReason) {
    ThreadedBench bench(AppPreferences{.delayTicks = 0});
    bench.send({sysExItem("Big.syx", {genericMessage(3'000)}), sysExItem("B.syx", {genericMessage(10)})});
    ASSERT_TRUE(bench.advanceUntil([&] {
        return !bench.harness.platform().receivedBytes(bench.ports.destination).empty();
    }));
    // The destination disappears while the 3,000-byte message is only partly delivered.
    bench.harness.platform().removeEndpoint(bench.ports.destination);
    // The message in flight never completes; the transport gives it up
    // after its wire-time bound.
    ASSERT_TRUE(bench.advanceUntil([&] { return !bench.model->isSending(); }));
    // The status becomes the model's missing-selection message for these arguments.
    EXPECT_EQ(bench.model->statusText(), AppModel::missingMIDISelectionStatus(false, true, true));
    EXPECT_EQ(bench.item(0).state.kind, StateKind::cancelled);
    EXPECT_EQ(bench.item(1).state.kind, StateKind::ready);
    // submittedCount stays 0: the interrupted item ends cancelled, not submitted.
    EXPECT_EQ(bench.model->sendSession().submittedCount, 0);
}

} // namespace
} // namespace q7::testing
