/*
 * Drives the application model's receive path from start to finish on a simulated MIDI service.
 * ReceiveBench saves routing preferences, starts the model and wraps the transport's receive
 * handler to count delivered bytes. It then steps virtual time until a condition holds, while
 * simulated instruments and samplers send plain SysEx, SDS dumps, DigiPRO waveforms and
 * Monomachine backups. The checks cover the items made, their bytes and details, the status and
 * alert texts, and the 64 MiB or 100,000-message capture limit. Many cases call handleIncoming and
 * finishReceivingAfterDrain directly, reading receiveGeneration before Stop, so that messages can
 * be placed before, around or after the drain. RepairBench adds a Monomachine whose requests and
 * replies show a backup being completed, failing or cancelled after Stop.
 */
#include "model/support/ItemFixtures.hpp"
#include "model/support/LibraryFixtures.hpp"
#include "model/support/ModelHarness.hpp"
#include "model/support/SimulatedElektronInstrument.hpp"
#include "model/support/SimulatedSDSSampler.hpp"

#include "core/audio/AudioFileDecoder.hpp"
#include "core/sds/SDSExtendedDumpHeader.hpp"
#include "midi/sds/SDSReceiveCompletion.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace q7::testing {
namespace {

using namespace std::chrono_literals;
using Reply = SimulatedElektronInstrument::Reply;
using Format = AppPreferences::ReceiveFormat;

// The same IDs go to addEndpoints and to routed, so the stored preferences name exactly the
// endpoints the harness created.
constexpr std::int32_t inputID = 21;
constexpr std::int32_t outputID = 22;

// Names both endpoints, so receives can reply and repairs can request. Cases that need a missing
// output build preferences with only inputEndpointID instead of calling this.
AppPreferences routed(Format format = Format::rawSDS, bool handshake = false) {
    return {.inputEndpointID = inputID, .outputEndpointID = outputID, .useHandshake = handshake,
            .receiveFormat = format};
}

// The model on the simulated service, its stored input and output wired to one instrument.
struct ReceiveBench {
    // Declared before ports and model: members initialise in declaration order, and the ports
    // initialiser calls addEndpoints on this harness.
    ModelHarness harness;
    ModelHarness::Ports ports = harness.addEndpoints(inputID, outputID, "Instrument");
    // Null until start runs; every helper below dereferences it, so start must come first.
    std::shared_ptr<AppModel> model;
    // Bytes of the messages the transport has handed to the model's main queue.
    std::shared_ptr<std::atomic<std::uint64_t>> delivered = std::make_shared<std::atomic<std::uint64_t>>(0);

    // Saves the preferences to the harness store before harness.start, so the model starts with
    // this routing. Turbo detection is forced off whatever the caller passed, so no extra traffic
    // is generated.
    void start(const AppPreferences& preferences, AppModel::Parameters parameters = {}) {
        preferences.save(*harness.store);
        parameters.automaticallyDetectTurbo = false;
        model = harness.start(parameters);
        // The wrapper captures the handler the model installed and calls it first, so the model
        // still receives every message. Only then does it add the message size to the shared
        // counter, which the lambda co-owns through its copy of the shared_ptr.
        const std::shared_ptr<MIDITransporting>& transport = model->transport();
        transport->setOnReceiveBytes([inner = transport->onReceiveBytes(), delivered = delivered](const Bytes& message) {
            inner(message); // posts the message to the main queue
            *delivered += message.size();
        });
    }
    // Lets virtual time pass, a tenth of a second at a time, until condition
    // holds; time moves only once everything sent has been handled.
    bool advanceUntil(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
        // With the default 60 s limit this makes at most 600 steps of 100 ms. settleInput runs
        // before each check, so the condition sees every message already sent, not only those
        // delivered by the last advance.
        for (std::chrono::nanoseconds passed{}; passed < limit; passed += 100ms) {
            harness.settleInput();
            if (condition()) {
                return true;
            }
            harness.advance(100ms);
        }
        // The final check follows the last advance, so a condition that becomes true exactly at
        // the limit still counts. The result is false only if it never held.
        harness.settleInput();
        return condition();
    }
    // The ASSERTs here leave only this helper on failure, as gtest fatal assertions do in void
    // functions. The caller's following steps then act on a model that is not receiving.
    void receive() {
        model->toggleReceiving();
        ASSERT_TRUE(model->isReceiving());
        ASSERT_EQ(model->statusText(), "Receiving");
    }
    // Waits on the model's own received byte count, not on delivered, with a 10 s limit. A receive
    // that drops bytes therefore fails here instead of passing early.
    void waitForBytes(std::int64_t count) {
        ASSERT_TRUE(advanceUntil([&] { return model->receivedByteCount() >= count; }, 10s));
    }
    // The second toggle starts the drain and finalisation. isReceiving turns false only after they
    // finish, hence the wait instead of an immediate check.
    void stop() {
        model->toggleReceiving();
        ASSERT_TRUE(advanceUntil([&] { return !model->isReceiving(); }));
    }
    // Receives beforeStop, presses Stop and has the drain's result handled at
    // once; then come the messages the transport had queued behind it.
    void receiveAroundTheDrain(const std::vector<Bytes>& beforeStop, const std::vector<Bytes>& queued) {
        receive();
        for (const Bytes& message : beforeStop) {
            model->handleIncoming(message);
        }
        // Read while still receiving, so the drain result handed over next is tied to this
        // receive's generation.
        const std::uint64_t generation = model->receiveGeneration();
        model->toggleReceiving();
        // The drain result is handled at once, with no virtual time passing. The queued messages
        // that follow therefore reach the model after the drain result but before the finalisation
        // that the final wait lets run.
        model->finishReceivingAfterDrain(MIDIReceiveDrainResult(true, 0), generation);
        for (const Bytes& message : queued) {
            model->handleIncoming(message);
        }
        ASSERT_TRUE(advanceUntil([&] { return !model->isReceiving(); }));
    }
    // Display names in the model's item order, which the tests compare as whole lists.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const TransferItem& item : model->items()) {
            result.push_back(item.displayName);
        }
        return result;
    }
    // Returns the first item with that display name. It throws on a miss, so a missing item fails
    // the test with its name instead of reading past the list.
    const TransferItem& item(const std::string& name) const {
        for (const TransferItem& item : model->items()) {
            if (item.displayName == name) {
                return item;
            }
        }
        throw std::runtime_error("no item " + name);
    }
};

// Size of all messages joined; for example, foreignSysEx alone gives 11 and the two pieces from
// cutAfter at 3,000 of a 7,027-byte waveform give 7,029.
std::int64_t byteCount(const std::vector<Bytes>& messages) { return static_cast<std::int64_t>(joined(messages).size()); }

// Another maker's SysEx message, which no receive path turns into an item of its own.
const Bytes foreignSysEx{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};

// A waveform cut as a device sends it: a first piece ending in F7, then the rest in one continuation.
std::vector<Bytes> cutAfter(const Bytes& waveform, std::size_t firstBytes) {
    const auto cut = waveform.begin() + static_cast<std::ptrdiff_t>(firstBytes - 1);
    Bytes first(waveform.begin(), cut);
    first.push_back(0xF7);
    Bytes continuation{0xF0};
    // The range ends one before waveform.end(), leaving out the waveform's closing F7, which is
    // then appended on its own.
    continuation.insert(continuation.end(), cut, waveform.end() - 1);
    continuation.push_back(0xF7);
    return {first, continuation};
}


// Handshake needs an output to reply on. With only an input stored, the receive is refused, an
// alert explains why, and the status stays Ready.
TEST(AppModelReceive, HandshakeWithoutAnOutputOnlyAlerts) {
    ReceiveBench bench;
    bench.start({.inputEndpointID = inputID, .useHandshake = true});
    bench.model->toggleReceiving();
    EXPECT_FALSE(bench.model->isReceiving());
    EXPECT_EQ(bench.model->alertMessage(), "Select a MIDI output before receiving with SDS handshake enabled.");
    EXPECT_EQ(bench.model->statusText(), "Ready");
}

TEST(AppModelReceive, RefusedWhileAnotherOperationRuns) {
    ReceiveBench bench;
    bench.start(routed());
    // Each busy flag is set alone and cleared again before the next, so every flag on its own must
    // refuse the receive, and do so without an alert.
    for (Published<bool>* busy : {&bench.model->isSending, &bench.model->isImporting, &bench.model->isExporting,
                                  &bench.model->isConverting}) {
        busy->set(true);
        bench.model->toggleReceiving();
        EXPECT_FALSE(bench.model->isReceiving());
        EXPECT_FALSE(bench.model->alertMessage());
        busy->set(false);
    }
}

TEST(AppModelReceive, InputWithoutAReceiveMakesNothing) {
    ReceiveBench bench;
    bench.start(routed());
    SimulatedElektronInstrument instrument(bench.harness.platform(), bench.ports.destination, bench.ports.source,
                                           SimulatedElektronInstrument::monomachine);
    // The message goes through the transport while no receive runs. delivered equal to its size
    // proves it arrived, and the empty item list and zero count prove the model ignored it.
    instrument.send({fixtures::noteOnLikeSysEx});
    bench.advanceUntil([] { return false; }, 1s); // the message is handled, then a second passes
    ASSERT_EQ(*bench.delivered, fixtures::noteOnLikeSysEx.size());
    EXPECT_TRUE(bench.model->items().empty());
    EXPECT_EQ(bench.model->receivedByteCount(), 0);
    EXPECT_EQ(bench.model->statusText(), "Ready");
}

