/*
 * Builds the plan shown before a send. The ordered items become entries, audio entries get
 * consecutive SDS slots from the starting position, and the selected endpoints are resolved to
 * online names. A census counts the entries by kind. Validation then runs its checks in a fixed
 * order, and the first failure becomes the warning and both summaries. Otherwise the summary parts
 * are chosen by whether every entry shares one kind and the route is appended. The compact summary
 * is the full one when that fits in 135 graphemes, else the shorter parts joined.
 */
#include "model/send/TransferPlan.hpp"

#include "core/base/Unicode.hpp"
#include "model/send/DigiPROPresentation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace q7 {

namespace {

using Kind = TransferSendMethod::Kind;
using Parts = std::vector<std::string>;

// Highest slot accepted for audio SDS. The warning texts quote 16383 literally, so they must
// change along with it.
constexpr std::int64_t highestSDSSlot = 16383;
// Audio slots from here on cannot take SPS-1UW names, whose range is 0–127.
constexpr std::int64_t firstSlotBeyondSPS1UW = 128;
// A full summary longer than this many graphemes is replaced by the compact parts.
constexpr std::size_t longestCompactSummary = 135;
// The delay shown in summaries is clamped to 0...120 ticks, the same range SendOptions::from
// applies.
constexpr std::int64_t longestDelayTicks = 120;
// The separator between summary parts: a bullet with one space on each side.
const std::string separator = " \u2022 ";

// Glue goes only between parts: {"a", "b"} gives "a • b" with the bullet separator, and no parts
// give an empty string.
std::string joined(const Parts& parts, const std::string& glue) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        text += (i == 0 ? "" : glue) + parts[i];
    }
    return text;
}

void append(Parts& parts, const Parts& more) { parts.insert(parts.end(), more.begin(), more.end()); }

// Lowers ASCII A–Z only; every other byte, including those of multibyte UTF-8 characters, passes
// unchanged.
std::string lowerCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

std::string filesWord(std::size_t count) { return count == 1 ? "file" : "files"; }

// The entries counted by kind, and what the summaries need of them.
struct Census {
    std::size_t audio = 0, sds = 0, mds = 0, digiPRO = 0, firmware = 0, elektronData = 0, generic = 0;
    std::size_t machines = 0;
    std::vector<std::uint8_t> mdsSlots;
    std::vector<int> digiPROPositions;
    const TransferPlan::Entry* firstInvalid = nullptr;
    const TransferPlan::Entry* firstUnsupported = nullptr;

    // One pass in list order. For invalid and unsupported entries only the first is kept, as a
    // pointer into the given vector, so the census must not outlive that vector or see it
    // reallocate.
    explicit Census(const std::vector<TransferPlan::Entry>& entries) {
        for (const TransferPlan::Entry& entry : entries) {
            switch (entry.method.kind) {
            case Kind::audioSDS: ++audio; break;
            case Kind::sdsFile: ++sds; break;
            case Kind::mdsFile:
                ++mds;
                // The machine count sums the slots of all MDS entries, and mdsSlots keeps them in
                // entry order with duplicates included.
                machines += entry.method.slots.size();
                mdsSlots.insert(mdsSlots.end(), entry.method.slots.begin(), entry.method.slots.end());
                break;
            case Kind::rawDigiPRO:
                ++digiPRO;
                // Positions from the frames of every DigiPRO entry are gathered in order for one
                // shared description.
                for (const DigiPROFrameMetadata& frame : entry.digiPROFrames) {
                    digiPROPositions.push_back(frame.position);
                }
                break;
            case Kind::rawFirmware: ++firmware; break;
            case Kind::rawElektronData: ++elektronData; break;
            case Kind::rawGenericSysEx: ++generic; break;
            case Kind::invalid:
                if (firstInvalid == nullptr) {
                    firstInvalid = &entry;
                }
                break;
            case Kind::unsupported:
                if (firstUnsupported == nullptr) {
                    firstUnsupported = &entry;
                }
                break;
            }
        }
    }

