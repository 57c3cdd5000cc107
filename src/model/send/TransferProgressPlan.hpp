#pragma once

#include "platform/UUID.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace q7 {

// Where a position inside a send session stands, in wire bytes: the items in
// send order, each split into progress units (one for a raw item, one per
// SDS dump, one per MDS machine).
struct TransferProgressPlan {
    struct ItemUnits {
        UUID id;
        std::vector<std::int64_t> unitWireBytes;
    };

    struct Item {
        UUID id;
        std::vector<std::int64_t> unitWireBytes;
        std::int64_t precedingWireBytes = 0; // all earlier items
        std::int64_t totalWireBytes = 0;     // the sum of this item's units

        friend bool operator==(const Item&, const Item&) = default;
    };

    struct Snapshot {
        double itemFraction = 0;
        double overallFraction = 0;
        double completedWireBytes = 0; // in the whole session

        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    std::vector<Item> items;
    std::int64_t totalWireBytes = 0;

    // None for no items, an item without units, a unit of 0 bytes or less,
    // or totals that do not fit.
    static std::optional<TransferProgressPlan> make(std::span<const ItemUnits> items);

    // Unit unitIndex of item itemIndex has completedUnitWireBytes out (clamped
    // to the unit); none for an index outside the plan.
    std::optional<Snapshot> snapshot(std::int64_t itemIndex, std::int64_t unitIndex,
                                     std::int64_t completedUnitWireBytes) const;
    // Item itemIndex is complete.
    std::optional<Snapshot> completedItemSnapshot(std::int64_t itemIndex) const;

    friend bool operator==(const TransferProgressPlan&, const TransferProgressPlan&) = default;
};

} // namespace q7