TEST(AppModelReceive, AnACKDuringAConcurrentSendGoesToTheSenderOnly) {
    ReceiveBench bench;
    const SimulatedSDSSampler sampler(bench.harness.platform(), bench.ports.destination, bench.ports.source);
    bench.start(routed(Format::rawSDS, true));
    const TransferItem dump = sysExItem("Dump.syx", sdsDump(120));
    bench.model->items.set({dump});
    bench.model->selection.set({dump.id});
    // The send must be running before the receive starts, so the ACKs the sampler returns arrive
    // while both are active.
    bench.model->sendSelected();
    ASSERT_TRUE(bench.model->isSending());
    // The commands keep a send and a receive apart; the routing keeps the
    // sender's replies when both run all the same.
    bench.model->startReceiving();
    ASSERT_TRUE(bench.model->isReceiving());
    // The send ends by ACK completion. The receive's byte count staying 0 shows the ACK went to
    // the sender and was not captured.
    ASSERT_TRUE(bench.harness.runUntil([&] { return !bench.model->isSending(); }));
    EXPECT_EQ(bench.model->statusText(), "ACK-completed 1 SDS transfer");
    EXPECT_EQ(bench.model->receivedByteCount(), 0);
    bench.stop();
    // Only the item that was sent is listed; the receive made no item from the sender's traffic.
    EXPECT_EQ(bench.names(), std::vector<std::string>{"Dump.syx"});
}

TEST(AppModelReceive, PlainSysExBecomesOneRawItemPerReceive) {
    ReceiveBench bench;
    bench.start(routed());
    SimulatedElektronInstrument instrument(bench.harness.platform(), bench.ports.destination, bench.ports.source,
                                           SimulatedElektronInstrument::monomachine);
    // Two messages per receive; the second is 5 bytes. Each raw item must hold exactly the joined
    // bytes of its own receive.
    const std::vector<Bytes> messages{fixtures::noteOnLikeSysEx, Bytes{0xF0, 0x41, 0x10, 0x42, 0xF7}};
    // Two receives on the same bench: raw item names are numbered 1 then 2, and each new item
    // becomes the whole selection.
    for (const std::string expected : {"Received data 1.syx", "Received data 2.syx"}) {
        SCOPED_TRACE(expected);
        bench.receive();
        instrument.send(messages);
        bench.waitForBytes(byteCount(messages));
        bench.stop();
        const TransferItem& item = bench.item(expected);
        EXPECT_EQ(*item.data, joined(messages));
        EXPECT_EQ(item.state.kind, TransferItem::State::Kind::received);
        EXPECT_EQ(item.detail, "SysEx received; bytes were kept unchanged.");
        EXPECT_FALSE(item.sourceURL);
        EXPECT_EQ(bench.model->statusText(), "SysEx received.");
        EXPECT_EQ(bench.model->selection(), std::set<UUID>{item.id});
        EXPECT_FALSE(bench.model->isFinishingReceive());
    }
}

TEST(AppModelReceive, SDSDumpsBecomeNamedItems) {
    struct Case {
        const char* label;
        bool handshake;
    };
    // A fresh bench per case, so names numbered in one case do not carry into the other.
    for (const Case c : {Case{"open loop", false}, Case{"handshake", true}}) {
        SCOPED_TRACE(c.label);
        ReceiveBench bench;
        bench.start(routed(Format::rawSDS, c.handshake));
        SimulatedSDSSampler sampler(bench.harness.platform(), bench.ports.destination, bench.ports.source);
        // An existing item named in lower case makes the first received BD.syx come out as BD
        // 2.syx and the second as BD 3.syx, as the expected names show.
        TransferItem existing;
        existing.displayName = "bd.syx";
        bench.model->items.set({existing});

        bench.receive();
        // Besides the repeated name: "----" yields "Sample 7.syx" from the sample number, and a
        // 70-character name is cut to 64 characters before ".syx".
        const std::vector<std::vector<Bytes>> dumps{sdsDumpNamed("BD.syx", 1), sdsDumpNamed("BD.syx", 2),
                                                    sdsDumpNamed("----", 7), sdsDumpNamed(std::string(70, 'x'), 8)};
        std::int64_t total = 0;
        for (const auto& dump : dumps) {
            c.handshake ? sampler.sendWithHandshake(dump) : sampler.sendOpenLoop(dump);
            total += byteCount(dump);
            // Waits until the item count grows before the next dump, so dumps never overlap in the
            // session.
            const std::size_t before = bench.model->items().size();
            ASSERT_TRUE(bench.advanceUntil([&] { return bench.model->items().size() > before; }, 20s));
        }
        bench.stop();

        // The sample-name messages come before their headers, outside the
        // samples' own messages: they stay in the raw capture.
        EXPECT_EQ(bench.names(), (std::vector<std::string>{"bd.syx", "BD 2.syx", "BD 3.syx", "Sample 7.syx",
                                                           std::string(64, 'x') + ".syx", "Received data 1.syx"}));
        const TransferItem& first = bench.item("BD 2.syx");
        EXPECT_EQ(first.detail, "Complete raw SDS sample 1, 100 sample words.");
        EXPECT_EQ(first.device, TransferItem::Device::unknown);
        // The item holds the dump without its first message, the sample-name message, which stays
        // in the raw capture.
        EXPECT_EQ(*first.data, joined({dumps[0].begin() + 1, dumps[0].end()}));
        EXPECT_EQ(*bench.item("Received data 1.syx").data,
                  joined({dumps[0][0], dumps[1][0], dumps[2][0], dumps[3][0]}));
        // Five items are the four samples and the raw capture. The byte total counts every byte
        // the sampler sent, name messages included.
        EXPECT_EQ(bench.model->statusText(), "Received 5 items, " + std::to_string(total) + " bytes");
        if (c.handshake) {
            EXPECT_FALSE(sampler.controlMessagesReceived().empty());
            EXPECT_TRUE(sampler.finishedSending());
        }
    }
}

