/*
 * Checks that converting selected list items produces new SysEx items: an SDS file from exactly
 * one WAV or AIFF item, and DigiPRO waveform files from one or more. Each model test fills the
 * list and selection through add, sets preferences and the sample position, calls a convert
 * method, then runs the harness until idle before checking the items, selection, status and alert.
 * Expected bytes come from calling the same encoders directly (prepareSDSTransfer with
 * encodeSDSFile, and DigiPROEncoder::encode), so the tests check how the model feeds those
 * encoders rather than comparing against fixed byte dumps. The last test calls digiPROCycle on its
 * own, without a model.
 */
#include "core/digipro/DigiPROEncoder.hpp"
#include "core/sysex/SPS1UWFileNameMessage.hpp"
#include "midi/transport/MockMIDITransport.hpp"
#include "model/library/DigiPROCycle.hpp"
#include "model/send/AudioSDSPreparation.hpp"
#include "model/send/SDSFileRendering.hpp"
#include "model/state/AppModelError.hpp"
#include "model/support/LibraryFixtures.hpp"
#include "model/support/ModelHarness.hpp"
#include "support/ExpectError.hpp"

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

// Builds a wav-kind item that carries the fixture monoSample when no sample is given, so a
// conversion has audio to encode. The optional source path lets tests check that created names
// follow the file rather than the display name.
TransferItem audioItem(std::string name, std::shared_ptr<const AudioSample> sample = nullptr,
                       std::optional<std::filesystem::path> source = std::nullopt) {
    TransferItem item;
    item.displayName = std::move(name);
    item.kind = TransferItem::Kind::wav;
    item.sourceURL = std::move(source);
    item.audioSample = sample ? std::move(sample) : std::make_shared<const AudioSample>(monoSample());
    return item;
}

// A SysEx item with no audio sample, used as a non-audio neighbour that conversions must skip or
// refuse; its source path is the display name under /tmp.
TransferItem sysExItem(std::string name) {
    TransferItem item;
    item.displayName = std::move(name);
    item.kind = TransferItem::Kind::sysEx;
    item.sourceURL = "/tmp/" + item.displayName;
    return item;
}

class FileCreation : public ::testing::Test {
protected:
    // Each test gets a fresh model whose mock transport has an empty endpoint snapshot, so no MIDI
    // device is touched.
    void SetUp() override {
        model = harness.start({.transport = std::make_shared<MockMIDITransport>(MIDIEndpointSnapshot{})});
    }

    // Puts items in the list and selects those at the given places.
    void add(std::vector<TransferItem> added, std::vector<std::size_t> selected) {
        // The ids are read before added is moved into the model, because added can't be used after
        // the move. Each index in selected must be within added, and duplicate indexes collapse in
        // the set.
        std::set<UUID> ids;
        for (std::size_t index : selected) {
            ids.insert(added[index].id);
        }
        model->items.set(std::move(added));
        model->selection.set(std::move(ids));
    }
    // Only these three preferences are changed; the first test derives its expected encoding from
    // them through SendOptions::from.
    void setPreferences(bool extended, bool sps1UW, bool handshake) {
        model->preferences.modify([&](AppPreferences& preferences) {
            preferences.useExtendedSDS = extended;
            preferences.sendSPS1UWName = sps1UW;
            preferences.useHandshake = handshake;
        });
    }

    ModelHarness harness;
    std::shared_ptr<AppModel> model;
};

// One row of the SDS table: the preferences to apply, the requested position, and the detail and
// device the created item must carry.
struct SDSCase {
    bool extended;
    bool sps1UW;
    bool handshake;
    std::int64_t samplePosition;
    std::string detail;
    TransferItem::Device device;
};

