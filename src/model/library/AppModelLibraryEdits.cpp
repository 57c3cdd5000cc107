/*
 * Edits items already in the list. It removes the selection, asking first when items with no
 * source file would be lost. It renames one item through normalizedDisplayName with a duplicate
 * check, and sets loop or stereo mode on selected audio items. It also checks an export name's
 * extension against the item kind. Removal and renaming are refused while a send, receive, import
 * or save runs. The mode changes are refused while configurationLocked holds, and each successful
 * edit saves the open-file records.
 */
#include "model/state/AppModel.hpp"

#include "model/library/FileNameRules.hpp"
#include "model/state/AppModelError.hpp"

#include <algorithm>

// Changes to items already in the list: remove, rename, loop and channel
// choice. None of them touches files on disk.

namespace q7 {

namespace {

bool editsBlocked(const AppModel& model) {
    return model.isSending() || model.isReceiving() || model.isImporting() || model.isExporting();
}

// The operation that holds the list, as a removal refused for it names it.
std::string_view blockingOperation(const AppModel& model) {
    // When several operations run at once, the first one in this order is the one named.
    if (model.isSending()) {
        return "a send";
    }
    if (model.isReceiving()) {
        return "a receive";
    }
    if (model.isImporting()) {
        return "an import";
    }
    return "a save";
}

// Applies change to every selected audio item within one modify of the list, then saves the
// records. A locked configuration makes this do nothing and raises no alert.
template <typename Change>
void changeSelectedAudio(AppModel& model, Change change) {
    if (model.configurationLocked()) {
        return;
    }
    model.items.modify([&](std::vector<TransferItem>& items) {
        for (TransferItem& item : items) {
            if (item.isAudio() && model.selection().contains(item.id)) {
                change(item);
            }
        }
    });
    model.persistOpenFiles();
}

} // namespace

void AppModel::removeSelected() {
    if (editsBlocked(*this)) {
        return;
    }
    std::vector<std::string> unsaved;
    for (const TransferItem& item : items()) {
        // An item with no sourceURL has no file behind it, so removing it loses its data.
        if (!item.sourceURL && selection().contains(item.id)) {
            unsaved.push_back(item.displayName);
        }
    }
    if (!unsaved.empty()) {
        const ModalAlert question{
            ModalAlert::Style::warning,
            unsaved.size() == 1 ? "Remove unsaved " + unsaved.front() + "?"
                                : "Remove " + std::to_string(unsaved.size()) + " unsaved items?",
            "These received or generated items exist only in Q7Desk. Removing them cannot be undone. Save them first "
            "if you need a copy. Files already on disk will not be deleted.",
            {"Remove Unsaved", "Cancel"},
        };
        // Without anyone to ask, nothing unsaved is lost. The answer removes
        // the items asked about, whatever the selection has become meanwhile.
        const auto answered = [weak = weak_from_this(), asked = selection()](std::size_t answer) {
            const auto model = weak.lock();
            if (!model) {
                return;
            }
            if (answer != 0) {
                model->statusText.set("Remove cancelled; unsaved items were preserved");
                return;
            }
            // The question does not hold the window: a transfer, import or
            // save may have started before the answer came.
            if (!model->removeItemsAllowingUnsavedDataLoss(asked)) {
                model->raiseAlert("Nothing was removed: " + std::string(blockingOperation(*model)) +
                                  " is running. Remove the items again once it has ended.");
            }
        };
        if (environment_.modalAlerts) {
            environment_.modalAlerts->present(question, answered);
        } else {
            // With no presenter, the answer is buttons.size(), here 2, which is not 0. The cancel
            // path is taken and nothing is removed.
            answered(question.buttons.size());
        }
        return;
    }
    removeSelectedAllowingUnsavedDataLoss();
}

bool AppModel::removeSelectedAllowingUnsavedDataLoss() { return removeItemsAllowingUnsavedDataLoss(selection()); }

// Takes the set by value, so passing selection() stays valid while the selection is rewritten
// below.
bool AppModel::removeItemsAllowingUnsavedDataLoss(std::set<UUID> removed) {
    // Tested again: a transfer may have started while the question was open.
    if (editsBlocked(*this)) {
        return false;
    }
    items.modify([&](std::vector<TransferItem>& list) {
        std::erase_if(list, [&](const TransferItem& item) { return removed.contains(item.id); });
    });
    // Only removed ids leave the selection; any other selected ids stay selected.
    std::set<UUID> kept = selection();
    std::erase_if(kept, [&](const UUID& id) { return removed.contains(id); });
    selection.set(std::move(kept));
    persistOpenFiles();
    return true;
}

bool AppModel::renameItem(const UUID& id, std::string_view name) {
    if (editsBlocked(*this)) {
        raiseAlert("Names cannot be edited during an active transfer.");
        return false;
    }
    const auto& list = items();
    const auto found = std::find_if(list.begin(), list.end(), [&](const TransferItem& item) { return item.id == id; });
    if (found == list.end()) {
        return false;
    }
    std::string normalized;
    try {
        normalized = normalizedDisplayName(name, found->displayName);
    } catch (const AppModelError& error) {
        raiseAlert(error.what());
        return false;
    }
    // The same comparison as the batch save's, so that names that pass here
    // never collide there.
    const std::string key = FileNameRules::comparisonKey(normalized);
    // The item itself is skipped, so giving it a name with the same comparison key as its current
    // one is allowed.
    const bool taken = std::any_of(list.begin(), list.end(), [&](const TransferItem& item) {
        return item.id != id && FileNameRules::comparisonKey(item.displayName) == key;
    });
    if (taken) {
        raiseAlert(AppModelError::duplicateItemName(normalized).what());
        return false;
    }
    // An index is kept because modify hands over the vector to change, not the list the iterator
    // came from.
    const auto index = static_cast<std::size_t>(found - list.begin());
    items.modify([&](std::vector<TransferItem>& changed) { changed[index].displayName = normalized; });
    // This re-sorts only while a name sort is active, and it may move the renamed item.
    applyFileNameSort();
    statusText.set("Renamed item to " + normalized);
    persistOpenFiles();
    return true;
}

void AppModel::updateSelectedLoopMode(TransferItem::LoopMode mode) {
    changeSelectedAudio(*this, [mode](TransferItem& item) { item.loopMode = mode; });
}

void AppModel::updateSelectedStereoMode(TransferItem::StereoMode mode) {
    changeSelectedAudio(*this, [mode](TransferItem& item) { item.stereoMode = mode; });
}

void AppModel::validateExportName(std::string_view name, TransferItem::Kind kind) {
    // Called only for its checks, which throw on a name that the item rules refuse; the normalized
    // result is discarded.
    normalizedDisplayName(name, name);
    std::vector<std::string> allowed;
    switch (kind) {
    case TransferItem::Kind::sysEx: allowed = {"syx", "sysx"}; break;
    case TransferItem::Kind::wav: allowed = {"wav", "wave"}; break;
    case TransferItem::Kind::aiff: allowed = {"aif", "aifc", "aiff"}; break;
    case TransferItem::Kind::project: allowed = {"q7"}; break;
    case TransferItem::Kind::unknown: throw AppModelError::of(AppModelError::Kind::unsupportedExportType);
    }
    // Lower-cased in ASCII before the lookup, so "Kick.WAV" matches "wav" for a wav item.
    const std::string extension = FileNameRules::asciiLowerCased(FileNameRules::pathExtension(name));
    if (std::find(allowed.begin(), allowed.end(), extension) == allowed.end()) {
        throw AppModelError::invalidExportExtension(std::string(name), allowed);
    }
}

} // namespace q7
