/*
 * Drops cached views when a property they depend on is reassigned: each case clears its own group,
 * then falls through to every later group that also depends on it.
 */
#include "model/state/ItemPresentationCache.hpp"

namespace q7 {

void ItemPresentationCache::invalidate(AppModelProperty property) {
    switch (property) {
    case AppModelProperty::items:
        indexByID.reset();
        listItems.reset();
        itemIDs.reset();
        totalMessageCount.reset();
        totalByteCount.reset();
        [[fallthrough]];
    case AppModelProperty::selection:
        selectedItems.reset();
        [[fallthrough]];
    case AppModelProperty::samplePosition:
        conversionPlan.reset();
        fileInfoText.reset();
        digiPROConversionHelp.reset();
        [[fallthrough]];
    case AppModelProperty::preferences:
    case AppModelProperty::endpoints:
    case AppModelProperty::turboStatus:
        liveTransferPlan.reset();
        break;
    default:
        break;
    }
}

void ItemPresentationCache::itemChanged(std::size_t index, const TransferItem& item) {
    // An unbuilt list stays unbuilt, and the next read builds it with the new row.
    if (listItems && index < listItems->size()) {
        (*listItems)[index] = item.listPresentation();
    }
    totalMessageCount.reset();
    totalByteCount.reset();
    // Totals and the selection-based views may change with the item, while the identifiers and the
    // index stay.
    invalidate(AppModelProperty::selection);
}

} // namespace q7