TEST_F(FileCreation, AnSDSFileIsWhatAnOpenLoopSendWouldTransmit) {
    const std::string rest = "; Send uses the current Handshake setting.";
    // The second row asks for position 20'000 but expects 16383 in the detail, so the model caps
    // the position; the first row, using extended SDS, expects the machinedrum device.
    const std::vector<SDSCase> cases{
        {true, true, false, 5, "Extended SDS SysEx for sample position 5" + rest, TransferItem::Device::machinedrum},
        {false, false, true, 20'000, "SDS SysEx for sample position 16383" + rest, TransferItem::Device::unknown},
    };
    for (const SDSCase& c : cases) {
        SCOPED_TRACE(c.detail);
        // add replaces the whole list, so every case starts again from these two items; the audio
        // item at index 1 sits behind a SysEx item, and the created file must appear at index 2.
        add({sysExItem("other.syx"), audioItem("Bass.wav")}, {1});
        // Copied before converting, since appending the created item changes the list this
        // reference would point into.
        const TransferItem source = model->items()[1];
        setPreferences(c.extended, c.sps1UW, c.handshake);
        model->samplePosition.set(c.samplePosition);

        model->convertSelectedToSDS();
        // Conversion finishes only when the harness runs: right after the call the model reports
        // converting, locks the configuration and shows the in-progress status.
        EXPECT_TRUE(model->isConverting());
        EXPECT_TRUE(model->configurationLocked());
        EXPECT_EQ(model->statusText(), "Creating SDS\u2026");
        harness.runUntilIdle();

        EXPECT_FALSE(model->isConverting());
        EXPECT_EQ(model->statusText(), "Created SDS SysEx");
        EXPECT_EQ(model->overallProgress(), 1.0);
        ASSERT_EQ(model->items().size(), 3u);
        const TransferItem& created = model->items()[2];
        // The created item replaces the previous selection as the only selected item.
        EXPECT_EQ(model->selection(), std::set<UUID>{created.id});
        EXPECT_EQ(created.displayName, "Bass-SDS.syx");
        // The created file keeps its bytes in data, with no source path or audio sample of its
        // own.
        EXPECT_FALSE(created.sourceURL);
        EXPECT_FALSE(created.audioSample);
        EXPECT_EQ(created.kind, TransferItem::Kind::sysEx);
        EXPECT_EQ(created.device, c.device);
        EXPECT_EQ(created.detail, c.detail);
        // Applies the same cap as the model: min(20'000, 16383) = 16383, which matches the second
        // detail, while 5 stays 5.
        const auto position = static_cast<std::uint16_t>(std::min<std::int64_t>(c.samplePosition, 16383));
        // Open-loop mode is used here because the file must hold what an open-loop send would
        // transmit.
        const Bytes expected = encodeSDSFile(prepareSDSTransfer(source, position, SendOptions::from(model->preferences()),
                                                                SDSTransferMode::openLoop));
        EXPECT_EQ(*created.data, expected);
        EXPECT_EQ(created.byteCount, static_cast<std::int64_t>(expected.size()));
        EXPECT_EQ(created.sendMethod, TransferSendMethod::sdsFile(1));
        // The created item starts in the default state, with no progress or result carried over.
        EXPECT_EQ(created.state, TransferItem::State{});
    }
}

TEST_F(FileCreation, CreatedFilesAreNamedAfterTheSourceFile) {
    // The display name Renamed is ignored: the stem of /samples/Kick.wav gives Kick-SDS.syx.
    add({audioItem("Renamed", nullptr, "/samples/Kick.wav")}, {0});
    model->convertSelectedToSDS();
    harness.runUntilIdle();
    ASSERT_EQ(model->items().size(), 2u);
    EXPECT_EQ(model->items()[1].displayName, "Kick-SDS.syx");
}

TEST_F(FileCreation, ABackslashIsACharacterOfTheNameNotASeparator) {
    struct Case {
        const char* displayName;
        std::optional<std::filesystem::path> source;
    };
    // Whether the name comes from the display name or from the source path, the backslash must
    // stay inside the stem.
    const Case cases[] = {{"Kick\\Snare.wav", std::nullopt}, {"Kick\\Snare.wav", "/samples/Kick\\Snare.wav"}};
    // "KICK\SNARE" cut to its first three and last characters.
    const SPS1UWFileName waveName(Bytes{'K', 'I', 'C', 'E'});
    // Only SPS-1UW naming is on, so the SDS file carries the name message that is searched for
    // below.
    setPreferences(false, true, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source ? c.source->string() : "no file");
        add({audioItem(c.displayName, nullptr, c.source)}, {0});
        const TransferItem source = model->items()[0];
        model->convertSelectedToSDS();
        harness.runUntilIdle();
        ASSERT_EQ(model->items().size(), 2u);
        EXPECT_EQ(model->items()[1].displayName, "Kick\\Snare-SDS.syx");
        // The expected name message is encoded on its own and found as a contiguous run inside the
        // SDS bytes, so the test doesn't depend on where the message sits in the file.
        const Bytes sps1UWName = SPS1UWFileNameMessage(0, 0, waveName).encode();
        const Bytes& sds = *model->items()[1].data;
        EXPECT_NE(std::search(sds.begin(), sds.end(), sps1UWName.begin(), sps1UWName.end()), sds.end())
            << "the SPS-1UW name of the whole stem";

        // Reselects the original audio item, copied earlier, so the same source is converted to
        // DigiPRO; the new file lands at index 2.
        model->selection.set({source.id});
        model->convertSelectedToDigiPRO();
        harness.runUntilIdle();
        ASSERT_EQ(model->items().size(), 3u);
        EXPECT_EQ(model->items()[2].displayName, "Kick\\Snare-DigiPRO.syx");
        // The expected DigiPRO bytes use the mix of the fixture at position 0 and the same wave
        // name as the SDS file.
        const AudioSample::Channel samples = monoSample().mono(AudioChannelSelection::mix);
        EXPECT_EQ(*model->items()[2].data,
                  DigiPROEncoder::encode(std::span<const std::int32_t>(samples), 0, waveName));
    }
}

