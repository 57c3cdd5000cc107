#pragma once

#include "model/send/DigiPROConversionPlan.hpp"
#include "model/send/TransferPlan.hpp"
#include "model/state/Published.hpp"
#include "model/state/TransferItem.hpp"
#include "platform/UUID.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace q7 {

// The derived views of the item list and the selection, each computed on
// first read and kept until a property it depends on is assigned again, so
// that a redraw with nothing changed does no work. AppModel clears entries
// from its first observer, before any view hears of the change. (A
// property's own did-set handler runs before the notification: such handlers
// must not read these views.)
struct ItemPresentationCache {
    // items
    std::optional<std::unordered_map<UUID, std::size_t>> indexByID; // the first item with each id
    std::optional<std::vector<TransferItem::ListPresentation>> listItems;
    std::optional<std::vector<UUID>> itemIDs;
    std::optional<std::int64_t> totalMessageCount;
    std::optional<std::int64_t> totalByteCount;
    // items, selection
    std::optional<std::vector<TransferItem>> selectedItems;
    // items, selection, samplePosition
    std::optional<std::optional<DigiPROConversionPlan>> conversionPlan;
    std::optional<std::string> fileInfoText;
    std::optional<std::string> digiPROConversionHelp;
    // items, selection, samplePosition, preferences, endpoints, turboStatus
    std::optional<std::optional<TransferPlan>> liveTransferPlan;

    void invalidate(AppModelProperty property);
    // One item changed in place, its identifier kept: its row is built again,
    // the identifiers and the index stay, everything else is stale.
    void itemChanged(std::size_t index, const TransferItem& item);
};

} // namespace q7