    // Raw items are DigiPRO, firmware, Elektron data and generic SysEx, plus MDS when the caller
    // says MDS goes out without handshake.
    bool hasRaw(bool mdsIsRaw) const {
        return digiPRO + firmware + elektronData + generic > 0 || (mdsIsRaw && mds > 0);
    }
};

// The last audio slot, none when the sum does not fit.
std::optional<std::int64_t> lastSlot(std::int64_t start, std::size_t audioCount) {
    std::int64_t last = 0;
    // Computes start + count − 1 and reports none on overflow. Example: start 16380 with 5 files
    // gives 16384.
    if (__builtin_add_overflow(start, static_cast<std::int64_t>(audioCount) - 1, &last)) {
        return std::nullopt;
    }
    return last;
}

// Only the first failing check is reported, in this order: output selected, output online, MDS
// input, SDS handshake input, start position, slot range, SPS-1UW range, invalid items,
// unsupported items.
std::optional<std::string> validationWarning(const Census& census, const AppPreferences& preferences,
                                             std::int64_t samplePosition, const std::optional<std::string>& inputName,
                                             const std::optional<std::string>& outputName) {
    if (!preferences.outputEndpointID) {
        return "No MIDI output is selected. Choose an output in Settings before sending.";
    }
    // An output that is selected but offline or gone has no resolved name, so it gets this second
    // message.
    if (!outputName) {
        return "The selected MIDI output is unavailable. Choose an available output in Settings before sending.";
    }
    // The MDS check only needs an online input name; it gives the same message whether the input
    // is unset or offline.
    if (preferences.useMDSHandshake && census.mds > 0 && !inputName) {
        return "MDS machine installation needs replies from Machinedrum. Select an available MIDI input connected to "
               "the MD's MIDI OUT in Settings.";
    }
    if (preferences.useHandshake && census.sds + census.audio > 0) {
        if (!preferences.inputEndpointID) {
            return "Closed-loop SDS needs ACK/NAK responses. Select a MIDI input in Settings or turn SDS handshake off.";
        }
        if (!inputName) {
            return "The selected MIDI input is unavailable. Choose an available input in Settings or turn SDS "
                   "handshake off.";
        }
    }
    if (census.audio > 0) {
        const std::optional<std::int64_t> last = lastSlot(samplePosition, census.audio);
        // A negative start must be caught here, since its last slot can pass the range check:
        // start −3 with 2 files ends at −2.
        if (samplePosition < 0) {
            return "The SDS starting position is below 0. Choose a position from 0 to 16383.";
        }
        // Example: start 16380 with 5 audio files ends at 16384 and is refused. An overflowing sum
        // is worded as beyond 16383.
        if (!last || *last > highestSDSSlot) {
            return "The audio SDS slot range ends at " + (last ? std::to_string(*last) : "beyond 16383") +
                   ", above the 16383 maximum. Lower the starting position or send fewer audio files.";
        }
        // With naming on, start 120 with 10 files reaches slot 129 and is refused.
        if (preferences.sendSPS1UWName && *last >= firstSlotBeyondSPS1UW) {
            return "SPS-1UW naming supports slots 0\u2013127, but this audio batch reaches slot " +
                   std::to_string(*last) +
                   ". Lower the starting position, send fewer audio files, or turn off SPS-1UW naming.";
        }
    }
    if (census.firstInvalid != nullptr) {
        // The method's own reason text follows the item name, e.g. "<name> cannot be sent:
        // <reason>. Remove or replace it before sending."
        return census.firstInvalid->displayName + " cannot be sent: " + census.firstInvalid->method.reason +
               ". Remove or replace it before sending.";
    }
    if (census.firstUnsupported != nullptr) {
        return census.firstUnsupported->displayName +
               " is not a supported transfer item. Remove it or import WAV, AIFF, or SysEx data.";
    }
    return std::nullopt;
}

// The texts the summary parts are made of.
struct Words {
    // Holds only references, so a Words must not outlive the plan and inputs it is built from.
    const AppPreferences& preferences;
    std::int64_t samplePosition;
    const std::optional<std::string>& outputName;
    const std::string& turboStatus;
    const std::string& locale;

