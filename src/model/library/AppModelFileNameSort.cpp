#include "model/state/AppModel.hpp"

#include "model/library/FileNameCollator.hpp"

#include <algorithm>

// The list's order by display name. The sort rearranges the items
// themselves, so sending, file lists and the open-file records follow it.

namespace q7 {

void AppModel::toggleFileNameSort() {
    if (configurationLocked() || isFinishingReceive() || items().size() < 2) {
        return;
    }
    const auto current = fileSortDirection();
    fileSortDirection.set(current == FileSortDirection::ascending ? FileSortDirection::descending
                                                                 : FileSortDirection::ascending);
    applyFileNameSort();
    persistOpenFiles();
}

void AppModel::applyFileNameSort() {
    const auto direction = fileSortDirection();
    if (!direction) {
        return;
    }
    if (isSending() || isReceiving() || isFinishingReceive()) {
        fileSortDirection.set(std::nullopt);
        return;
    }
    if (!fileNameCollator_) {
        fileNameCollator_ = std::make_unique<FileNameCollator>(environment_.fileNameLocale);
    }
    std::vector<TransferItem> sorted = items();
    // A stable sort keeps names that compare as the same in their previous
    // order whichever the direction.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const TransferItem& a, const TransferItem& b) {
        const int c = fileNameCollator_->compare(a.displayName, b.displayName);
        return *direction == FileSortDirection::ascending ? c < 0 : c > 0;
    });
    items.set(std::move(sorted));
}

} // namespace q7
