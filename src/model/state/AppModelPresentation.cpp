/*
 * Derives the values the views read from the item list and the selection: an index by identifier,
 * the selected items, the DigiPRO conversion plan with the texts and rows built from it, and
 * totals over all items. Each value is computed on first read and stored in an optional inside
 * presentation_. Later reads return the stored value until that optional is emptied again.
 * modifyItem changes one item in place and records in pendingChangedItemIndex_ which item changed.
 */
#include "model/state/AppModel.hpp"

// What the views and commands read of the item list and the selection.

namespace q7 {

namespace {

const std::string noSelection = "Select an item to inspect its file and transfer information.";
const std::string conversionHelpWithoutAudio =
    "Select one or more WAV or AIFF files to create DigiPRO SysEx files. Conversion does not transmit them.";

} // namespace

// Builds the map from identifier to position once for all items, then answers each lookup from it;
// an identifier that is not in the list gives nullopt.
std::optional<std::size_t> AppModel::itemIndex(const UUID& id) const {
    if (!presentation_.indexByID) {
        std::unordered_map<UUID, std::size_t> index;
        index.reserve(items().size());
        for (std::size_t i = 0; i < items().size(); ++i) {
            index.emplace(items()[i].id, i); // keeps the first of equal identifiers
        }
        presentation_.indexByID = std::move(index);
    }
    const auto found = presentation_.indexByID->find(id);
    if (found == presentation_.indexByID->end()) {
        return std::nullopt;
    }
    return found->second;
}

const std::vector<TransferItem>& AppModel::selectedItems() const {
    // Keeps the order of the item list, not the order of the selection, and holds copies of the
    // items. Selected identifiers that match no item are left out.
    if (!presentation_.selectedItems) {
        std::vector<TransferItem> selected;
        selected.reserve(selection().size());
        for (const TransferItem& item : items()) {
            if (selection().contains(item.id)) {
                selected.push_back(item);
            }
        }
        presentation_.selectedItems = std::move(selected);
    }
    return *presentation_.selectedItems;
}

// Exactly one identifier must be selected; if that identifier names no item, the result is null as
// well.
const TransferItem* AppModel::selectedItem() const {
    if (selection().size() != 1) {
        return nullptr;
    }
    const std::optional<std::size_t> index = itemIndex(*selection().begin());
    return index ? &items()[*index] : nullptr;
}

// Yields the first selected item in list order, and only when every selected item is audio; a
// single non-audio item in the selection gives null.
const TransferItem* AppModel::selectedAudioSettingsItem() const {
    const std::vector<TransferItem>& selected = selectedItems();
    if (selected.empty()) {
        return nullptr;
    }
    for (const TransferItem& item : selected) {
        if (!item.isAudio()) {
            return nullptr;
        }
    }
    return &selected.front();
}

const std::optional<DigiPROConversionPlan>& AppModel::selectionConversionPlan() const {
    if (!presentation_.conversionPlan) {
        // The plan is built from the selected items and the sample position. A nullopt plan is
        // stored as well, since the outer optional only records that the plan was computed.
        presentation_.conversionPlan = DigiPROConversionPlan::make(selectedItems(), samplePosition());
    }
    return *presentation_.conversionPlan;
}

bool AppModel::canConvertSelectionToDigiPRO() const {
    // A locked configuration refuses before the plan is built; after that, a plan that carries a
    // warning also refuses.
    if (configurationLocked()) {
        return false;
    }
    const std::optional<DigiPROConversionPlan>& plan = selectionConversionPlan();
    return plan && !plan->warning;
}

const std::string& AppModel::digiPROConversionHelp() const {
    if (!presentation_.digiPROConversionHelp) {
        const std::optional<DigiPROConversionPlan>& plan = selectionConversionPlan();
        presentation_.digiPROConversionHelp = plan ? plan->help : conversionHelpWithoutAudio;
    }
    return *presentation_.digiPROConversionHelp;
}

const std::string& AppModel::fileInfoText() const {
    if (!presentation_.fileInfoText) {
        const std::optional<DigiPROConversionPlan>& plan = selectionConversionPlan();
        std::string text;
        if (const TransferItem* item = selectedItem()) {
            // With one selected audio item and a plan, the plan summary comes before the item's
            // own detail; any other single item shows its file information.
            text = item->isAudio() && plan ? plan->summary + "\n" + item->detail : item->fileInfoDetail();
        } else if (plan) {
            text = plan->summary;
        } else if (selection().empty()) {
            text = noSelection;
        } else {
            // Reached when several items are selected and there is no plan, e.g. "3 items
            // selected. Transfer details are shown below."
            text = std::to_string(selection().size()) + " items selected. Transfer details are shown below.";
        }
        presentation_.fileInfoText = std::move(text);
    }
    return *presentation_.fileInfoText;
}

const std::vector<TransferItem::ListPresentation>& AppModel::listItems() const {
    if (!presentation_.listItems) {
        std::vector<TransferItem::ListPresentation> rows;
        rows.reserve(items().size());
        for (const TransferItem& item : items()) {
            rows.push_back(item.listPresentation());
        }
        presentation_.listItems = std::move(rows);
    }
    return *presentation_.listItems;
}

const std::vector<UUID>& AppModel::itemIDs() const {
    if (!presentation_.itemIDs) {
        std::vector<UUID> ids;
        ids.reserve(items().size());
        for (const TransferItem& item : items()) {
            ids.push_back(item.id);
        }
        presentation_.itemIDs = std::move(ids);
    }
    return *presentation_.itemIDs;
}

std::int64_t AppModel::totalMessageCount() const {
    if (!presentation_.totalMessageCount) {
        std::int64_t total = 0;
        for (const TransferItem& item : items()) {
            total += item.messageCount;
        }
        presentation_.totalMessageCount = total;
    }
    return *presentation_.totalMessageCount;
}

std::int64_t AppModel::totalByteCount() const {
    if (!presentation_.totalByteCount) {
        std::int64_t total = 0;
        for (const TransferItem& item : items()) {
            // Items without data count as zero bytes.
            total += item.data ? static_cast<std::int64_t>(item.data->size()) : 0;
        }
        presentation_.totalByteCount = total;
    }
    return *presentation_.totalByteCount;
}

void AppModel::modifyItem(std::size_t index, const std::function<void(TransferItem&)>& change) {
    // An index past the end changes nothing and records nothing.
    if (index >= items().size()) {
        return;
    }
    items.modify([&](std::vector<TransferItem>& list) {
        const UUID id = list[index].id;
        change(list[index]);
        // A changed identifier would leave the index stale: then the whole list counts as changed.
        if (list[index].id == id) {
            pendingChangedItemIndex_ = index;
        }
    });
}

std::optional<std::filesystem::path> AppModel::fileURL(const UUID& forItemID) const {
    const std::optional<std::size_t> index = itemIndex(forItemID);
    // An unknown identifier and an item without a source path both give nullopt.
    return index ? items()[*index].sourceURL : std::nullopt;
}

} // namespace q7