    std::string sdsMode() const { return preferences.useHandshake ? "Closed loop" : "Open loop"; }
    std::string sdsFormat() const { return preferences.useExtendedSDS ? "Extended SDS" : "SDS"; }
    std::string delay() const {
        return std::to_string(std::clamp<std::int64_t>(preferences.delayTicks, 0, longestDelayTicks)) + "-tick delay";
    }
    std::string mdsMode() const { return preferences.useMDSHandshake ? "Automatic ACK/WAIT" : "Raw open loop"; }
    std::string device() const { return "Device " + std::to_string(preferences.deviceNumber); }
    // Turbo counts as active for any status other than the exact text "1x".
    bool turboActive() const { return turboStatus != "1x"; }

    // Example: start 4 with 3 files gives "Slots 4–6", and one file gives "Slot 4". An overflowing
    // end shows as beyond 16383.
    std::string slots(std::size_t count) const {
        if (count == 1) {
            return "Slot " + std::to_string(samplePosition);
        }
        const std::optional<std::int64_t> last = lastSlot(samplePosition, count);
        return "Slots " + std::to_string(samplePosition) + "\u2013" +
               (last ? std::to_string(*last) : std::string("beyond ") + std::to_string(highestSDSSlot));
    }

    // The output part appears only while the output is online. The turbo part is added even when
    // there is no output.
    Parts fullRoute() const {
        Parts parts;
        if (outputName) {
            parts.push_back("Output: " + *outputName);
        }
        if (turboActive()) {
            parts.push_back("TM-1 " + turboStatus);
        }
        return parts;
    }

    // With no output name there are no route parts at all. When the output name itself contains
    // TM-1 (case-insensitive in the locale), the turbo status is joined to it: an output named
    // "TM-1 Port" at 2x gives "TM-1 Port 2x".
    Parts compactRoute() const {
        if (!outputName) {
            return {};
        }
        if (turboActive() && Unicode::localizedCaseInsensitiveContains(*outputName, "TM-1", locale)) {
            return {*outputName + " " + turboStatus};
        }
        Parts parts{"Output: " + *outputName};
        if (turboActive()) {
            parts.push_back("TM-1 " + turboStatus);
        }
        return parts;
    }
};

// Wire slots are shown one-based with two digits: slot 0 gives U01, slot 11 gives U12.
std::string wireSlotLabels(const std::vector<std::uint8_t>& slots) {
    Parts labels;
    for (const std::uint8_t slot : slots) {
        labels.push_back(fmt::format("U{:02d}", slot + 1));
    }
    return joined(labels, ", ");
}

struct SummaryParts {
    Parts full;
    Parts compact;
};

// A selection of one raw kind: "<N> <noun> files", optional extra parts, "Raw open loop", the delay.
SummaryParts rawSummary(std::size_t n, const std::string& noun, const Parts& extra, const Words& words) {
    // The compact parts drop only the delay. Full: "2 firmware files • Raw open loop • 5-tick
    // delay"; compact: "2 firmware files • Raw open loop".
    const std::string first = std::to_string(n) + " " + noun + " " + filesWord(n);
    SummaryParts parts{{first}, {first}};
    append(parts.full, extra);
    append(parts.compact, extra);
    parts.full.push_back("Raw open loop");
    parts.compact.push_back("Raw open loop");
    parts.full.push_back(words.delay());
    return parts;
}

