/*
 * Checks TransferPlan::make, which turns the selected items and the routing inputs into ordered
 * entries, at most one warning, and a full and a compact summary. routed() fills in the input and
 * output IDs only where the preferences leave them empty and always lists one online input and one
 * online output, so most cases vary only flags, sample position or endpoint name. The warning
 * cases check that only the first applicable rule is reported and that a warning replaces both
 * summaries. The summary cases check the full text, and the compact text that is used once the
 * full one runs past 135 characters.
 */
#include "model/send/TransferPlan.hpp"
#include "model/support/ItemFixtures.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>

namespace q7::testing {
namespace {

constexpr std::int32_t inputID = 5;
constexpr std::int32_t outputID = 6;

// One input and one output with fixed IDs; the flags mark either one offline while keeping it
// listed.
MIDIEndpointSnapshot endpoints(std::string outputName = "Out", bool inputOnline = true, bool outputOnline = true) {
    return {{{.id = inputID, .name = "In", .isOnline = inputOnline}},
            {{.id = outputID, .name = std::move(outputName), .isOnline = outputOnline}}};
}

// Defaults each ID only when unset, so a caller can still route elsewhere.
TransferPlan::Inputs routed(AppPreferences preferences = {}, std::int64_t samplePosition = 0) {
    if (!preferences.inputEndpointID) {
        preferences.inputEndpointID = inputID;
    }
    if (!preferences.outputEndpointID) {
        preferences.outputEndpointID = outputID;
    }
    return {.preferences = preferences, .samplePosition = samplePosition, .endpoints = endpoints(), .locale = "en_US"};
}

// Fails the check if make gives no plan, then returns an empty plan so the remaining checks can
// still run.
TransferPlan plan(const std::vector<TransferItem>& items, const TransferPlan::Inputs& inputs) {
    auto made = TransferPlan::make(items, inputs);
    EXPECT_TRUE(made);
    return made.value_or(TransferPlan{});
}

// Two bytes with no end marker analyse to an invalid send method.
TransferItem invalidItem(std::string name) {
    return analysedItem(std::move(name), TransferItem::Kind::sysEx, Bytes{0xF0, 0x01});
}

TEST(TransferPlan, NothingSelectedGivesNoPlan) {
    // An empty selection yields no plan at all rather than an empty one.
    EXPECT_FALSE(TransferPlan::make(std::vector<TransferItem>{}, routed()));
}

TEST(TransferPlan, EntriesKeepListOrderAndAudioSlotsSkipOtherItems) {
    const std::vector items{audioItem("a.wav"), sysExItem("b.syx", {digiPROMessage(2)}), audioItem("c.aif")};
    const TransferPlan made = plan(items, routed({}, 10));
    ASSERT_EQ(made.entries.size(), 3u);
    // Audio slots count only audio items: from position 10, a.wav gets 10, the SysEx item none,
    // and c.aif 11.
    EXPECT_EQ(made.entries[0].destinationSlot, 10);
    EXPECT_EQ(made.entries[1].destinationSlot, std::nullopt);
    EXPECT_EQ(made.entries[2].destinationSlot, 11);
    EXPECT_EQ(made.entries[1].digiPROFrames, items[1].digiPROFrames);
    EXPECT_EQ(made.orderedItemIDs(), (std::vector{items[0].id, items[1].id, items[2].id}));
    EXPECT_EQ(made.startingSamplePosition, 10);
    EXPECT_EQ(made.inputName, "In");
    EXPECT_EQ(made.outputName, "Out");

    const TransferPlan atTheEnd = plan({audioItem("a"), audioItem("b")}, routed({}, std::numeric_limits<std::int64_t>::max()));
    // From the maximum position the next slot stays at the maximum instead of overflowing.
    EXPECT_EQ(atTheEnd.entries[1].destinationSlot, std::numeric_limits<std::int64_t>::max()) << "the counter stops";
}

TEST(TransferPlan, WarningsInRuleOrder) {
    const TransferItem wav = audioItem("a.wav");
    const TransferItem sds = sysExItem("dump.syx", sdsDump());
    const TransferItem mds = sysExItem("machine.syx", mdsMachine());
    const TransferItem raw = sysExItem("raw.syx", {fixtures::noteOnLikeSysEx});
    const TransferItem broken = invalidItem("broken.syx");
    // A project item, which the plan does not accept as a transfer.
    const TransferItem list = analysedItem("set.q7", TransferItem::Kind::project, Bytes{'Q', '7'});
    ASSERT_EQ(sds.sendMethod.kind, TransferSendMethod::Kind::sdsFile);
    ASSERT_EQ(mds.sendMethod.kind, TransferSendMethod::Kind::mdsFile);
    ASSERT_EQ(broken.sendMethod.kind, TransferSendMethod::Kind::invalid);

    // Builds inputs with the default endpoints unless a case passes its own snapshot.
    const auto inputs = [](AppPreferences preferences, std::int64_t position = 0, MIDIEndpointSnapshot seen = endpoints()) {
        return TransferPlan::Inputs{.preferences = preferences, .samplePosition = position, .endpoints = seen};
    };
    const AppPreferences both{.inputEndpointID = inputID, .outputEndpointID = outputID};
    const AppPreferences outputOnly{.outputEndpointID = outputID};
    auto with = [](AppPreferences preferences, auto change) {
        change(preferences);
        return preferences;
    };
    // with works on a copy, so each variant starts from an unchanged both or outputOnly.
    const AppPreferences handshake = with(both, [](auto& p) { p.useHandshake = true; });
    // Output only plus MDS handshake, so the rule that MDS needs an input applies.
    const AppPreferences mdsHandshake = with(outputOnly, [](auto& p) {
        p.useMDSHandshake = true;
        p.useHandshake = true;
    });
    const AppPreferences names = with(both, [](auto& p) { p.sendSPS1UWName = true; });

    struct Case {
        std::string name;
        std::vector<TransferItem> items;
        TransferPlan::Inputs inputs;
        std::optional<std::string> warning;
    };
    const std::string offlineInput = "The selected MIDI input is unavailable. Choose an available input in Settings or "
                                     "turn SDS handshake off.";
    // Case names give the rule number; cases with no warning check that a rule stays quiet outside
    // its conditions, and order cases check that an earlier rule wins.
    const Case cases[] = {
        {"1: no output", {raw}, inputs({.inputEndpointID = inputID}),
         "No MIDI output is selected. Choose an output in Settings before sending."},
        {"2: output offline", {raw}, inputs(both, 0, endpoints("Out", true, false)),
         "The selected MIDI output is unavailable. Choose an available output in Settings before sending."},
        {"2: output gone", {raw}, inputs(both, 0, {}),
         "The selected MIDI output is unavailable. Choose an available output in Settings before sending."},
        {"3 before any SDS rule", {mds, sds}, inputs(mdsHandshake),
         "MDS machine installation needs replies from Machinedrum. Select an available MIDI input connected to the "
         "MD's MIDI OUT in Settings."},
        {"3 not without MDS handshake", {mds}, inputs(outputOnly), std::nullopt},
        {"4a: no input ID", {sds}, inputs(with(handshake, [](auto& p) { p.inputEndpointID.reset(); })),
         "Closed-loop SDS needs ACK/NAK responses. Select a MIDI input in Settings or turn SDS handshake off."},
        {"4b: input offline", {wav}, inputs(handshake, 0, endpoints("Out", false)), offlineInput},
        {"4b needs an SDS or audio entry", {raw}, inputs(handshake, 0, endpoints("Out", false)), std::nullopt},
        {"4b needs handshake", {wav}, inputs(both, 0, endpoints("Out", false)), std::nullopt},
        {"5a: below 0", {wav}, inputs(both, -1), "The SDS starting position is below 0. Choose a position from 0 to 16383."},
        {"5b: three at 16382", {wav, wav, wav}, inputs(both, 16382),
         "The audio SDS slot range ends at 16384, above the 16383 maximum. Lower the starting position or send fewer "
         "audio files."},
        {"5b: overflow", {wav, wav}, inputs(both, std::numeric_limits<std::int64_t>::max()),
         "The audio SDS slot range ends at beyond 16383, above the 16383 maximum. Lower the starting position or send "
         "fewer audio files."},
        {"5c: three at 126 with names", {wav, wav, wav}, inputs(names, 126),
         "SPS-1UW naming supports slots 0\u2013127, but this audio batch reaches slot 128. Lower the starting "
         "position, send fewer audio files, or turn off SPS-1UW naming."},
        {"5c: three at 125 with names", {wav, wav, wav}, inputs(names, 125), std::nullopt},
        {"5: not without audio", {raw}, inputs(both, -1), std::nullopt},
        {"6 before 7 whatever the order", {list, raw, broken}, inputs(both),
         "broken.syx cannot be sent: " + broken.sendMethod.reason + ". Remove or replace it before sending."},
        {"7", {raw, list}, inputs(both),
         "set.q7 is not a supported transfer item. Remove it or import WAV, AIFF, or SysEx data."},
    };
    for (const Case& c : cases) {
        const TransferPlan made = plan(c.items, c.inputs);
        // Compares only the message text, so both a missing warning and an unexpected one show up
        // as a difference.
        EXPECT_EQ(made.warning ? std::optional(made.warning->message) : std::nullopt, c.warning) << c.name;
        if (c.warning) {
            // When there is a warning it replaces both summaries word for word.
            EXPECT_EQ(made.fullSummary, *c.warning) << c.name;
            EXPECT_EQ(made.compactSummary, *c.warning) << c.name;
        }
    }
}

TEST(TransferPlan, SummariesByKind) {
    const TransferItem wav = audioItem("a.wav");
    const TransferItem sds = sysExItem("dump.syx", sdsDump());
    const TransferItem mds = sysExItem("machine.syx", mdsMachine());
    const TransferItem digiPRO = sysExItem("waves.syx", {digiPROMessage(3), digiPROMessage(4)});
    const TransferItem firmware = sysExItem("os.syx", {{0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x7E, 0x01, 0xF7},
                                                       {0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x7F, 0x01, 0xF7}});
    const TransferItem elektron = sysExItem("kit.syx", {{0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x7F, 0x01, 0xF7}});
    const TransferItem generic = sysExItem("raw.syx", {fixtures::noteOnLikeSysEx});
    ASSERT_EQ(firmware.sendMethod.kind, TransferSendMethod::Kind::rawFirmware);
    ASSERT_EQ(elektron.sendMethod.kind, TransferSendMethod::Kind::rawElektronData);
    // Wire slots are shown one-based with a U prefix, so slot index 0 prints as U01.
    const std::string slot = fmt::format("U{:02d}", mds.sendMethod.slots.at(0) + 1);

    // Closed loop with extended SDS; the 500-tick delay in openNamed is shown clamped to 120 ticks
    // in its summary.
    AppPreferences closed{.delayTicks = 3, .useHandshake = true, .useExtendedSDS = true};
    AppPreferences open{.delayTicks = 3};
    AppPreferences openNamed{.delayTicks = 500, .sendSPS1UWName = true, .deviceNumber = 9};
    AppPreferences mdsHandshake{.delayTicks = 3, .useMDSHandshake = true};
    AppPreferences closedWithMDSHandshake = closed;
    closedWithMDSHandshake.useMDSHandshake = true;

    struct Case {
        std::string name;
        std::vector<TransferItem> items;
        TransferPlan::Inputs inputs;
        std::string full;
        std::string compact; // empty: the same as full
    };
    // Each case gives the full text and, where it differs, the compact one, which leaves out parts
    // such as the delay, device, slots and long MDS notes.
    const Case cases[] = {
        {"audio, closed loop", {wav}, routed(closed, 5),
         "1 audio file \u2192 Extended SDS \u2022 Closed loop \u2022 Device 0 \u2022 Slot 5 \u2022 Output: Out", ""},
        {"audio, open loop, names, delay clamped", {wav, wav}, routed(openNamed, 4),
         "2 audio files \u2192 SDS \u2022 Open loop \u2022 Device 9 \u2022 Slots 4\u20135 \u2022 SPS-1UW names "
         "\u2022 120-tick delay \u2022 Output: Out",
         ""},
        {"SDS files", {sds, sds}, routed(open), "2 SDS files \u2022 Open loop \u2022 3-tick delay \u2022 Output: Out", ""},
        {"SDS file, closed loop", {sds}, routed(closed), "1 SDS file \u2022 Closed loop \u2022 Output: Out", ""},
        {"MDS, handshake", {mds}, routed(mdsHandshake),
         "1 MDS file \u2022 1 machine \u2022 Automatic ACK/WAIT \u2022 Wire slots: " + slot +
             " \u2022 Sequential in list order; each machine waits for storage confirmation \u2022 Prepare MACHINE MGR "
             "to receive; batches require X.20 B or later. The receiver chooses storage slots \u2022 Output: Out",
         "1 MDS file \u2022 Automatic ACK/WAIT \u2022 " + slot + " \u2022 Output: Out"},
        {"MDS, raw", {mds, mds}, routed(open),
         "2 MDS files \u2022 2 machines \u2022 Raw open loop \u2022 Wire slots: " + slot + ", " + slot +
             " \u2022 Sequential in list order; saved bytes preserved; device receipt unverified \u2022 Prepare "
             "MACHINE MGR to receive; batches require X.20 B or later. The receiver chooses storage slots \u2022 "
             "3-tick delay \u2022 Output: Out",
         "2 MDS files \u2022 Raw open loop \u2022 " + slot + ", " + slot + " \u2022 Output: Out"},
        {"DigiPRO", {digiPRO, sysExItem("w.syx", {digiPROMessage(9)})}, routed(open),
         "2 DigiPRO files \u2022 Positions 3, 4, 9 \u2022 Raw open loop \u2022 3-tick delay \u2022 Output: Out", ""},
        {"firmware", {firmware}, routed(open),
         "1 firmware file \u2022 Raw open loop \u2022 3-tick delay \u2022 Output: Out", ""},
        {"Elektron data", {elektron}, routed(open),
         "1 Elektron data file \u2022 Raw open loop \u2022 3-tick delay \u2022 Output: Out", ""},
        {"generic", {generic, generic}, routed(open),
         "2 generic SysEx files \u2022 Raw open loop \u2022 3-tick delay \u2022 Output: Out", ""},
        {"mixed: audio, DigiPRO, open loop", {wav, digiPRO, wav}, routed(open, 4),
         "3 selected \u2022 2 audio \u2192 SDS open loop \u2022 1 DigiPRO raw open loop \u2022 Positions 3\u20134 "
         "\u2022 Device 0 \u2022 Slots 4\u20135 \u2022 3-tick delay \u2022 Output: Out",
         ""},
        {"mixed: every kind, closed loop", {wav, sds, mds, digiPRO, firmware, elektron, generic}, routed(closed, 0),
         "7 selected \u2022 1 audio \u2192 Extended SDS closed loop \u2022 1 SDS closed loop \u2022 1 MDS raw open "
         "loop; sequential, batches require X.20 B or later; prepare MACHINE MGR to receive \u2022 1 DigiPRO raw open "
         "loop \u2022 Positions 3\u20134 \u2022 1 firmware raw open loop \u2022 1 Elektron data raw open loop \u2022 1 "
         "generic SysEx open loop \u2022 Device 0 \u2022 Slot 0 \u2022 Raw 3-tick delay \u2022 Output: Out",
         "7 selected \u2022 1 audio \u2192 SDS closed loop \u2022 1 SDS closed loop \u2022 1 MDS raw open loop \u2022 1 "
         "DigiPRO raw open loop \u2022 Positions 3\u20134 \u2022 1 firmware raw open loop \u2022 1 Elektron data raw "
         "open loop \u2022 1 generic SysEx open loop \u2022 Output: Out"},
        {"mixed, closed loop, MDS with handshake is not raw", {sds, mds}, routed(closedWithMDSHandshake),
         "2 selected \u2022 1 SDS closed loop \u2022 1 MDS automatic ack/wait; sequential, batches require X.20 B or "
         "later; prepare MACHINE MGR to receive \u2022 Output: Out",
         "2 selected \u2022 1 SDS closed loop \u2022 1 MDS automatic ack/wait \u2022 Output: Out"},
    };
    for (const Case& c : cases) {
        const TransferPlan made = plan(c.items, c.inputs);
        EXPECT_FALSE(made.warning) << c.name << ": " << made.fullSummary;
        EXPECT_EQ(made.fullSummary, c.full) << c.name;
        // An empty compact string means the compact summary must equal the full one.
        EXPECT_EQ(made.compactSummary, c.compact.empty() ? c.full : c.compact) << c.name;
    }
}

TEST(TransferPlan, RouteWithTurbo) {
    const AppPreferences closed{.inputEndpointID = inputID, .outputEndpointID = outputID, .useHandshake = true,
                                .useExtendedSDS = true};
    const std::vector items{audioItem("a.wav")};
    // The Part's own example: fits in 135 characters, so compact and full are one text.
    TransferPlan::Inputs inputs{.preferences = closed, .samplePosition = 5, .endpoints = endpoints("TM-1 MIDI 1"),
                                .turboStatus = "8x", .locale = "en_US"};
    const TransferPlan made = plan(items, inputs);
    EXPECT_EQ(made.fullSummary, "1 audio file \u2192 Extended SDS \u2022 Closed loop \u2022 Device 0 \u2022 Slot 5 "
                                "\u2022 Output: TM-1 MIDI 1 \u2022 TM-1 8x");
    EXPECT_EQ(made.compactSummary, made.fullSummary);
    EXPECT_EQ(made.turboStatus, "8x");

    // A long name forces the compact list; a TM-1 output (any case) shows one route part there.
    const std::string padding(120, 'x');
    struct Case {
        std::string output;
        std::string turbo;
        std::string compactRoute;
    };
    // An output whose name starts with the same device name as the turbo label, in any letter
    // case, merges output and turbo into one compact part; a 1x turbo adds nothing.
    const Case cases[] = {
        {"tm-1 port " + padding, "20x", "tm-1 port " + padding + " 20x"},
        {"Other " + padding, "20x", "Output: Other " + padding + " \u2022 TM-1 20x"},
        {"TM-1 " + padding, "1x", "Output: TM-1 " + padding},
    };
    for (const Case& c : cases) {
        inputs.endpoints = endpoints(c.output);
        inputs.turboStatus = c.turbo;
        const TransferPlan summarised = plan(items, inputs);
        EXPECT_EQ(summarised.compactSummary, "1 audio file \u2192 Extended SDS \u2022 Closed loop \u2022 Slot 5 \u2022 " + c.compactRoute)
            << c.output;
    }
}

TEST(TransferPlan, CompactSummaryCountsUserPerceivedCharacters) {
    // "1 audio file → SDS • Open loop • Device 0 • Slot 0 • 1-tick delay • Output: " is 76 characters.
    const std::string name59 = "e\u0301" + std::string(58, 'x'); // e and a combining accent are one character
    const std::vector items{audioItem("a.wav")};
    auto inputs = routed();
    inputs.endpoints = endpoints(name59);
    const TransferPlan fits = plan(items, inputs);
    // The byte size passes 135 because the accent, the combining mark and the bullets take several
    // bytes each, yet the text is 76 plus 59, so 135 characters.
    EXPECT_GT(fits.fullSummary.size(), 135u);
    EXPECT_EQ(fits.compactSummary, fits.fullSummary) << "135 characters";

    // One more character makes 136, so the compact form drops the device and delay parts.
    inputs.endpoints = endpoints(name59 + "x");
    const TransferPlan over = plan(items, inputs);
    EXPECT_EQ(over.compactSummary,
              "1 audio file \u2192 SDS \u2022 Open loop \u2022 Slot 0 \u2022 Output: " + name59 + "x");
}

} // namespace
} // namespace q7::testing
