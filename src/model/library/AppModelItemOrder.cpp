/*
 * Moves the rows at the given indices to a drop position. The moved rows and the remaining rows
 * each keep their list order. The name sort direction is cleared, and the open-file records are
 * saved.
 */
#include "model/state/AppModel.hpp"

#include <algorithm>

// The custom order the user sets by dragging rows of the file table.

namespace q7 {

void AppModel::moveItems(const std::vector<std::size_t>& sources, std::size_t destination) {
    if (configurationLocked() || isFinishingReceive()) {
        return;
    }
    const std::vector<TransferItem>& list = items();
    std::vector<bool> moving(list.size(), false);
    for (const std::size_t source : sources) {
        if (source < list.size()) {
            moving[source] = true;
        }
    }
    if (std::find(moving.begin(), moving.end(), true) == moving.end()) {
        return;
    }
    std::vector<TransferItem> moved;
    std::vector<TransferItem> staying;
    std::size_t insertion = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (moving[i]) {
            moved.push_back(list[i]);
        } else {
            staying.push_back(list[i]);
            // Counting only staying rows before destination lets destination index the list as it
            // was before removal. For example, moving rows 0 and 1 of five to 4 gives insertion 2
            // and the order 2,3,0,1,4.
            insertion += i < destination ? 1 : 0;
        }
    }
    staying.insert(staying.begin() + static_cast<std::ptrdiff_t>(insertion), std::make_move_iterator(moved.begin()),
                   std::make_move_iterator(moved.end()));
    fileSortDirection.set(std::nullopt);
    items.set(std::move(staying));
    persistOpenFiles();
}

} // namespace q7