// Mixed selections get one part per kind present, in a fixed order, with details only in the full
// parts. The compact audio part says SDS whatever the format.
SummaryParts mixedSummary(std::size_t n, const Census& census, const Parts& positions, const Words& words) {
    const AppPreferences& preferences = words.preferences;
    const std::string first = std::to_string(n) + " selected";
    SummaryParts parts{{first}, {first}};
    const auto both = [&](const std::string& part) {
        parts.full.push_back(part);
        parts.compact.push_back(part);
    };
    // The modes are lowered because they sit mid-phrase here, e.g. "3 SDS closed loop".
    const std::string sdsMode = lowerCased(words.sdsMode());
    const std::string mdsMode = lowerCased(words.mdsMode());
    if (census.audio > 0) {
        const std::string count = std::to_string(census.audio) + " audio \u2192 ";
        parts.full.push_back(count + words.sdsFormat() + " " + sdsMode);
        parts.compact.push_back(count + "SDS " + sdsMode);
    }
    if (census.sds > 0) {
        both(std::to_string(census.sds) + " SDS " + sdsMode);
    }
    if (census.mds > 0) {
        const std::string mds = std::to_string(census.mds) + " MDS " + mdsMode;
        parts.full.push_back(mds + "; sequential, batches require X.20 B or later; prepare MACHINE MGR to receive");
        parts.compact.push_back(mds);
    }
    if (census.digiPRO > 0) {
        both(std::to_string(census.digiPRO) + " DigiPRO raw open loop");
        append(parts.full, positions);
        append(parts.compact, positions);
    }
    if (census.firmware > 0) {
        both(std::to_string(census.firmware) + " firmware raw open loop");
    }
    if (census.elektronData > 0) {
        both(std::to_string(census.elektronData) + " Elektron data raw open loop");
    }
    if (census.generic > 0) {
        both(std::to_string(census.generic) + " generic SysEx open loop");
    }
    if (census.audio > 0) {
        parts.full.push_back(words.device());
        parts.full.push_back(words.slots(census.audio));
        if (preferences.sendSPS1UWName) {
            parts.full.push_back("SPS-1UW names");
        }
    }
    // Open-loop SDS shows the delay outright. With SDS handshake it appears as the raw delay only
    // when raw items are present, MDS counting as raw when its own handshake is off.
    if (!preferences.useHandshake) {
        parts.full.push_back(words.delay());
    } else if (census.hasRaw(!preferences.useMDSHandshake)) {
        parts.full.push_back("Raw " + lowerCased(words.delay()));
    }
    return parts;
}

// The first kind whose count equals n picks the summary, in the order audio, SDS, MDS, then the
// raw kinds. make never passes n = 0, so a zero count cannot match.
SummaryParts summaryParts(std::size_t n, const Census& census, const Words& words) {
    const AppPreferences& preferences = words.preferences;
    Parts positions;
    // One position description covers every DigiPRO frame of the selection. It is used by both the
    // DigiPRO-only and the mixed summaries.
    if (!census.digiPROPositions.empty()) {
        positions.push_back(DigiPROPresentation::positionDescription(census.digiPROPositions));
    }
    const auto all = [&](std::size_t count) { return count == n; };
    if (all(census.audio)) {
        const std::string first = std::to_string(n) + " audio " + filesWord(n) + " \u2192 " + words.sdsFormat();
        // The compact audio parts drop the device number, SPS-1UW naming and delay.
        SummaryParts parts{{first, words.sdsMode(), words.device(), words.slots(n)},
                           {first, words.sdsMode(), words.slots(n)}};
        if (preferences.sendSPS1UWName) {
            parts.full.push_back("SPS-1UW names");
        }
        if (!preferences.useHandshake) {
            parts.full.push_back(words.delay());
        }
        return parts;
    }
    if (all(census.sds)) {
        const std::string first = std::to_string(n) + " SDS " + filesWord(n);
        SummaryParts parts{{first, words.sdsMode()}, {first, words.sdsMode()}};
        if (!preferences.useHandshake) {
            parts.full.push_back(words.delay());
        }
        return parts;
    }
    if (all(census.mds)) {
        const std::string first = std::to_string(n) + " MDS " + filesWord(n);
        const std::string labels = wireSlotLabels(census.mdsSlots);
        // The compact MDS parts show the slot labels without the "Wire slots:" prefix.
        SummaryParts parts{
            {first + separator + std::to_string(census.machines) + " machine" + (census.machines == 1 ? "" : "s"),
             words.mdsMode(), "Wire slots: " + labels,
             preferences.useMDSHandshake
                 ? "Sequential in list order; each machine waits for storage confirmation"
                 : "Sequential in list order; saved bytes preserved; device receipt unverified",
             "Prepare MACHINE MGR to receive; batches require X.20 B or later. The receiver chooses storage slots"},
            {first, words.mdsMode(), labels}};
        // The delay is shown only when the MDS handshake is off.
        if (!preferences.useMDSHandshake) {
            parts.full.push_back(words.delay());
        }
        return parts;
    }
    if (all(census.digiPRO)) {
        return rawSummary(n, "DigiPRO", positions, words);
    }
    if (all(census.firmware)) {
        return rawSummary(n, "firmware", {}, words);
    }
    if (all(census.elektronData)) {
        return rawSummary(n, "Elektron data", {}, words);
    }
    if (all(census.generic)) {
        return rawSummary(n, "generic SysEx", {}, words);
    }
    return mixedSummary(n, census, positions, words);
}

} // namespace

