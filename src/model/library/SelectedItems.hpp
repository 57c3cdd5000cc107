#pragma once

#include "model/state/AppModel.hpp"

#include <vector>

namespace q7 {

// The selected items in list order.
inline std::vector<TransferItem> selectedItemsInListOrder(const AppModel& model) {
    std::vector<TransferItem> selected;
    for (const TransferItem& item : model.items()) {
        if (model.selection().contains(item.id)) {
            selected.push_back(item);
        }
    }
    return selected;
}

} // namespace q7
