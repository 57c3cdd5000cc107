/*
 * Builds the inputs the scenario flows use: a one-cycle WAV, a Machinedrum backup with records
 * removed and one damaged, and a three-machine file. It wires simulated instruments to the bench's
 * ports, and it drives two whole flows through the model. The flows dereference bench.model, so
 * the caller must have called start() first. The DigiPRO flow goes import, convert, Turbo, send,
 * receive and save. The Machinedrum flow goes receive, check the repair requests, select and save.
 */
#include "model/scenarios/ScenarioFlows.hpp"

#include "core/audio/AudioFileEncoder.hpp"
#include "core/backup/ElektronDumpFixtures.hpp"
#include "core/sysex/SysExFileCodec.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>

namespace q7::testing {

namespace {

using namespace std::chrono_literals;

// Floating seconds let EXPECT_NEAR compare arrival gaps with a tolerance in seconds.
double seconds(std::chrono::nanoseconds duration) { return std::chrono::duration<double>(duration).count(); }

} // namespace

// 600 frames hold exactly one cycle of the fundamental; harmonic h adds sin(2*pi*h*i/600)/h.
Bytes oneCycleWAV(int harmonics) {
    AudioSample::Channel channel(600);
    for (std::size_t i = 0; i < channel.size(); ++i) {
        double value = 0;
        for (int harmonic = 1; harmonic <= harmonics; ++harmonic) {
            value += std::sin(2 * std::numbers::pi * harmonic * static_cast<double>(i) / 600.0) / harmonic;
        }
        // The sum is scaled by 0.5 * 2147483647 / 1.8, which is about 596523235. With harmonics =
        // 1 the peak of 1.0 therefore lands near 0.28 of full scale.
        channel[i] = static_cast<std::int32_t>(value * 0.5 * 2147483647.0 / 1.8);
    }
    // Mono, 44100 Hz, 16-bit source depth and no loop, encoded as 16-bit PCM.
    return AudioFileEncoder::wav(AudioSample(44'100, {std::move(channel)}, 16, false, std::nullopt),
                                 AudioFileEncoder::WAVEncoding::pcm16());
}

MonomachineBench::MonomachineBench()
    : ScenarioBench("TM-1"),
      monomachine(harness.platform(), ports.destination, ports.source, SimulatedElektronInstrument::monomachine),
      tm1(harness.platform(), harness.wireClock, ports.destination, ports.source) {
    // The TM-1 is placed between the bench's route and the Monomachine, so all traffic to the
    // Monomachine passes through it and is recorded in its arrivals.
    tm1.setInstrumentBehind(monomachine.hook());
}

void sendWaveformsBack(MonomachineBench& bench, const std::map<int, Bytes>& waveforms) {
    // map::at throws if positions 10, 11 or 12 are missing, so the map must hold all three.
    bench.monomachine.send({waveforms.at(10)});
    bench.monomachine.sendInFragments(waveforms.at(11), 3'000, {2'000, 2'027});
    bench.monomachine.send({waveforms.at(12)});
}

void sendAndReceiveDigiPROWaveforms(MonomachineBench& bench) {
    AppModel& model = *bench.model;
    const std::vector<std::string> sources{"Kick.wav", "Snare.wav", "Hat.wav"};
    bench.importFiles({bench.folder.write(sources[0], oneCycleWAV(1)), bench.folder.write(sources[1], oneCycleWAV(3)),
                       bench.folder.write(sources[2], oneCycleWAV(7))});
    EXPECT_EQ(model.statusText(), "Imported 3 items");
    // Importing selects the new items in the order the files were given, which the conversion
    // below relies on.
    ASSERT_EQ(bench.selectedNames(), sources);

    // The first waveform goes to position 10, and the next ones take 11 and 12 in selection order.
    model.samplePosition.set(10);
    model.convertSelectedToDigiPRO();
    ASSERT_TRUE(bench.harness.runUntil([&] { return !model.isConverting(); }));
    EXPECT_EQ(model.statusText(), "Created 3 DigiPRO files for positions 10\u201312 \u2014 press Send to transfer");
    const std::vector<std::string> created{"Kick-DigiPRO.syx", "Snare-DigiPRO.syx", "Hat-DigiPRO.syx"};
    ASSERT_EQ(bench.selectedNames(), created);

    model.negotiateTurbo();
    ASSERT_TRUE(bench.harness.runUntil([&] { return !model.turboState().isWaiting(); }));
    EXPECT_EQ(model.turboStatus(), "4x");
    EXPECT_EQ(model.statusText(), "Turbo active at 4x");
    EXPECT_EQ(bench.tm1.limits(), std::vector<TurboSpeed>{TurboSpeed::x4});

    // The arrival count is taken before sending, so the timing check below looks only at the three
    // waveforms of this send.
    const std::size_t arrivalsBefore = bench.tm1.arrivals().size();
    ASSERT_TRUE(bench.sendSelection());
    EXPECT_EQ(model.statusText(), "Submitted 3 transfers to MIDI transport; hardware receipt is unverified");
    std::map<int, Bytes> sent;
    for (std::size_t i = 0; i < created.size(); ++i) {
        EXPECT_EQ(bench.item(created[i]).state.kind, TransferItem::State::Kind::submitted);
        // Keyed by position 10 + i, the same keys the Monomachine stores its received waveforms
        // under.
        sent[static_cast<int>(10 + i)] = *bench.item(created[i]).data;
    }
    EXPECT_EQ(bench.monomachine.waveforms(), sent);
    // Each 7,027-byte waveform takes its wire time at x4 (12,500 bytes per
    // second) and no more: the delay is 0. An arrival is seen up to one
    // step of virtual time late.
    const auto arrivals = bench.tm1.arrivals();
    ASSERT_EQ(arrivals.size(), arrivalsBefore + 3);
    // The loop starts one past the first new arrival, so each gap measured lies between two
    // waveforms of this send. The expected gap is 7027 / 12500 = 0.56216 s, within 0.002 s.
    for (std::size_t i = arrivalsBefore + 1; i < arrivals.size(); ++i) {
        EXPECT_NEAR(seconds(arrivals[i].at - arrivals[i - 1].at), 7027.0 / 12'500, 0.002);
    }

    // The Monomachine sends them back, the middle one in framed fragments.
    bench.receive([&] { sendWaveformsBack(bench, sent); }, waveformsBackByteCount);
    // A waveform's name holds four characters: a longer stem keeps its first three and its last.
    const std::vector<std::string> received{"DigiPRO 10 - KICK.syx", "DigiPRO 11 - SNAE.syx", "DigiPRO 12 - HAT.syx"};
    ASSERT_EQ(bench.selectedNames(), received);
    for (const std::string& name : received) {
        EXPECT_EQ(bench.item(name).state.kind, TransferItem::State::Kind::received) << name;
    }

    // Three items are selected, so the destination is a folder and one file is written per item
    // under its display name.
    const auto folder = bench.folder.folder("Received");
    bench.saveSelection(folder);
    EXPECT_EQ(model.statusText(), "Saved 3 files");
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(fileBytes(folder / received[i]), sent[static_cast<int>(10 + i)]) << received[i];
    }
}

MachinedrumBench::MachinedrumBench()
    : ScenarioBench("Machinedrum"),
      machinedrum(harness.platform(), ports.destination, ports.source, SimulatedElektronInstrument::machinedrum) {}

DamagedMachinedrumBackup::DamagedMachinedrumBackup() : whole(fixtures::bank(MachinedrumBankProfile::standard)) {
    using Key = MachinedrumRecordKey;
    // Kit 5 and song 2 are removed from the full bank. Then every record equal to pattern 17 is
    // swapped for its damaged form.
    sent = fixtures::without(fixtures::without(whole, Key{Command::kit, 5}), Key{Command::song, 2});
    const Bytes pattern = fixtures::record(Key{Command::pattern, 17});
    std::replace(sent.begin(), sent.end(), pattern, fixtures::damaged(pattern));
}

std::set<DamagedMachinedrumBackup::Request> DamagedMachinedrumBackup::repairRequests() {
    // The pairs hold the raw command value and the position, so they compare directly with the
    // requests the simulated Machinedrum records.
    return {{rawValue(Command::kit), 5}, {rawValue(Command::pattern), 17}, {rawValue(Command::song), 2}};
}

Bytes threeMachineFile() {
    std::vector<Bytes> frames;
    // Slot values 0, 1 and 2 each give one package; the framed messages of all three are flattened
    // in slot order and joined into a single byte string.
    for (const std::uint8_t slot : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
        for (Bytes& frame : frameMDSPackage(makeMDSPackage({}, slot), {.slot = slot})) {
            frames.push_back(std::move(frame));
        }
    }
    return joined(frames);
}

void receiveAndRepairMachinedrumBackup(MachinedrumBench& bench) {
    const DamagedMachinedrumBackup backup;
    const std::vector<Bytes>& whole = backup.whole;
    bench.receive([&] { bench.machinedrum.send(backup.sent); }, backup.sentByteCount());
    // Each of the three records is asked for once, by its dump identifier and position.
    const auto requests = bench.machinedrum.requests();
    // The set comparison ignores order, and the size check afterwards catches any record that was
    // asked for twice.
    EXPECT_EQ(std::set<DamagedMachinedrumBackup::Request>(requests.begin(), requests.end()), backup.repairRequests());
    ASSERT_EQ(requests.size(), 3u);
    ASSERT_EQ(bench.model->items().size(), 1u);
    const TransferItem& item = bench.model->items()[0];
    EXPECT_EQ(item.state.kind, TransferItem::State::Kind::received);
    // After repair, the single received item holds the complete bank, not the damaged one that was
    // sent.
    EXPECT_EQ(*item.data, joined(whole));
    EXPECT_EQ(bench.model->statusText(), "SysEx received.");

    const auto saved = bench.folder.path() / "Machinedrum backup.syx";
    // The item is selected explicitly so that the save writes this one item to a single file path.
    bench.select({item.displayName});
    bench.saveSelection(saved);
    const Bytes file = fileBytes(saved);
    EXPECT_EQ(file, joined(whole));
    const MachinedrumDumpValidationReport report =
        MachinedrumDumpValidator::validateBackup(SysExFileCodec::parse(file).messages, MachinedrumBankProfile::standard);
    EXPECT_TRUE(report.isValid());
}

} // namespace q7::testing
