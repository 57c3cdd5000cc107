/*
 * Builds the live transfer plan from the selected items and the current settings on first use,
 * caches it in the presentation state and returns the cached value on later calls.
 */
#include "model/state/AppModel.hpp"

namespace q7 {

const std::optional<TransferPlan>& AppModel::liveTransferPlan() const {
    // The cache holds the optional result itself, so a plan that make could not build is cached as
    // empty too.
    if (!presentation_.liveTransferPlan) {
        presentation_.liveTransferPlan = TransferPlan::make(
            selectedItems(), {.preferences = preferences(),
                              .samplePosition = samplePosition(),
                              .endpoints = endpoints(),
                              .turboStatus = turboStatus(),
                              .locale = environment_.locale});
    }
    return *presentation_.liveTransferPlan;
}

} // namespace q7
