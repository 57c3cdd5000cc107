/*
 * Builds the plan for turning an ordered batch of audio items into DigiPRO files: item count,
 * first and last position, and the texts shown to the user. Items take consecutive positions from
 * the sample position in list order. Only empty input or a non-audio item gives no plan. A plan
 * that cannot go ahead is still returned, with its problem copied into summary, help and warning.
 */
#include "model/send/DigiPROConversionPlan.hpp"


#include <limits>
#include <vector>

namespace q7 {

namespace {

// The last waveform position a batch may reach; the first is 0.
constexpr std::int64_t highestPosition = 63;

const std::string audioUnavailable =
    "The selected audio conversion data is unavailable. Re-import the affected file.";

// The description of the run start, start + 1, ..., start + count - 1.
std::string positionsText(std::int64_t start, std::int64_t count, bool overflowed) {
    // An overflowed run has no last position that fits in 64 bits, so it is left open.
    if (overflowed) {
        return "Positions " + std::to_string(start) + " and upward";
    }
    if (count == 1) {
        return "Position " + std::to_string(start);
    }
    // For example, start 5 with count 3 gives "Positions 5–7".
    return "Positions " + std::to_string(start) + "\u2013" + std::to_string(start + count - 1);
}

// One problem text replaces summary, help and warning, so every view shows the same reason.
DigiPROConversionPlan withProblem(DigiPROConversionPlan plan, std::string problem) {
    plan.summary = problem;
    plan.help = problem;
    plan.warning = std::move(problem);
    return plan;
}

} // namespace

std::optional<DigiPROConversionPlan> DigiPROConversionPlan::make(std::span<const TransferItem> orderedItems,
                                                                 std::int64_t samplePosition) {
    // Collects pointers so that both overloads share one implementation.
    std::vector<const TransferItem*> pointers;
    pointers.reserve(orderedItems.size());
    for (const TransferItem& item : orderedItems) {
        pointers.push_back(&item);
    }
    return make(std::span<const TransferItem* const>(pointers), samplePosition);
}

std::optional<DigiPROConversionPlan> DigiPROConversionPlan::make(std::span<const TransferItem* const> orderedItems,
                                                                 std::int64_t samplePosition) {
    if (orderedItems.empty()) {
        return std::nullopt;
    }
    for (const TransferItem* item : orderedItems) {
        // Any non-audio item rules the plan out entirely, before any text is built.
        if (!item->isAudio()) {
            return std::nullopt;
        }
    }
    const auto count = static_cast<std::int64_t>(orderedItems.size());
    const std::int64_t start = samplePosition;
    std::int64_t end = 0;
    // For example, start INT64_MAX - 1 with 3 items overflows, and end is clamped to the largest
    // value.
    const bool overflowed = __builtin_add_overflow(start, count - 1, &end);
    if (overflowed) {
        end = std::numeric_limits<std::int64_t>::max();
    }

    DigiPROConversionPlan plan;
    plan.itemCount = count;
    plan.startingPosition = start;
    plan.endingPosition = end;
    // For example, 3 items from position 10 give "Create 3 DigiPRO files • Positions 10–12 • List
    // order".
    plan.summary = "Create " + std::to_string(count) + " DigiPRO " + (count == 1 ? "file" : "files") + " \u2022 " +
                   positionsText(start, count, overflowed) + (count > 1 ? " \u2022 List order" : "");

    // Missing decoded audio is checked before the range, so its text wins when both apply.
    for (const TransferItem* item : orderedItems) {
        if (!item->audioSample) {
            return withProblem(std::move(plan), audioUnavailable);
        }
    }
    // For example, start 62 with 3 items ends at 64 and reports "positions 62…64".
    if (start < 0 || overflowed || end > highestPosition) {
        const std::string last = overflowed ? "above 63" : std::to_string(end);
        return withProblem(std::move(plan), "DigiPRO positions are limited to 0\u202663; this ordered batch would use "
                                            "positions " +
                                                std::to_string(start) + "\u2026" + last +
                                                ". Lower Sample Position or select fewer audio files.");
    }
    // Only a plan that can go ahead gets this longer help text.
    plan.help = plan.summary + ". Creates files only; it does not transmit. " +
                "Each selected file uses its current loop and channel choices. " +
                "Sample Position is the first Monomachine position. " +
                "The created DigiPRO SysEx files send later as raw open loop.";
    return plan;
}

} // namespace q7