// While the first piece of a cut waveform waits for the rest, an SDS dump
// that comes meanwhile is still answered and received at once; its messages
// are in its item only, not in the raw capture too, whether the waveform is
// completed later or not.
TEST(AppModelReceive, AWaveformWaitingForItsRestKeepsNoHandshakeWaiting) {
    // Both outcomes run on fresh benches; the expected names differ only in the waveform's item.
    for (const bool restArrives : {false, true}) {
        SCOPED_TRACE(restArrives ? "the rest arrives after the dump" : "the rest never arrives");
        ReceiveBench bench;
        bench.start(routed(Format::rawSDS, true));
        SimulatedSDSSampler sampler(bench.harness.platform(), bench.ports.destination, bench.ports.source);
        // A 3,000-byte first piece and a 4,029-byte continuation of the 7,027-byte waveform.
        const std::vector<Bytes> pieces = cutAfter(digiPROMessage(5), 3'000);
        const std::vector<Bytes> dump = sdsDumpNamed("BD.syx", 1);
        bench.receive();
        // The first piece goes straight to the model, so it is already waiting when the sampler
        // starts its handshake.
        bench.model->handleIncoming(pieces[0]);
        sampler.sendWithHandshake(dump);
        // The dump's item appears and the sampler finishes while the waveform is still waiting, so
        // the held piece did not stall the handshake.
        ASSERT_TRUE(bench.advanceUntil([&] { return !bench.model->items().empty(); }, 20s));
        EXPECT_TRUE(sampler.finishedSending());
        EXPECT_EQ(bench.names(), std::vector<std::string>{"BD.syx"});
        if (restArrives) {
            bench.model->handleIncoming(pieces[1]);
        }
        bench.stop();
        // Without its rest, the waveform's item name gains " (incomplete)".
        const std::string waveform = restArrives ? "DigiPRO 05 - SAW1.syx" : "DigiPRO 05 - SAW1 (incomplete).syx";
        EXPECT_EQ(bench.names(), (std::vector<std::string>{"BD.syx", waveform, "Received data 1.syx"}));
        EXPECT_EQ(*bench.item("Received data 1.syx").data, dump[0]) << "the sample's name message only";
        EXPECT_EQ(*bench.item("BD.syx").data, joined({dump.begin() + 1, dump.end()}));
    }
}

TEST(AppModelReceive, AudioFormatsKeepTheSampleBits) {
    struct Case {
        Format format;
        std::string name;
        std::int64_t bitDepth;
    };
    // The expected sourceBitDepth differs by format: 16 for the WAV item and 12 for the AIFF item,
    // from the same dump.
    for (const Case& c : {Case{Format::wav, "Sample 3.wav", 16}, Case{Format::aiff, "Sample 3.aiff", 12}}) {
        SCOPED_TRACE(c.name);
        ReceiveBench bench;
        bench.start(routed(c.format));
        SimulatedSDSSampler sampler(bench.harness.platform(), bench.ports.destination, bench.ports.source);
        bench.receive();
        // Sample 3 with 120 frames, the numbers the expected detail repeats.
        sampler.sendOpenLoop(sdsDumpNamed("", 3, 120, 12));
        ASSERT_TRUE(bench.advanceUntil([&] { return !bench.model->items().empty(); }, 20s));
        bench.stop();
        const TransferItem& item = bench.item(c.name);
        // Decodes the stored file bytes to read the bit depth they carry, instead of trusting the
        // item's own sample.
        EXPECT_EQ(AudioFileDecoder::decode(*item.data).sourceBitDepth(), c.bitDepth);
        ASSERT_TRUE(item.audioSample);
        EXPECT_EQ(item.detail, "SDS sample 3: 120 frames, 1 channel, 44100 Hz. Export was decoded again successfully.");
    }
}

// The sample a WAV or AIFF item holds is the one its file decodes to, at
// every width a dump can have, with and without a loop, mono and stereo.
TEST(AppModelReceive, AReceivedAudioItemHoldsWhatItsFileDecodesTo) {
    // One bench serves all 24 combinations. makeReceivedItem is called directly on each
    // completion, so no MIDI traffic is involved.
    ReceiveBench bench;
    bench.start(routed());
    for (const SDSReceiveFormat format : {SDSReceiveFormat::wav, SDSReceiveFormat::aiff}) {
        for (const std::uint8_t bits : std::initializer_list<std::uint8_t>{8, 12, 16, 21, 24, 28}) {
            for (const bool extended : {false, true}) {
                SCOPED_TRACE(std::to_string(bits) + (format == SDSReceiveFormat::wav ? " bits WAV" : " bits AIFF") +
                             (extended ? ", stereo with a loop" : ""));
                constexpr std::uint32_t frames = 50;
                PendingSDSReceiveCompletion pending{
                    .id = 1,
                    .format = format,
                    .header = extended ? SDSDumpHeaderMessage::extended(SDSExtendedDumpHeader::fromSampleRate(
                                             0, 4, bits, 32'000, frames, 10, 39, 0, 2))
                                       : SDSDumpHeaderMessage::classic(
                                             SDSDumpHeader::fromSampleRate(0, 4, bits, 44'100, frames, 0, 0, 0x7F)),
                    .sampleName = std::nullopt,
                    .sps1UWName = std::nullopt,
                    .samples = {},
                    .rawMessages = {}};
                // The largest positive word at this width. For 12 bits it is 2,047, so words go
                // -2,048, 2,047, then -(i × 7,919 mod 2,047), for example -1,509 at i = 2, then a
                // positive value.
                const std::int64_t largest = (std::int64_t{1} << (bits - 1)) - 1;
                // Twice as many words for the extended header, which carries two channels.
                for (std::uint32_t i = 0; i < frames * (extended ? 2 : 1); ++i) {
                    // Both extremes, zero and values between.
                    const std::int64_t word = i % 4 == 0 ? -largest - 1 : i % 4 == 1 ? largest : (i * 7919) % largest;
                    pending.samples.push_back(static_cast<std::int32_t>(i % 4 == 2 ? -word : word));
                }
                // materialize consumes the pending completion, so pending is moved and not used
                // afterwards.
                SDSReceiveCompletion completion = std::move(pending).materialize();
                ASSERT_TRUE(completion.audioSample);
                const TransferItem item = bench.model->makeReceivedItem(completion);
                ASSERT_TRUE(item.audioSample);
                // The item's sample must equal what its own file bytes decode to, whatever width
                // and header produced it.
                EXPECT_EQ(*item.audioSample, AudioFileDecoder::decode(*item.data));
                EXPECT_EQ(item.audioSample->channels(), completion.audioSample->channels());
            }
        }
    }
}

TEST(AppModelReceive, AnEarlierUnfinishedDumpStaysInPlaceInTheRawItem) {
    ReceiveBench bench;
    bench.start(routed());
    SimulatedSDSSampler sampler(bench.harness.platform(), bench.ports.destination, bench.ports.source);
    bench.receive();
    const std::vector<Bytes> dump = sdsDumpNamed("", 1);
    // Only the first two messages of the dump, so the sampler starts a dump it never finishes
    // before another message and a complete copy follow.
    const std::vector<Bytes> unfinished(dump.begin(), dump.begin() + 2);
    const Bytes between = fixtures::noteOnLikeSysEx;
    sampler.sendOpenLoop(unfinished);
    sampler.sendOpenLoop({between});
    sampler.sendOpenLoop(dump);
    ASSERT_TRUE(bench.advanceUntil([&] { return !bench.model->items().empty(); }, 20s));
    bench.stop();
    ASSERT_EQ(bench.model->items().size(), 2u);
    // The complete dump becomes the first item, with every one of its messages.
    EXPECT_EQ(*bench.model->items()[0].data, joined(dump));
    const TransferItem& raw = bench.model->items()[1];
    // The raw item keeps the unfinished dump's messages and the message after them in arrival
    // order. Its detail explains that a new header replaced them.
    EXPECT_EQ(*raw.data, joined({unfinished[0], unfinished[1], between}));
    EXPECT_EQ(raw.detail, "SysEx received; bytes were kept unchanged after an SDS receive issue. A new SDS header "
                          "replaced an incomplete dump after 40 of 100 sample words.");
}

TEST(AppModelReceive, DigiPROWaveformsWholeAndInFragments) {
    ReceiveBench bench;
    bench.start(routed());
    SimulatedElektronInstrument monomachine(bench.harness.platform(), bench.ports.destination, bench.ports.source,
                                            SimulatedElektronInstrument::monomachine);
    bench.receive();
    monomachine.send({digiPROMessage(3)});
    // The waveform at position 5, named TRI2, sent in three fragments.
    monomachine.sendInFragments(digiPROMessage(5, "TRI2"), 3'000, {2'000, 2'027});
    // 7,027 bytes for the whole waveform at position 3. The fragments 3,000, 2,000 and 2,027 add
    // up to 7,027; counting two extra bytes per continuation gives 3,000 + 2,002 + 2,029.
    const std::int64_t total = 7'027 + 3'000 + 2'002 + 2'029;
    bench.waitForBytes(total);
    bench.stop();
    EXPECT_EQ(bench.names(), (std::vector<std::string>{"DigiPRO 03 - SAW1.syx", "DigiPRO 05 - TRI2.syx"}));
    // The fragmented waveform is stored rejoined, byte for byte equal to the unsent whole.
    EXPECT_EQ(*bench.item("DigiPRO 05 - TRI2.syx").data, digiPROMessage(5, "TRI2"));
    EXPECT_EQ(bench.item("DigiPRO 03 - SAW1.syx").detail,
              "DigiPRO position 3: 7027 bytes; length, checksum, and payload packing verified.");
    EXPECT_EQ(bench.model->statusText(), "Received 2 items, " + std::to_string(total) + " bytes");
}

// The failure sentence of a waveform named SAW1 of which only received bytes came.
std::string incompleteSentence(int position, int received) {
    return "DigiPRO position " + std::to_string(position) + " (SAW1) is incomplete: expected 7027 bytes, received " +
           std::to_string(received) + ". Captured bytes were retained unchanged; sending is blocked. Re-receive this "
                                      "slot.";
}

TEST(AppModelReceive, AnIncompleteDigiPROBecomesAFailedItem) {
    ReceiveBench bench;
    bench.start(routed());
    SimulatedElektronInstrument monomachine(bench.harness.platform(), bench.ports.destination, bench.ports.source,
                                            SimulatedElektronInstrument::monomachine);
    bench.receive();
    // Only the 3,000-byte first fragment is sent; no continuation follows.
    monomachine.sendInFragments(digiPROMessage(5), 3'000, {});
    bench.waitForBytes(3'000);
    bench.stop();
    const std::string sentence = incompleteSentence(5, 3'000);
    const TransferItem& item = bench.item("DigiPRO 05 - SAW1 (incomplete).syx");
    // The same sentence appears as the failure reason, the detail, the alert and, after "Receive
    // error: ", the status.
    EXPECT_EQ(item.state, TransferItem::State::failed(sentence));
    EXPECT_EQ(item.detail, sentence);
    EXPECT_EQ(bench.model->alertMessage(), sentence);
    EXPECT_EQ(bench.model->statusText(), "Receive error: " + sentence);
}

TEST(AppModelReceive, DrainTroublesAreReportedOnce) {
    ReceiveBench bench;
    bench.start(routed());
    bench.receive();
    // The first toggle stops the receive and starts the drain; the generation read next still
    // belongs to this receive.
    bench.model->toggleReceiving();
    const std::uint64_t generation = bench.model->receiveGeneration();
    bench.model->toggleReceiving(); // a second Stop during the drain does nothing
    // The receive is still finishing after the ignored second toggle, so the drain result below is
    // the only one handled.
    EXPECT_TRUE(bench.model->isFinishingReceive());
    // This drain result leads to the status about a final message cut after 1 byte. The status
    // reports it once, and no item is made since nothing else arrived.
    bench.model->finishReceivingAfterDrain(MIDIReceiveDrainResult(false, 1), generation);
    ASSERT_TRUE(bench.advanceUntil([&] { return !bench.model->isReceiving(); }));
    EXPECT_EQ(bench.model->statusText(),
              "Receive stopped: The final SysEx message stopped after 1 byte without an F7 terminator and was "
              "discarded. Re-receive the final item.");
    EXPECT_TRUE(bench.model->items().empty());
}

// The sentence without its period, as a semicolon continues it.
std::string captureLimitClause(std::int64_t bytesNotKept) {
    return "The receive could not keep " + std::to_string(bytesNotKept) +
           " bytes: the capture reached its limit of 64 MiB or 100,000 SysEx messages";
}

// The form used where the clause ends a detail text.
std::string captureLimitSentence(std::int64_t bytesNotKept) { return captureLimitClause(bytesNotKept) + "."; }

// A waveform piece held for its continuation keeps its place before the
// messages that came after it: when they fill the capture, it is the last
// message that the capture cannot keep.
TEST(AppModelReceive, WhatAFullCaptureCouldNotKeepIsCounted) {
    // 3,000 bytes of the held piece plus 100,000 × 6 gives the 603,000 bytes received. The capture
    // keeps 99,999 of the 6-byte messages, 599,994 bytes, and cannot keep the last, 6 bytes.
    ReceiveBench bench;
    bench.start(routed());
    SimulatedElektronInstrument monomachine(bench.harness.platform(), bench.ports.destination, bench.ports.source,
                                            SimulatedElektronInstrument::monomachine);
    bench.receive();
    monomachine.sendInFragments(digiPROMessage(5), 3'000, {});
    bench.waitForBytes(3'000);
    const Bytes message = fixtures::noteOnLikeSysEx;
    // Exactly 100,000 six-byte messages after the held piece, one more than fits once that piece
    // takes its place.
    for (int i = 0; i < 100'000; ++i) {
        bench.model->handleIncoming(message);
    }
    // While the piece is held apart, the 100,000 messages alone fit. The overflow only appears
    // when Stop puts the piece back in its place.
    EXPECT_TRUE(bench.model->isReceiving()) << "the capture still had room for every message it was given";
    bench.stop();
    EXPECT_EQ(bench.model->receivedByteCount(), 603'000);
    ASSERT_EQ(bench.names(), (std::vector<std::string>{"DigiPRO 05 - SAW1 (incomplete).syx", "Received data 1.syx"}));
    const TransferItem& raw = bench.item("Received data 1.syx");
    EXPECT_EQ(raw.byteCount, 599'994);
    EXPECT_TRUE(raw.detail.ends_with(" " + captureLimitSentence(6))) << raw.detail;
    EXPECT_EQ(bench.model->statusText(), "Receive error: " + captureLimitClause(6) + "; raw SysEx retained");
}

// Every message received counts, those the full capture refuses too.
TEST(AppModelReceive, TheRawCaptureStopsAtTheImportLimit) {
    const Bytes message = fixtures::noteOnLikeSysEx;
    const auto size = static_cast<std::int64_t>(message.size());
    // 100,001 refuses one message, 6 bytes; 100,010 refuses ten, 60 bytes. Both are counted in
    // receivedByteCount all the same.
    for (const std::int64_t received : {std::int64_t{100'001}, std::int64_t{100'010}}) {
        SCOPED_TRACE(received);
        ReceiveBench bench;
        bench.start(routed());
        bench.receive();
        for (std::int64_t i = 0; i < received; ++i) {
            bench.model->handleIncoming(message);
        }
        // Checked right after the last message with no time passing, so reaching the limit starts
        // finishing the receive by itself.
        EXPECT_TRUE(bench.model->isFinishingReceive()) << "the limit stops the receive";
        ASSERT_TRUE(bench.advanceUntil([&] { return !bench.model->isReceiving(); }));
        EXPECT_EQ(bench.model->receivedByteCount(), received * size);
        ASSERT_EQ(bench.model->items().size(), 1u);
        const TransferItem& raw = bench.model->items()[0];
        // The kept part is exactly 100,000 messages of 6 bytes, 600,000 bytes.
        EXPECT_EQ(raw.byteCount, 100'000 * size);
        EXPECT_EQ(raw.messageCount, 100'000);
        const std::string notKept = captureLimitClause((received - 100'000) * size);
        EXPECT_EQ(raw.detail, "SysEx received; bytes were kept unchanged after an SDS receive issue. The receive "
                              "stopped because it reached the limit of 64 MiB or 100,000 SysEx messages; everything "
                              "received before the limit was kept; " + notKept + ".");
        EXPECT_EQ(bench.model->statusText(), "Receive error: " + notKept + "; raw SysEx retained");
    }
}

// Stop pressed just after the last packet of a dump: the drain's result is
// handled while the session still holds the sample for a trailing
// end-of-file, and the sample still becomes the item of the chosen format.
TEST(AppModelReceive, ASampleStillInItsEndOfFileGraceAtStopBecomesItsItem) {
    struct Case {
        Format format;
        std::string name;
    };
    // One case per receive format, including raw SDS, so each finalisation path must turn a held
    // sample into its item.
    for (const Case& c : {Case{Format::wav, "Sample 3.wav"}, Case{Format::aiff, "Sample 3.aiff"},
                          Case{Format::rawSDS, "Sample 3.syx"}}) {
        SCOPED_TRACE(c.name);
        ReceiveBench bench;
        bench.start(routed(c.format));
        SimulatedSDSSampler sampler(bench.harness.platform(), bench.ports.destination, bench.ports.source);
        bench.receive();
        const std::vector<Bytes> dump = sdsDumpNamed("", 3, 120);
        sampler.sendOpenLoop(dump);
        // No virtual time passes: the grace period has not run out.
        ASSERT_TRUE(bench.harness.runUntil([&] {
            return bench.model->receivedByteCount() == byteCount(dump) && bench.model->overallProgress() == 1.0;
        }));
        ASSERT_TRUE(bench.model->items().empty());
        const std::uint64_t generation = bench.model->receiveGeneration();
        bench.model->toggleReceiving();
        // Stop and the drain result come back to back, so finalisation, not the grace period, must
        // produce the item.
        bench.model->finishReceivingAfterDrain(MIDIReceiveDrainResult(true, 0), generation);
        ASSERT_TRUE(bench.advanceUntil([&] { return !bench.model->isReceiving(); }));
        EXPECT_EQ(bench.names(), std::vector<std::string>{c.name});
        EXPECT_EQ(bench.model->statusText(), "Received 1 item, " + std::to_string(byteCount(dump)) + " bytes");
        // The new item becomes the whole selection, as after a normal receive.
        EXPECT_EQ(bench.model->selection(), std::set<UUID>{bench.item(c.name).id});
    }
}

// ---- Backup repair ----

std::vector<Bytes> stockBank() { return fixtures::bank(MonomachineBankProfile::stock); }

struct RepairBench : ReceiveBench {
    std::unique_ptr<SimulatedElektronInstrument> monomachine;
    // The timeout defaults to 1.0; tests that must act while a request still waits pass 30.0. The
    // instrument is created after start, on the same ports.
    explicit RepairBench(AppPreferences preferences = routed(), std::optional<double> timeout = 1.0) {
        start(preferences, {.monomachineRepairTimeout = timeout});
        monomachine = std::make_unique<SimulatedElektronInstrument>(harness.platform(), ports.destination,
                                                                    ports.source, SimulatedElektronInstrument::monomachine);
    }
    // Receives the bank as the instrument sends it, then presses Stop.
    void receiveBank(const std::vector<Bytes>& bank) {
        receive();
        monomachine->send(bank);
        waitForBytes(byteCount(bank));
        model->toggleReceiving();
    }
};

// Shorthand for the record key the fixture helpers take.
MonomachineRecordKey key(MonomachineDumpCommand command, std::uint8_t position) { return {command, position}; }

TEST(AppModelBackupRepair, ACompleteBackupOrNoOutputNeedsNoRepair) {
    struct Case {
        const char* label;
        AppPreferences preferences;
        std::vector<Bytes> bank;
        bool valid;
    };
    const auto missing = fixtures::without(stockBank(), key(MonomachineDumpCommand::kit, 3));
    // A complete bank needs no request. A bank missing kit 3 with no output cannot be repaired, so
    // no request goes out and its item is not marked received.
    for (const Case& c : {Case{"complete", routed(), stockBank(), true},
                          Case{"no output", {.inputEndpointID = inputID}, missing, false}}) {
        SCOPED_TRACE(c.label);
        RepairBench bench(c.preferences);
        bench.receiveBank(c.bank);
        ASSERT_TRUE(bench.advanceUntil([&] { return !bench.model->isReceiving(); }));
        EXPECT_TRUE(bench.monomachine->requests().empty());
        ASSERT_EQ(bench.model->items().size(), 1u);
        EXPECT_EQ(bench.model->items()[0].state.kind == TransferItem::State::Kind::received, c.valid);
    }
}

TEST(AppModelBackupRepair, MissingAndDamagedRecordsAreAskedForAgain) {
    RepairBench bench;
    // Kit 3 removed and pattern 10 damaged: two bad records, hence two requests.
    std::vector<Bytes> bank = fixtures::without(stockBank(), key(MonomachineDumpCommand::kit, 3));
    for (Bytes& message : bank) {
        if (message == fixtures::record(key(MonomachineDumpCommand::pattern, 10))) {
            message = fixtures::damaged(message);
        }
    }
    bench.receiveBank(bank);
    ASSERT_TRUE(bench.advanceUntil([&] { return !bench.model->isReceiving(); }));
    EXPECT_EQ(bench.monomachine->requests().size(), 2u);
    ASSERT_EQ(bench.model->items().size(), 1u);
    const TransferItem& item = bench.model->items()[0];
    // The repaired item equals the stock bank byte for byte, so the replies took the missing and
    // damaged records' places.
    EXPECT_EQ(*item.data, joined(stockBank()));
    EXPECT_EQ(item.state.kind, TransferItem::State::Kind::received);
    EXPECT_EQ(bench.model->statusText(), "SysEx received.");
}

TEST(AppModelBackupRepair, AnOutOfTurnReplyIsKept) {
    RepairBench bench;
    const auto kit3 = key(MonomachineDumpCommand::kit, 3);
    const auto kit4 = key(MonomachineDumpCommand::kit, 4);
    // Kit 4 goes out along with the first reply, unasked.
    bench.monomachine->sendAlongWithFirstReply(fixtures::record(kit4));
    bench.receiveBank(fixtures::without(fixtures::without(stockBank(), kit3), kit4));
    ASSERT_TRUE(bench.advanceUntil([&] { return !bench.model->isReceiving(); }));
    // Only kit 3 is requested; kit 4 arrived before its turn and is not asked for.
    EXPECT_EQ(bench.monomachine->requests().size(), 1u) << "kit 4 came along and is not asked for";
    ASSERT_EQ(bench.model->items().size(), 1u);
    EXPECT_EQ(*bench.model->items()[0].data, joined(stockBank()));
}

TEST(AppModelBackupRepair, ARecordThatNeverComesFailsAfterEightRequests) {
    const auto kit3 = key(MonomachineDumpCommand::kit, 3);
    struct Case {
        Reply reply;
        std::string reason;
        std::vector<Bytes> replies; // kept after the capture
    };
    // Silence gives no replies to keep. Damaged replies are all kept, eight of them, after the
    // captured bank.
    for (const Case& c : {Case{Reply::silence, "response timeout", {}},
                          Case{Reply::damaged, "invalid replacement",
                               std::vector<Bytes>(8, fixtures::damaged(fixtures::record(kit3)))}}) {
        SCOPED_TRACE(c.reason);
        RepairBench bench;
        // The reply rule applies to kit 3's slot only, so every request for it gets silence or a
        // damaged copy.
        bench.monomachine->setReply(rawValue(kit3.command), 3, c.reply);
        const auto bank = fixtures::without(stockBank(), kit3);
        bench.receiveBank(bank);
        ASSERT_TRUE(bench.advanceUntil([&] { return !bench.model->isReceiving(); }));
        EXPECT_EQ(bench.monomachine->requests().size(), 8u);
        const std::string failure = "Could not recover Monomachine kit 3 after 8 attempts (" + c.reason +
                                    "). The partial capture was preserved; select Receive again to retry.";
        ASSERT_EQ(bench.model->items().size(), 1u);
        const TransferItem& item = bench.model->items()[0];
        EXPECT_EQ(*item.data, joined(appended(bank, c.replies)));
        EXPECT_EQ(item.state.kind, TransferItem::State::Kind::failed);
        EXPECT_TRUE(item.detail.ends_with(" " + failure)) << item.detail;
    }
}

TEST(AppModelBackupRepair, ASecondStopCancelsTheRepair) {
    // With a 30.0 timeout, the first request is still waiting when Stop is pressed again.
    RepairBench bench(routed(), 30.0);
    const auto kit3 = key(MonomachineDumpCommand::kit, 3);
    bench.monomachine->setReply(rawValue(kit3.command), 3, Reply::silence);
    const auto bank = fixtures::without(stockBank(), kit3);
    bench.receiveBank(bank);
    ASSERT_TRUE(bench.advanceUntil([&] { return !bench.monomachine->requests().empty(); }));
    EXPECT_TRUE(bench.model->isReceiving());
    EXPECT_FALSE(bench.model->isFinishingReceive());
    // "0 of 1": one record to recover, none recovered yet.
    EXPECT_EQ(bench.model->statusText(), "Completing Monomachine backup (0 of 1)");
    bench.model->toggleReceiving();
    // The second Stop ends the receive at once, with no virtual time advanced.
    EXPECT_FALSE(bench.model->isReceiving());
    ASSERT_EQ(bench.model->items().size(), 1u);
    // No reply came, so the item holds the bank exactly as captured.
    EXPECT_EQ(*bench.model->items()[0].data, joined(bank));
    EXPECT_TRUE(bench.model->items()[0].detail.ends_with(" Monomachine repair cancelled."));
}

// A damaged backup that fills the capture: a message that arrives during its
// repair, or one more before Stop when there is no output to repair it with,
// cannot be kept, and the receive's texts say so beside the backup's own. The
// record a completed repair adds to the full capture takes the place of the
// newest other message, which is counted too.
TEST(AppModelBackupRepair, WhatAFullCaptureOfABackupCouldNotKeepIsCounted) {
    struct Case {
        const char* label;
        AppPreferences preferences;
        bool repaired;
    };
    for (const Case& c : {Case{"during its repair", routed(), true},
                          Case{"no output to repair it", {.inputEndpointID = inputID}, false}}) {
        SCOPED_TRACE(c.label);
        RepairBench bench(c.preferences);
        const auto bank = fixtures::without(stockBank(), key(MonomachineDumpCommand::kit, 3));
        const Bytes foreign = fixtures::noteOnLikeSysEx;
        // In the repaired case, this foreign message reaches the model alongside the kit 3 reply,
        // with the capture already full.
        bench.monomachine->sendAlongWithFirstReply(foreign);
        bench.receive();
        bench.monomachine->send(bank);
        bench.waitForBytes(byteCount(bank));
        // bank.size() messages plus this many foreign ones make exactly 100,000, filling the
        // capture without refusing any.
        for (std::size_t i = bank.size(); i < 100'000; ++i) {
            bench.model->handleIncoming(foreign);
        }
        if (c.repaired) {
            bench.model->toggleReceiving();
        } else {
            bench.model->handleIncoming(foreign); // the limit stops the receive
        }
        ASSERT_TRUE(bench.advanceUntil([&] { return !bench.model->isReceiving(); }));
        EXPECT_EQ(bench.monomachine->requests().size(), c.repaired ? 1u : 0u);
        // Size of the kit 3 reply, counted in the repaired case only, since only there is it
        // received.
        const std::int64_t kit3Reply = c.repaired ? byteCount({fixtures::record(key(MonomachineDumpCommand::kit, 3))}) : 0;
        // The bank, 100,000 - bank.size() + 1 foreign messages (one beyond the capture in both
        // cases) and, when repaired, the kit 3 reply.
        EXPECT_EQ(bench.model->receivedByteCount(),
                  byteCount(bank) + static_cast<std::int64_t>((100'000 - bank.size() + 1) * foreign.size()) + kit3Reply)
            << "every message received is counted, the one the full capture refused too";
        ASSERT_FALSE(bench.model->items().empty());
        const TransferItem& raw = bench.model->items().back();
        // Repaired: two foreign messages are not kept, the one that came with the reply and the
        // newest one the kit 3 record displaced. Without output, only the one beyond the limit is
        // lost.
        const auto notKeptBytes = static_cast<std::int64_t>((c.repaired ? 2 : 1) * foreign.size());
        const std::string notKept = captureLimitSentence(notKeptBytes);
        EXPECT_TRUE(raw.detail.ends_with(" " + notKept)) << raw.detail;
        EXPECT_EQ(raw.messageCount, 100'000);
        if (c.repaired) {
            EXPECT_EQ(bench.model->statusText(),
                      "Receive error: " + captureLimitClause(notKeptBytes) + "; raw SysEx retained");
        } else {
            ASSERT_EQ(raw.state.kind, TransferItem::State::Kind::failed);
            // Without a repair, the status joins the backup's failure reason and the capture-limit
            // sentence; the alert carries only the reason.
            EXPECT_EQ(bench.model->statusText(), raw.state.reason + " " + notKept);
            EXPECT_EQ(bench.model->alertMessage(), raw.state.reason);
        }
    }
}

// One message of this size, of another maker, that no receive path takes for its own.
Bytes foreignSysExOf(std::size_t size) {
    Bytes message(size, 0x00);
    message[0] = 0xF0;
    message[1] = 0x41;
    message.back() = 0xF7;
    return message;
}

// A repair that completes a backup in a capture at its limits adds the record
// the capture lacked. The raw item still holds no more than an import of one
// SysEx file may, and imports again: the bank stays whole, wherever it came,
// and the newest other message gives way, counted among the bytes not kept.
TEST(AppModelBackupRepair, ACompletedRepairKeepsTheRawItemWithinTheImportLimits) {
    const auto kit3 = key(MonomachineDumpCommand::kit, 3);
    const std::vector<Bytes> bank = fixtures::without(stockBank(), kit3);
    // The other messages that fill the capture beside the bank: first, then
    // repeated until there are count of them.
    struct Case {
        const char* label;
        Bytes first;
        Bytes repeated;
        std::size_t count;
        bool bankFirst;
    };
    // One MiB; 64 of them make the byte limit.
    constexpr std::size_t mebibyte = 1'048'576;
    // The first case fills the 100,000-message limit: bank.size() + 100,000 - bank.size(). In the
    // second, the first message makes the bank plus it exactly 1 MiB, and 63 more 1-MiB messages
    // reach 64 MiB. The kit 3 record then goes over either limit.
    const Case cases[] = {
        {"100,000 messages, the bank last", fixtures::noteOnLikeSysEx, fixtures::noteOnLikeSysEx,
         100'000 - bank.size(), false},
        {"64 MiB, the bank first", foreignSysExOf(mebibyte - static_cast<std::size_t>(byteCount(bank))),
         foreignSysExOf(mebibyte), 64, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RepairBench bench;
        bench.receive();
        if (c.bankFirst) {
            bench.monomachine->send(bank);
            bench.waitForBytes(byteCount(bank));
        }
        bench.model->handleIncoming(c.first);
        // Starts at 1 because the first message already counts as one of count.
        for (std::size_t i = 1; i < c.count; ++i) {
            bench.model->handleIncoming(c.repeated);
        }
        if (!c.bankFirst) {
            bench.monomachine->send(bank);
            // Waits for every byte of the bank and the other messages, so Stop comes after all are
            // received.
            bench.waitForBytes(byteCount(bank) + byteCount({c.first}) +
                               static_cast<std::int64_t>((c.count - 1) * c.repeated.size()));
        }
        // No limit was reached before Stop; only the repair's added record goes over it.
        ASSERT_FALSE(bench.model->isFinishingReceive()) << "the capture had room for every message before Stop";
        bench.model->toggleReceiving();
        ASSERT_TRUE(bench.advanceUntil([&] { return !bench.model->isReceiving(); }));
        EXPECT_EQ(bench.monomachine->requests().size(), 1u);

        // The whole bank where it came; of the others, all but the last.
        Bytes expected = c.bankFirst ? joined(stockBank()) : Bytes{};
        expected.insert(expected.end(), c.first.begin(), c.first.end());
        // Starting from 2 leaves out one repeated message, the newest, which the repair's record
        // displaced.
        for (std::size_t i = 2; i < c.count; ++i) {
            expected.insert(expected.end(), c.repeated.begin(), c.repeated.end());
        }
        if (!c.bankFirst) {
            const Bytes bankBytes = joined(stockBank());
            expected.insert(expected.end(), bankBytes.begin(), bankBytes.end());
        }
        ASSERT_EQ(bench.model->items().size(), 1u);
        const TransferItem& raw = bench.model->items()[0];
        EXPECT_TRUE(*raw.data == expected) << raw.byteCount << " bytes";
        EXPECT_LE(raw.byteCount, ReceiveCapture::maximumBytes);
        // The stock bank, kit 3 included, plus count - 1 others: in the first case exactly 100,000
        // messages.
        EXPECT_EQ(raw.messageCount, static_cast<std::int64_t>(stockBank().size() + c.count - 1));
        EXPECT_EQ(raw.state.kind, TransferItem::State::Kind::received);

        // Exactly one repeated message was not kept: 6 bytes in the first case, 1 MiB in the
        // second.
        const auto notKept = static_cast<std::int64_t>(c.repeated.size());
        EXPECT_TRUE(raw.detail.ends_with(" " + captureLimitSentence(notKept))) << raw.detail;
        EXPECT_EQ(bench.model->statusText(), "Receive error: " + captureLimitClause(notKept) + "; raw SysEx retained");

        // Writes the raw item to a file and imports it again. The import must succeed as one item
        // with the same message count, proving the item stays within import limits.
        FixtureFolder folder;
        const PreparedImport imported = AppModel::prepareImport({folder.write(raw.displayName, *raw.data)});
        EXPECT_EQ(imported.failures, std::vector<std::string>{});
        std::vector<std::int64_t> importedMessageCounts;
        for (const TransferItem& item : imported.items) {
            importedMessageCounts.push_back(item.messageCount);
        }
        EXPECT_EQ(importedMessageCounts, std::vector<std::int64_t>{raw.messageCount});
    }
}

TEST(AppModelBackupRepair, EveryMessageBesideTheBankIsKept) {
    const Bytes waveform = digiPROMessage(5);
    const std::vector<Bytes> pieces = cutAfter(waveform, 3'000);
    const Bytes& late = fixtures::noteOnLikeSysEx;
    const std::vector<Bytes> bank = stockBank();
    const auto pattern10 = key(MonomachineDumpCommand::pattern, 10);
    // Kit 3 missing and pattern 10 damaged; the messages mixed in come after both.
    std::vector<Bytes> damagedBank = fixtures::without(bank, key(MonomachineDumpCommand::kit, 3));
    std::replace(damagedBank.begin(), damagedBank.end(), fixtures::record(pattern10),
                 fixtures::damaged(fixtures::record(pattern10)));
    // Inserting at middle - 1 in the bank without kit 3 lands at the same place as middle in the
    // whole bank, as the expected raw data requires.
    constexpr std::size_t middle = 150;

    struct Case {
        const char* label;
        std::vector<Bytes> sent;         // before Stop
        std::vector<Bytes> duringRepair; // ahead of the first reply
        std::vector<Bytes> expectedRaw;
        std::size_t requestCount;
    };
    // Whole waveforms go to their own item and never appear in expectedRaw. In the duplicate case
    // the bank is already complete, so no request is made and the second copy of bank[7] is
    // dropped from the raw item.
    const Case cases[] = {
        {"missing and damaged records", appended(insertedAt(damagedBank, middle - 1, {waveform}), {foreignSysEx}),
         {late}, appended(bank, {foreignSysEx, late}), 2},
        {"a waveform cut at Stop whose rest arrives during the repair",
         appended(insertedAt(damagedBank, middle - 1, {foreignSysEx}), {pieces[0]}), {pieces[1]},
         insertedAt(bank, middle, {foreignSysEx}), 2},
        {"a waveform cut at Stop whose rest arrives during the repair after a universal message",
         appended(insertedAt(damagedBank, middle - 1, {foreignSysEx}), {pieces[0]}), {late, pieces[1]},
         appended(insertedAt(bank, middle, {foreignSysEx}), {late}), 2},
        {"a record sent twice", appended(insertedAt(bank, middle, {waveform, bank[7]}), {foreignSysEx}), {},
         appended(bank, {foreignSysEx}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RepairBench bench;
        // Each message goes out with the first repair reply, in order, after Stop.
        for (const Bytes& message : c.duringRepair) {
            bench.monomachine->sendAlongWithFirstReply(message);
        }
        bench.receiveBank(c.sent);
        ASSERT_TRUE(bench.advanceUntil([&] { return !bench.model->isReceiving(); }));
        EXPECT_EQ(bench.monomachine->requests().size(), c.requestCount);
        // Every case ends with the whole waveform and one raw item, whether the waveform came
        // whole or its rest arrived during the repair.
        ASSERT_EQ(bench.names(), (std::vector<std::string>{"DigiPRO 05 - SAW1.syx", "Received data 1.syx"}));
        EXPECT_EQ(*bench.item("DigiPRO 05 - SAW1.syx").data, waveform);
        const TransferItem& raw = bench.item("Received data 1.syx");
        EXPECT_EQ(*raw.data, joined(c.expectedRaw));
        EXPECT_EQ(raw.state.kind, TransferItem::State::Kind::received);
        // A waveform whose rest came during the repair arrived whole: no text calls it incomplete.
        EXPECT_EQ(raw.detail, "SysEx received; bytes were kept unchanged.");
        EXPECT_EQ(bench.model->statusText(), "SysEx received.");
        EXPECT_FALSE(bench.model->alertMessage());
    }
}

// A waveform cut just before a 7E byte: its continuation reads as a
// universal message, which the live assembler lets pass, so both pieces are
// in the capture at Stop, where the finalisation rejoins them. No text calls
// the waveform incomplete meanwhile, not during a repair either.
TEST(AppModelBackupRepair, AWaveformWhosePiecesAreAllCapturedIsNotCalledIncomplete) {
    const Bytes waveform = digiPROMessage(5);
    // Index of a 7E byte in the waveform, which the assertion next requires to lie before its last
    // byte.
    const std::size_t cut = firstIndexOf(waveform, 0x7E, 100);
    ASSERT_LT(cut, waveform.size() - 1) << "the waveform holds a 7E to cut before";
    // The first piece keeps the waveform bytes before that index plus F7, cut + 1 bytes, so the
    // continuation begins F0 7E.
    const std::vector<Bytes> pieces = cutAfter(waveform, cut + 1);
    ASSERT_EQ(pieces[1][1], 0x7E);
    const auto kit3 = key(MonomachineDumpCommand::kit, 3);
    RepairBench bench(routed(), 30.0);
    // Silence on kit 3 with a 30.0 timeout keeps the repair waiting while the alert is checked.
    bench.monomachine->setReply(rawValue(kit3.command), 3, Reply::silence);
    bench.receiveBank(appended(fixtures::without(stockBank(), kit3), pieces));
    ASSERT_TRUE(bench.advanceUntil([&] { return !bench.monomachine->requests().empty(); }));
    // During the repair the waveform's pieces are both captured, so no incomplete alert is raised.
    EXPECT_FALSE(bench.model->alertMessage()) << bench.model->alertMessage().value_or("");
    bench.model->toggleReceiving(); // cancels the repair
    ASSERT_FALSE(bench.model->isReceiving());
    ASSERT_EQ(bench.names(), (std::vector<std::string>{"DigiPRO 05 - SAW1.syx", "Received data 1.syx"}));
    EXPECT_EQ(*bench.item("DigiPRO 05 - SAW1.syx").data, waveform);
    const std::string& detail = bench.item("Received data 1.syx").detail;
    // The raw item's detail must not mention the waveform at all, since it was rejoined into its
    // own item.
    EXPECT_EQ(detail.find("DigiPRO"), std::string::npos) << detail;
}

// Bytes the receive's items hold, together.
std::int64_t itemByteCount(const AppModel& model) {
    std::int64_t total = 0;
    for (const TransferItem& item : model.items()) {
        total += item.byteCount;
    }
    return total;
}

// Records of the device that have no place in the bank are not the bank's:
// a completed repair keeps them where they came, as it keeps any other
// message, whether they came before Stop or during the repair, valid or not.
TEST(AppModelBackupRepair, ACompletedRepairKeepsRecordsThatHaveNoPlaceInTheBank) {
    const Bytes withoutAPosition{0xF0, 0x00, 0x20, 0x3C, 0x03, 0x00, 0x52, 0x01, 0xF7};
    const Bytes song30 = fixtures::record(key(MonomachineDumpCommand::song, 30));
    const Bytes damagedSong30 = fixtures::damaged(song30);
    const std::vector<Bytes> missing = fixtures::without(stockBank(), key(MonomachineDumpCommand::kit, 3));
    struct Case {
        const char* label;
        Bytes extra;
        bool duringRepair;
    };
    // Each extra is tried before Stop and during the repair. In every case only kit 3 is requested
    // and the extra ends up after the stock bank.
    for (const Case& c : {Case{"a record without a position before Stop", withoutAPosition, false},
                          Case{"a record without a position during the repair", withoutAPosition, true},
                          Case{"a song outside the stock bank before Stop", song30, false},
                          Case{"a song outside the stock bank during the repair", song30, true},
                          Case{"a damaged song outside the stock bank before Stop", damagedSong30, false},
                          Case{"a damaged song outside the stock bank during the repair", damagedSong30, true}}) {
        SCOPED_TRACE(c.label);
        RepairBench bench;
        if (c.duringRepair) {
            bench.monomachine->sendAlongWithFirstReply(c.extra);
            bench.receiveBank(missing);
        } else {
            bench.receiveBank(appended(missing, {c.extra}));
        }
        ASSERT_TRUE(bench.advanceUntil([&] { return !bench.model->isReceiving(); }));
        EXPECT_EQ(bench.monomachine->requests().size(), 1u);
        ASSERT_EQ(bench.model->items().size(), 1u);
        const TransferItem& raw = bench.model->items()[0];
        EXPECT_EQ(*raw.data, joined(appended(stockBank(), {c.extra})));
        // The raw item holds every byte received, the kit 3 reply and the extra included.
        EXPECT_EQ(raw.byteCount, bench.model->receivedByteCount());
        EXPECT_EQ(raw.state.kind, TransferItem::State::Kind::received);
        EXPECT_EQ(raw.detail, "SysEx received; bytes were kept unchanged.");
        EXPECT_EQ(bench.model->statusText(), "SysEx received.");
    }
}

// Messages the transport had already queued when the drain's result was
// handled reach the receive before its finalisation: each is kept, and a
// waveform they complete is no longer called incomplete, also when other
// traffic (a universal or an Elektron message) comes between its pieces, as it
// may before Stop.
TEST(AppModelReceive, AMessageQueuedBehindTheDrainResultIsKept) {
    const Bytes waveform = digiPROMessage(5);
    const std::vector<Bytes> pieces = cutAfter(waveform, 3'000);
    const Bytes& universal = fixtures::noteOnLikeSysEx;
    const Bytes elektron{0xF0, 0x00, 0x20, 0x3C, 0x03, 0x00, 0x62, 0x01, 0xF7};
    const std::string incomplete = incompleteSentence(5, 3'000);
    struct Case {
        const char* label;
        std::vector<Bytes> beforeStop;
        std::vector<Bytes> queued;
        std::vector<std::string> names;
        std::vector<Bytes> raw;
        std::int64_t itemBytes; // a rejoined waveform holds two bytes fewer than its pieces
        std::string status;
    };
    // The first case's status is the incomplete sentence without its period, continued by "; raw
    // SysEx retained". In the others the waveform is rejoined. For example, case 2 receives 11 +
    // 3,000 + 4,029 = 7,040 bytes but its items hold 7,027 + 11 = 7,038.
    const Case cases[] = {
        {"the first piece of a waveform", {foreignSysEx}, {pieces[0]},
         {"DigiPRO 05 - SAW1 (incomplete).syx", "Received data 1.syx"}, {foreignSysEx}, 3'000 + 11,
         "Receive error: " + incomplete.substr(0, incomplete.size() - 1) + "; raw SysEx retained"},
        {"the rest of a waveform cut at Stop", {foreignSysEx, pieces[0]}, {pieces[1]},
         {"DigiPRO 05 - SAW1.syx", "Received data 1.syx"}, {foreignSysEx}, 7'027 + 11, "SysEx received."},
        {"a universal message, then the rest of a waveform cut at Stop", {foreignSysEx, pieces[0]},
         {universal, pieces[1]}, {"DigiPRO 05 - SAW1.syx", "Received data 1.syx"}, {foreignSysEx, universal},
         7'027 + 11 + 6, "SysEx received."},
        {"the rest of a waveform between universal and Elektron messages", {pieces[0], universal},
         {elektron, pieces[1], universal}, {"DigiPRO 05 - SAW1.syx", "Received data 1.syx"},
         {universal, elektron, universal}, 7'027 + 6 + 9 + 6, "SysEx received."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ReceiveBench bench;
        bench.start(routed());
        bench.receiveAroundTheDrain(c.beforeStop, c.queued);
        EXPECT_EQ(bench.names(), c.names);
        EXPECT_EQ(bench.model->receivedByteCount(), byteCount(appended(c.beforeStop, c.queued)));
        EXPECT_EQ(itemByteCount(*bench.model), c.itemBytes);
        EXPECT_EQ(bench.model->statusText(), c.status);
        // No case raises an alert, even the one where the waveform stays incomplete.
        EXPECT_FALSE(bench.model->alertMessage()) << "the drain's check saw no incomplete waveform that stayed so";
        EXPECT_EQ(*bench.item("Received data 1.syx").data, joined(c.raw));
    }
}

// A waveform an interface cut into pieces, some beginning with 7E or 7F, with
// an identity request and an Elektron message between them, is received
// whole, whether its pieces arrive before Stop, around the drain or after it.
TEST(AppModelReceive, AWaveformCutWhereverItsBytesReadAsTrafficIsReceivedWhole) {
    const Bytes waveform = digiPROMessage(5);
    const Bytes identityRequest{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
    const Bytes elektron{0xF0, 0x00, 0x20, 0x3C, 0x03, 0x00, 0x62, 0x01, 0xF7};
    // Inserting at 9 first and at 3 after puts the identity request at index 3 and moves the
    // Elektron message to 10.
    const std::vector<Bytes> received = insertedAt(
        insertedAt(digiPROPieces(waveform, cutsEvery(1'000, 256, waveform.size())), 9, {elektron}), 3,
        {identityRequest});
    // Cuts at 3,000 and at the first 7E from 4,000 on, so the second continuation begins with 7E.
    const std::vector<Bytes> split7E = digiPROPieces(waveform, {3'000, firstIndexOf(waveform, 0x7E, 4'000)});
    struct Case {
        const char* label;
        std::vector<Bytes> beforeStop;
        std::vector<Bytes> queued;
        std::vector<Bytes> raw;
    };
    const Case cases[] = {
        {"two continuations, the second beginning with 7E", split7E, {}, {}},
        {"pieces of 256 bytes and traffic, before Stop", received, {}, {identityRequest, elektron}},
        {"pieces of 256 bytes and traffic, cut by the drain", std::vector<Bytes>(received.begin(), received.begin() + 6),
         std::vector<Bytes>(received.begin() + 6, received.end()), {identityRequest, elektron}},
        {"pieces of 256 bytes and traffic, after the drain", {}, received, {identityRequest, elektron}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ReceiveBench bench;
        bench.start(routed());
        bench.receiveAroundTheDrain(c.beforeStop, c.queued);
        std::vector<std::string> names{"DigiPRO 05 - SAW1.syx"};
        if (!c.raw.empty()) {
            names.push_back("Received data 1.syx");
            EXPECT_EQ(*bench.item("Received data 1.syx").data, joined(c.raw));
        }
        EXPECT_EQ(bench.names(), names);
        EXPECT_EQ(*bench.item("DigiPRO 05 - SAW1.syx").data, waveform);
        EXPECT_EQ(bench.model->receivedByteCount(), byteCount(appended(c.beforeStop, c.queued)));
        // 7,031 bytes is the 7,027-byte waveform plus two bytes for each of split7E's two
        // continuations.
        EXPECT_EQ(bench.model->statusText(), c.raw.empty() ? "Received 1 item, 7031 bytes" : "SysEx received.");
        EXPECT_FALSE(bench.model->alertMessage());
    }
}

// An interface that cuts at 128 bytes loses the tenth piece of slot 5 and
// the first piece of slot 6, a waveform of the same name and content. Slot
// 6's pieces would complete slot 5 (in the wrong order, and still decode),
// but arrived after slot 5 had ended: slot 5 stays incomplete, and every
// other message stays in the raw item in arrival order.
TEST(AppModelReceive, AWaveformThatLostAPieceIsNotCompletedWithTheNextWaveformsPieces) {
    const auto cutAt128 = [](const Bytes& waveform) {
        return digiPROPieces(waveform, cutsEvery(126, 126, waveform.size()));
    };
    std::vector<Bytes> fifth = cutAt128(digiPROMessage(5));
    // The first piece is 127 bytes, which the alert later reports as everything received for slot
    // 5.
    ASSERT_EQ(fifth[0].size(), 127u);
    // Index 9 is the tenth piece of slot 5.
    fifth.erase(fifth.begin() + 9);
    std::vector<Bytes> sixth = cutAt128(digiPROMessage(6));
    // Slot 6 loses its first piece, so its continuations arrive with no start of their own.
    sixth.erase(sixth.begin());
    ReceiveBench bench;
    bench.start(routed());
    bench.receiveAroundTheDrain(appended(fifth, sixth), {});
    EXPECT_EQ(bench.names(), (std::vector<std::string>{"DigiPRO 05 - SAW1 (incomplete).syx", "Received data 1.syx"}));
    EXPECT_EQ(*bench.item("DigiPRO 05 - SAW1 (incomplete).syx").data, fifth[0]);
    // After the first piece, every other message lands in the raw item in arrival order: slot 5's
    // remaining pieces, then slot 6's.
    EXPECT_EQ(*bench.item("Received data 1.syx").data,
              joined(appended(std::vector<Bytes>(fifth.begin() + 1, fifth.end()), sixth)));
    EXPECT_EQ(bench.model->alertMessage(), incompleteSentence(5, 127));
}

// A twin (an equal message) among a waveform's pieces cannot tell where it
// goes: a piece sent twice in place of a lost one that adds up alike, or the
// first piece sent again with its first continuation after the second, leave
// the waveform incomplete. Every message is kept in arrival order, and the
// alert asks for the slot to be received again.
TEST(AppModelReceive, AWaveformWithATwinAmongItsPiecesStaysIncomplete) {
    const Bytes waveform = digiPROMessage(5);
    // Cut at 128 bytes, the first piece one byte longer than the rest: pieces 3 and 5 add up alike.
    const std::vector<Bytes> pieces = digiPROPieces(waveform, cutsEvery(127, 126, waveform.size()));
    // The first piece is 128 bytes, as the alert later reports.
    ASSERT_EQ(pieces[0].size(), 128u);
    std::vector<Bytes> thirdTwiceFifthLost = pieces;
    // Removes the piece at index 5, then inserts a second copy of the piece at index 3 beside the
    // first.
    thirdTwiceFifthLost.erase(thirdTwiceFifthLost.begin() + 5);
    thirdTwiceFifthLost.insert(thirdTwiceFifthLost.begin() + 3, pieces[3]);
    // Order after both inserts: pieces 0, 1, 0, 2, 1, 3 and on.
    std::vector<Bytes> firstPieceAgain = insertedAt(insertedAt(pieces, 3, {pieces[1]}), 2, {pieces[0]});
    struct Case {
        const char* label;
        std::vector<Bytes> received;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"piece 5 lost, piece 3 sent twice", thirdTwiceFifthLost,
         {"DigiPRO 05 - SAW1 (incomplete).syx", "Received data 1.syx"}},
        {"the first piece sent again after the first continuation, which comes again after the second",
         firstPieceAgain,
         {"DigiPRO 05 - SAW1 (incomplete).syx", "DigiPRO 05 - SAW1 (incomplete) 2.syx", "Received data 1.syx"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ReceiveBench bench;
        bench.start(routed());
        bench.receiveAroundTheDrain(c.received, {});
        EXPECT_EQ(bench.names(), c.names);
        std::vector<Bytes> rest = c.received;
        // Removes every copy of the first piece, which went to the incomplete items. Twins of
        // other pieces stay in the raw data.
        std::erase(rest, pieces[0]);
        EXPECT_EQ(*bench.item("Received data 1.syx").data, joined(rest));
        EXPECT_EQ(bench.model->alertMessage(), incompleteSentence(5, 128));
    }
}

// The drain-time check of a waveform that the finalisation still finds
// incomplete keeps its sentence and its alert, also when the sentence of
// another waveform, completed after the drain, is withdrawn.
TEST(AppModelReceive, AWaveformStillIncompleteAtTheEndKeepsItsAlert) {
    // Slot 5 in two pieces cut at 3,000; only the 2,000-byte first piece of slot 6.
    const std::vector<Bytes> position5 = cutAfter(digiPROMessage(5), 3'000);
    const Bytes position6 = cutAfter(digiPROMessage(6), 2'000)[0];
    struct Case {
        const char* label;
        std::vector<Bytes> beforeStop;
        std::vector<Bytes> queued;
        std::vector<std::string> names;
        std::string sentence;
    };
    // In the second case, slot 5 is completed by the queued piece after the drain while slot 6
    // stays incomplete. The alert and status keep slot 6's sentence.
    const Case cases[] = {
        {"one waveform", {position5[0]}, {}, {"DigiPRO 05 - SAW1 (incomplete).syx"}, incompleteSentence(5, 3'000)},
        {"another waveform completed after the drain", {position6, position5[0]}, {position5[1]},
         {"DigiPRO 06 - SAW1 (incomplete).syx", "DigiPRO 05 - SAW1.syx"}, incompleteSentence(6, 2'000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ReceiveBench bench;
        bench.start(routed());
        bench.receiveAroundTheDrain(c.beforeStop, c.queued);
        EXPECT_EQ(bench.names(), c.names);
        EXPECT_EQ(bench.model->alertMessage(), c.sentence);
        EXPECT_EQ(bench.model->statusText(), "Receive error: " + c.sentence);
    }
}

// A sample that cannot become its item: the status continues the failure
// sentence with a semicolon, without the sentence's own period before it.
TEST(AppModelReceive, ASampleThatCannotBeConvertedKeepsItsRawBytes) {
    ReceiveBench bench;
    bench.start(routed(Format::none));
    bench.receive();
    // A completion with format none and two sample words, handed straight to the model without any
    // MIDI traffic.
    PendingSDSReceiveCompletion pending{
        .id = 1,
        .format = SDSReceiveFormat::none,
        .header = SDSDumpHeaderMessage::classic(SDSDumpHeader::fromSampleRate(0, 4, 16, 44'100, 2, 0, 0, 0x7F)),
        .sampleName = std::nullopt,
        .sps1UWName = std::nullopt,
        .samples = {1, -1},
        .rawMessages = {}};
    bench.model->handleReceiveCompletion(std::move(pending).materialize());
    EXPECT_EQ(bench.model->statusText(), "Could not convert received SDS: The received SDS header cannot be "
                                         "represented as supported WAV or AIFF audio; raw bytes retained");
    // The failure leaves no item; only the status reports it.
    EXPECT_TRUE(bench.model->items().empty());
}

// A waveform rejoined from its pieces when the capture is full counts, among
// what could not be kept, the bytes that were received for it.
TEST(AppModelReceive, ARejoinedWaveformTheFullCaptureRefusesCountsItsPieces) {
    ReceiveBench bench;
    bench.start(routed());
    bench.receive();
    const Bytes message = fixtures::noteOnLikeSysEx;
    // Fills the capture to exactly 100,000 six-byte messages, 600,000 bytes, before any piece
    // arrives.
    for (int i = 0; i < 100'000; ++i) {
        bench.model->handleIncoming(message);
    }
    const std::vector<Bytes> pieces = cutAfter(digiPROMessage(5), 3'000);
    for (const Bytes& piece : pieces) {
        bench.model->handleIncoming(piece);
    }
    ASSERT_TRUE(bench.advanceUntil([&] { return !bench.model->isReceiving(); }));
    const std::int64_t pieceBytes = byteCount(pieces);
    // 3,000 + 4,029: the pieces are two bytes longer than the 7,027-byte waveform. All 7,029 count
    // among the bytes not kept.
    ASSERT_EQ(pieceBytes, 7'029);
    EXPECT_EQ(bench.model->receivedByteCount(), 600'000 + pieceBytes);
    ASSERT_EQ(bench.model->items().size(), 1u);
    EXPECT_EQ(bench.model->items()[0].byteCount, 600'000);
    EXPECT_TRUE(bench.model->items()[0].detail.ends_with(" " + captureLimitSentence(pieceBytes)))
        << bench.model->items()[0].detail;
}

// A repair that ends early keeps the capture as it was received and, after
// it, every record the repair was sent, in arrival order: the item holds every
// byte counted, and its detail says what follows the captured bytes.
TEST(AppModelBackupRepair, AFailedOrCancelledRepairKeepsTheCaptureAndTheRecordsThatCame) {
    const auto kit3 = key(MonomachineDumpCommand::kit, 3);
    const auto kit4 = key(MonomachineDumpCommand::kit, 4);
    const Bytes damagedKit3 = fixtures::damaged(fixtures::record(kit3));
    // Kit 4 missing and kit 3 damaged, so the repair asks for both, then the foreign message
    // closes the capture.
    std::vector<Bytes> sent = fixtures::without(stockBank(), kit4);
    std::replace(sent.begin(), sent.end(), fixtures::record(kit3), damagedKit3);
    sent.push_back(foreignSysEx);
    const std::string timedOut = "Could not recover Monomachine kit 4 after 8 attempts (response timeout). The "
                                 "partial capture was preserved; select Receive again to retry.";

    struct Case {
        const char* label;
        bool cancel;
        Reply kit4Reply;
        std::vector<Bytes> replies;
        std::string warning;
        std::string repliesSentence;
        std::string failure;
    };
    // For the damaged replies, the 9 validation failures are the damaged kit 3 and the eight
    // damaged kit 4 replies. Kit 4 no longer counts as missing, and the 8 duplicates are the good
    // kit 3 beside the damaged one plus seven extra kit 4 copies.
    const Case cases[] = {
        {"failed", false, Reply::silence, {fixtures::record(kit3)},
         "Monomachine backup incomplete: 1 record failed length or checksum validation; 1 record is missing; 1 "
         "duplicate record was received. Re-receive the backup.",
         "The record the repair received follows the captured bytes.", timedOut},
        {"cancelled", true, Reply::silence, {fixtures::record(kit3)},
         "Monomachine backup incomplete: 1 record failed length or checksum validation; 1 record is missing; 1 "
         "duplicate record was received. Re-receive the backup.",
         "The record the repair received follows the captured bytes.", "Monomachine repair cancelled."},
        {"failed on damaged replies", false, Reply::damaged,
         appended({fixtures::record(kit3)}, std::vector<Bytes>(8, fixtures::damaged(fixtures::record(kit4)))),
         "Monomachine backup incomplete: 9 records failed length or checksum validation; 8 duplicate records were "
         "received. Re-receive the backup.",
         "The 9 records the repair received follow the captured bytes.",
         "Could not recover Monomachine kit 4 after 8 attempts (invalid replacement). The partial capture was "
         "preserved; select Receive again to retry."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Cancel uses a 30.0 timeout so the kit 4 request is still waiting when Stop is pressed.
        RepairBench bench(routed(), c.cancel ? 30.0 : 1.0);
        bench.monomachine->setReply(rawValue(kit4.command), 4, c.kit4Reply);
        bench.receiveBank(sent);
        if (c.cancel) {
            // Two requests, kit 3 and kit 4, have gone out before the cancel.
            ASSERT_TRUE(bench.advanceUntil([&] { return bench.monomachine->requests().size() == 2; }));
            bench.model->toggleReceiving();
        }
        ASSERT_TRUE(bench.advanceUntil([&] { return !bench.model->isReceiving(); }));
        ASSERT_EQ(bench.model->items().size(), 1u);
        const TransferItem& item = bench.model->items()[0];
        // The capture stays as sent, and every reply follows it in arrival order instead of taking
        // its record's place.
        EXPECT_EQ(*item.data, joined(appended(sent, c.replies)));
        EXPECT_EQ(item.byteCount, bench.model->receivedByteCount());
        EXPECT_EQ(item.state, TransferItem::State::failed(c.warning));
        // The detail chains the warning, the note on kept bytes, the sentence on the replies and
        // the reason the repair ended.
        EXPECT_EQ(item.detail, c.warning + " Captured bytes were kept unchanged for diagnosis. " + c.repliesSentence +
                                   " " + c.failure);
    }
}

} // namespace
} // namespace q7::testing
