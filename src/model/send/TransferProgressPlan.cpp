/*
 * Lays out the progress of a session in wire bytes. make totals each item's units and records the
 * bytes of the items before it. It refuses an empty list, an empty item, a non-positive unit and
 * any overflow. snapshot and completedItemSnapshot then turn an item, a unit and the bytes done
 * into item and session fractions.
 */
#include "model/send/TransferProgressPlan.hpp"

#include <algorithm>

namespace q7 {

std::optional<TransferProgressPlan> TransferProgressPlan::make(std::span<const ItemUnits> items) {
    if (items.empty()) {
        return std::nullopt;
    }
    TransferProgressPlan plan;
    for (const ItemUnits& item : items) {
        if (item.unitWireBytes.empty()) {
            return std::nullopt;
        }
        std::int64_t itemTotal = 0;
        for (const std::int64_t unit : item.unitWireBytes) {
            if (unit <= 0 || __builtin_add_overflow(itemTotal, unit, &itemTotal)) {
                return std::nullopt;
            }
        }
        // The preceding bytes are the running total before this item is added: items of 100 and 50
        // bytes get 0 and 100.
        plan.items.push_back({item.id, item.unitWireBytes, plan.totalWireBytes, itemTotal});
        if (__builtin_add_overflow(plan.totalWireBytes, itemTotal, &plan.totalWireBytes)) {
            return std::nullopt;
        }
    }
    if (plan.totalWireBytes <= 0) {
        return std::nullopt;
    }
    return plan;
}

std::optional<TransferProgressPlan::Snapshot> TransferProgressPlan::snapshot(std::int64_t itemIndex,
                                                                             std::int64_t unitIndex,
                                                                             std::int64_t completedUnitWireBytes) const {
    // An out-of-range item or unit gives none rather than a clamped snapshot.
    if (itemIndex < 0 || itemIndex >= static_cast<std::int64_t>(items.size())) {
        return std::nullopt;
    }
    const Item& item = items[static_cast<std::size_t>(itemIndex)];
    if (unitIndex < 0 || unitIndex >= static_cast<std::int64_t>(item.unitWireBytes.size())) {
        return std::nullopt;
    }
    const auto unit = static_cast<std::size_t>(unitIndex);
    std::int64_t before = 0;
    for (std::size_t i = 0; i < unit; ++i) {
        before += item.unitWireBytes[i];
    }
    // Example: units {40, 60}, unit 1 with 80 done clamps to 60. Item done is 100 of 100, giving
    // 1.0. With 100 preceding bytes in a 250-byte session, the session fraction is 200/250 = 0.8.
    const std::int64_t unitDone = std::clamp<std::int64_t>(completedUnitWireBytes, 0, item.unitWireBytes[unit]);
    const std::int64_t itemDone = std::clamp<std::int64_t>(before + unitDone, 0, item.totalWireBytes);
    const std::int64_t sessionDone = itemDone + item.precedingWireBytes;
    return Snapshot{static_cast<double>(itemDone) / static_cast<double>(item.totalWireBytes),
                    static_cast<double>(sessionDone) / static_cast<double>(totalWireBytes),
                    static_cast<double>(sessionDone)};
}

std::optional<TransferProgressPlan::Snapshot> TransferProgressPlan::completedItemSnapshot(std::int64_t itemIndex) const {
    if (itemIndex < 0 || itemIndex >= static_cast<std::int64_t>(items.size())) {
        return std::nullopt;
    }
    const Item& item = items[static_cast<std::size_t>(itemIndex)];
    // A finished item counts all of its bytes, whatever unit was last reported.
    const std::int64_t sessionDone = item.totalWireBytes + item.precedingWireBytes;
    return Snapshot{1.0, static_cast<double>(sessionDone) / static_cast<double>(totalWireBytes),
                    static_cast<double>(sessionDone)};
}

} // namespace q7