// A match needs both the identifier and the online flag, and the first match wins. An offline
// endpoint with that identifier yields none.
std::optional<std::string> TransferPlan::endpointName(std::optional<std::int32_t> id,
                                                      const std::vector<MIDIEndpoint>& endpoints) {
    if (!id) {
        return std::nullopt;
    }
    for (const MIDIEndpoint& endpoint : endpoints) {
        if (endpoint.id == *id && endpoint.isOnline) {
            return endpoint.name;
        }
    }
    return std::nullopt;
}

std::optional<TransferPlan> TransferPlan::make(std::span<const TransferItem> orderedItems, const Inputs& inputs) {
    if (orderedItems.empty()) {
        return std::nullopt;
    }
    TransferPlan plan;
    plan.preferences = inputs.preferences;
    plan.startingSamplePosition = inputs.samplePosition;
    plan.turboStatus = inputs.turboStatus;
    plan.entries.reserve(orderedItems.size());
    // Only audio entries take slots, so other kinds between them use no number: audio, SDS, audio
    // from 10 give the audio entries 10 and 11.
    std::int64_t nextSlot = inputs.samplePosition;
    for (const TransferItem& item : orderedItems) {
        Entry entry{item.id, item.displayName, item.sendMethod, std::nullopt, item.digiPROFrames};
        if (item.sendMethod.kind == Kind::audioSDS) {
            entry.destinationSlot = nextSlot;
            // The counter stops at the maximum instead of overflowing, and validation then reports
            // the range.
            if (nextSlot < std::numeric_limits<std::int64_t>::max()) {
                ++nextSlot;
            }
        }
        plan.entries.push_back(std::move(entry));
    }
    plan.inputName = endpointName(plan.preferences.inputEndpointID, inputs.endpoints.inputs);
    plan.outputName = endpointName(plan.preferences.outputEndpointID, inputs.endpoints.outputs);

    const Census census(plan.entries);
    // A warning replaces both summaries. The plan is still returned, so the status row can show
    // it.
    if (auto warning = validationWarning(census, plan.preferences, plan.startingSamplePosition, plan.inputName,
                                         plan.outputName)) {
        plan.compactSummary = *warning;
        plan.fullSummary = *warning;
        plan.warning = Warning{std::move(*warning)};
        return plan;
    }
    const Words words{plan.preferences, plan.startingSamplePosition, plan.outputName, plan.turboStatus, inputs.locale};
    SummaryParts parts = summaryParts(plan.entries.size(), census, words);
    append(parts.full, words.fullRoute());
    append(parts.compact, words.compactRoute());
    plan.fullSummary = joined(parts.full, separator);
    // The full text is measured in graphemes, not bytes, so multibyte characters such as the
    // bullet count once each.
    plan.compactSummary = Unicode::graphemeCount(plan.fullSummary) <= longestCompactSummary
                              ? plan.fullSummary
                              : joined(parts.compact, separator);
    return plan;
}

// Identifiers come out in entry order, which is the order the items were given to make.
std::vector<UUID> TransferPlan::orderedItemIDs() const {
    std::vector<UUID> ids;
    ids.reserve(entries.size());
    for (const Entry& entry : entries) {
        ids.push_back(entry.id);
    }
    return ids;
}

} // namespace q7
