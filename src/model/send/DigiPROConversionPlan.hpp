#pragma once

#include "model/state/TransferItem.hpp"

#include <optional>
#include <span>
#include <string>

namespace q7 {

// What turning the selected audio items into DigiPRO files would do: one
// file per item, at consecutive waveform positions from the sample position.
struct DigiPROConversionPlan {
    std::int64_t itemCount = 0;
    std::int64_t startingPosition = 0;
    // startingPosition + itemCount - 1; the largest value when that overflows.
    std::int64_t endingPosition = 0;
    // The one-line summary, or the problem text.
    std::string summary;
    // The longer help text, or the problem text.
    std::string help;
    // The problem that forbids the conversion; none when it can go ahead.
    std::optional<std::string> warning;

    // None when there are no items or any of them is not WAV or AIFF.
    // orderedItems are the selected items in list order.
    static std::optional<DigiPROConversionPlan> make(std::span<const TransferItem> orderedItems,
                                                     std::int64_t samplePosition);
    // The same over pointers into the list, so that callers need not copy items.
    static std::optional<DigiPROConversionPlan> make(std::span<const TransferItem* const> orderedItems,
                                                     std::int64_t samplePosition);

    friend bool operator==(const DigiPROConversionPlan&, const DigiPROConversionPlan&) = default;
};

} // namespace q7