TEST_F(FileCreation, SDSNeedsExactlyOneAudioItem) {
    // Three refusals: two audio items selected, one SysEx item selected, and nothing selected.
    const std::vector<std::pair<std::vector<TransferItem>, std::vector<std::size_t>>> cases{
        {{audioItem("a.wav"), audioItem("b.wav")}, {0, 1}},
        {{sysExItem("a.syx")}, {0}},
        {{audioItem("a.wav")}, {}},
    };
    for (const auto& [items, selected] : cases) {
        add(items, selected);
        // Clearing the alert first ensures the alert checked below comes from this attempt and not
        // the previous one.
        model->dismissAlert();
        model->convertSelectedToSDS();
        EXPECT_EQ(model->alertMessage(), "Select one WAV or AIFF item to convert to SDS.");
        EXPECT_FALSE(model->isConverting());
        harness.runUntilIdle();
        // Running the harness afterwards confirms that no item was added later.
        EXPECT_EQ(model->items().size(), items.size());
    }
}

// While sending, the configuration is locked and a conversion request is ignored silently: no
// item, no status change and no alert.
TEST_F(FileCreation, NothingHappensWhileTheConfigurationIsLocked) {
    add({audioItem("a.wav")}, {0});
    const std::string status = model->statusText();
    model->isSending.set(true);
    model->convertSelectedToSDS();
    harness.runUntilIdle();
    EXPECT_EQ(model->items().size(), 1u);
    EXPECT_EQ(model->statusText(), status);
    EXPECT_FALSE(model->alertMessage());
}

TEST_F(FileCreation, AFailedSDSCreationAddsNothing) {
    add({audioItem("a.wav")}, {0});
    const std::set<UUID> selection = model->selection();
    setPreferences(false, true, false);
    model->samplePosition.set(200); // beyond what an SPS-1UW name can carry
    model->convertSelectedToSDS();
    harness.runUntilIdle();
    EXPECT_EQ(model->statusText(), "SDS creation failed");
    // The alert text comes from the same error factory, built with the rejected position.
    EXPECT_EQ(model->alertMessage(), AppModelError::sps1UWPositionOutOfRange(200).what());
    EXPECT_EQ(model->items().size(), 1u);
    // A failed creation leaves the selection as it was.
    EXPECT_EQ(model->selection(), selection);
    EXPECT_FALSE(model->isConverting());
}

// Frames frames of a stereo sample whose channels differ, with an optional loop.
std::shared_ptr<const AudioSample> stereoSample(std::int64_t frames, std::optional<AudioLoop> loop = std::nullopt) {
    // Left repeats every 100 frames and right every 37, shifted into the high bits, so mix, left
    // and right give different waveforms. The largest values are 99 << 22 = 415,236,096 and 36 <<
    // 23 = 301,989,888, both within int32.
    AudioSample::Channel left(static_cast<std::size_t>(frames));
    AudioSample::Channel right(left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<std::int32_t>((i % 100) << 22);
        right[i] = static_cast<std::int32_t>((i % 37) << 23);
    }
    return std::make_shared<const AudioSample>(44'100, std::vector{left, right}, 16, false, loop);
}

// The detail a created DigiPRO item must carry, naming its position and how many samples it was
// rendered from.
std::string digiPRODetail(std::int64_t position, std::size_t samples) {
    return "DigiPRO waveform for Monomachine position " + std::to_string(position) + ", rendered from " +
           std::to_string(samples) +
           " samples with the recovered Q7 FFT, spectral remap, coefficient table, and truncation rules.";
}

TEST_F(FileCreation, DigiPROFilesTakeConsecutivePositionsFromTheSamplePosition) {
    // Indexes 0, 2 and 3 skip the SysEx item at 1. The four list items plus three created ones
    // give seven, and the first name comes from its source path, Kick.
    add({audioItem("x", nullptr, "/s/Kick.wav"), sysExItem("other.syx"), audioItem("Snare.wav"),
         audioItem("Hat.wav")},
        {0, 2, 3});
    model->samplePosition.set(10);
    model->convertSelectedToDigiPRO();
    EXPECT_TRUE(model->isConverting());
    EXPECT_EQ(model->statusText(), "Creating DigiPRO\u2026");
    harness.runUntilIdle();

    // Three files starting at position 10 take the consecutive positions 10, 11 and 12.
    EXPECT_EQ(model->statusText(), "Created 3 DigiPRO files for positions 10\u201312 \u2014 press Send to transfer");
    EXPECT_EQ(model->overallProgress(), 1.0);
    ASSERT_EQ(model->items().size(), 7u);
    const std::vector<std::string> names{"Kick-DigiPRO.syx", "Snare-DigiPRO.syx", "Hat-DigiPRO.syx"};
    std::set<UUID> created;
    for (std::size_t i = 0; i < 3; ++i) {
        // Created items follow the four originals in selection order, from index 4.
        const TransferItem& item = model->items()[4 + i];
        const auto position = static_cast<int>(10 + i);
        created.insert(item.id);
        EXPECT_EQ(item.displayName, names[i]);
        EXPECT_EQ(item.kind, TransferItem::Kind::sysEx);
        EXPECT_EQ(item.device, TransferItem::Device::monomachine);
        EXPECT_FALSE(item.sourceURL);
        EXPECT_EQ(item.byteCount, static_cast<std::int64_t>(DigiPROEncoder::frameByteCount));
        EXPECT_EQ(item.sendMethod, TransferSendMethod::of(TransferSendMethod::Kind::rawDigiPRO));
        ASSERT_EQ(item.digiPROFrames.size(), 1u);
        EXPECT_EQ(item.digiPROFrames[0].position, position);
        // The fixture channel gives 1000 samples, as this expected detail shows.
        EXPECT_EQ(item.detail, digiPRODetail(position, 1000));
        const AudioSample::Channel samples = monoSample().mono(AudioChannelSelection::mix);
        EXPECT_EQ(*item.data, DigiPROEncoder::encode(std::span<const std::int32_t>(samples), position,
                                                     SPS1UWFileName::normalizing(model->items()[i == 0 ? 0 : i + 1].displayName)));
    }
    EXPECT_EQ(model->selection(), created);
}

TEST_F(FileCreation, OneDigiPROFileHasItsOwnStatus) {
    // A single AIFF item gets the singular status and also converts.
    TransferItem item = audioItem("Pad.aif");
    item.kind = TransferItem::Kind::aiff;
    add({item}, {0});
    model->convertSelectedToDigiPRO();
    harness.runUntilIdle();
    EXPECT_EQ(model->statusText(), "Created DigiPRO file for position 0 \u2014 press Send to transfer");
    EXPECT_EQ(model->items().back().displayName, "Pad-DigiPRO.syx");
}

struct CycleCase {
    TransferItem::LoopMode loopMode;
    TransferItem::StereoMode stereoMode;
    std::size_t samples;
};

TEST_F(FileCreation, TheWaveformIsTheLoopOfTheChosenChannelUnlessLoopIsOff) {
    // The loop runs from 100 to 1099 inclusive, which is 1000 frames. forceOff uses the whole
    // 2000-frame mix; file and forceOn use the loop of the left or right channel.
    const auto sample = stereoSample(2000, AudioLoop{100, 1099});
    const std::vector<CycleCase> cases{
        {TransferItem::LoopMode::forceOff, TransferItem::StereoMode::mix, 2000},
        {TransferItem::LoopMode::file, TransferItem::StereoMode::left, 1000},
        {TransferItem::LoopMode::forceOn, TransferItem::StereoMode::right, 1000},
    };
    for (const CycleCase& c : cases) {
        SCOPED_TRACE(c.samples);
        TransferItem item = audioItem("Wave.wav", sample);
        item.loopMode = c.loopMode;
        item.stereoMode = c.stereoMode;
        add({item}, {0});
        model->convertSelectedToDigiPRO();
        harness.runUntilIdle();
        ASSERT_EQ(model->items().size(), 2u);
        const TransferItem& created = model->items()[1];
        EXPECT_EQ(created.detail, digiPRODetail(0, c.samples));
        const AudioChannelSelection channel = c.stereoMode == TransferItem::StereoMode::left    ? AudioChannelSelection::left
                                              : c.stereoMode == TransferItem::StereoMode::right ? AudioChannelSelection::right
                                                                                                : AudioChannelSelection::mix;
        const AudioSample::Channel all = sample->mono(channel);
        // When the expected count equals the channel length the whole channel is used; otherwise
        // frames 100 through 1099 are used, matching the inclusive loop end.
        const AudioSample::Channel cycle =
            c.samples == all.size() ? all : AudioSample::Channel(all.begin() + 100, all.begin() + 1100);
        EXPECT_EQ(*created.data,
                  DigiPROEncoder::encode(std::span<const std::int32_t>(cycle), 0, SPS1UWFileName::normalizing("Wave.wav")));
    }
}

TEST_F(FileCreation, DigiPRORefusals) {
    // A selection that mixes audio and SysEx items is refused for DigiPRO.
    add({audioItem("a.wav"), sysExItem("b.syx")}, {0, 1});
    model->convertSelectedToDigiPRO();
    EXPECT_EQ(model->alertMessage(), "Select one or more WAV or AIFF items to convert to DigiPRO.");
    EXPECT_FALSE(model->isConverting());

    add({audioItem("a.wav"), audioItem("b.wav")}, {0, 1});
    model->samplePosition.set(16383);
    // The plan is built directly for the same two items at 16383. The model must show its warning
    // as the alert and not start converting.
    const std::optional<DigiPROConversionPlan> plan =
        DigiPROConversionPlan::make(std::span<const TransferItem>(model->items()), 16383);
    ASSERT_TRUE(plan && plan->warning);
    model->dismissAlert();
    model->convertSelectedToDigiPRO();
    EXPECT_EQ(model->alertMessage(), *plan->warning);
    EXPECT_FALSE(model->isConverting());

    model->samplePosition.set(0);
    // Receiving also locks the configuration, so the request is ignored with no alert and no new
    // item, even at position 0.
    model->isReceiving.set(true);
    model->dismissAlert();
    model->convertSelectedToDigiPRO();
    harness.runUntilIdle();
    EXPECT_FALSE(model->alertMessage());
    EXPECT_EQ(model->items().size(), 2u);
}

// The loop end is inclusive: {2, 4} gives three values, and {0, 9} gives all ten. An end of 10, a
// start after its end, or a negative start each throws an error naming the file, both bounds and
// the channel length of 10.
TEST(DigiPROCycle, TakesTheLoopThroughItsEndAndNeverReadsOutsideTheChannel) {
    const AudioSample::Channel channel{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(digiPROCycle(channel, std::nullopt, "a.wav"), channel);
    EXPECT_EQ(digiPROCycle(channel, AudioLoop{2, 4}, "a.wav"), (AudioSample::Channel{2, 3, 4}));
    EXPECT_EQ(digiPROCycle(channel, AudioLoop{0, 9}, "a.wav"), channel);
    for (const AudioLoop& outside : {AudioLoop{5, 10}, AudioLoop{6, 5}, AudioLoop{-1, 3}}) {
        EXPECT_THROWS_ERROR(digiPROCycle(channel, outside, "a.wav"),
                            AppModelError::conversionLoopOutOfRange("a.wav", outside.start, outside.end, 10));
    }
    // Pins the exact user-facing text of the out-of-range error.
    EXPECT_EQ(std::string(AppModelError::conversionLoopOutOfRange("a.wav", 5, 10, 10).what()),
              "a.wav has a loop from frame 5 to frame 10 that does not lie within its 10 samples. Choose Loop Off "
              "to convert the whole sample.");
}

} // namespace
} // namespace q7::testing
