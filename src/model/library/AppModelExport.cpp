#include "model/state/AppModel.hpp"

#include "platform/files/FileError.hpp"
#include "model/library/WorkResult.hpp"
#include "model/state/AppModelError.hpp"

#include <unordered_map>
#include <unordered_set>

// Saving the selected items: one to a file the user names, several into a
// folder the user chooses. The files are written on the export queue; the
// items point at their new files only once everything is in place.

namespace q7 {

namespace {

// The items a save panel was opened for, as they are in the list now (in its
// order), and the names of those that were removed meanwhile.
struct AskedItems {
    std::vector<TransferItem> present;
    std::vector<std::string> removedNames;
};

AskedItems findAsked(const std::vector<TransferItem>& list, const std::vector<TransferItem>& asked) {
    std::unordered_set<UUID> askedIDs;
    for (const TransferItem& item : asked) {
        askedIDs.insert(item.id);
    }
    AskedItems found;
    std::unordered_set<UUID> presentIDs;
    for (const TransferItem& item : list) {
        if (askedIDs.contains(item.id) && presentIDs.insert(item.id).second) {
            found.present.push_back(item);
        }
    }
    for (const TransferItem& item : asked) {
        if (!presentIDs.contains(item.id)) {
            found.removedNames.push_back(item.displayName);
        }
    }
    return found;
}

// "a.syx was" or "a.syx, b.syx were".
std::string namesWithVerb(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text + (names.size() == 1 ? " was" : " were");
}

// The status after a failed save. A single file whose folder alone could not
// be synchronised was already renamed into place: it is saved, only not sure
// to outlast a power cut, and the items still point where they did. A batch
// takes back its moves on that failure, so nothing of it is in place.
std::string exportFailureStatus(const ExportPlan& plan, const std::exception& failure) {
    const auto* fileError = dynamic_cast<const FileError*>(&failure);
    if (!plan.batchDirectory && fileError && fileError->kind() == FileError::Kind::synchronizeFolder) {
        return "Saved " + plan.entries.front().name +
               ", but it could not be made durable on disk; item metadata was preserved";
    }
    return "Save failed; existing files and item metadata were preserved";
}

} // namespace

void AppModel::presentSavePanel() {
    if (isImporting() || isExporting()) {
        return;
    }
    const std::vector<TransferItem>& selected = selectedItems();
    if (selected.empty()) {
        presentSaveProjectPanel();
        return;
    }
    if (!environment_.filePanels) {
        return;
    }
    // The panel does not hold the window: imports, receives and file creation
    // may select other items before it is answered.
    const auto exportTo = [weak = weak_from_this(),
                           asked = selected](std::optional<std::filesystem::path> destination) {
        const auto model = weak.lock();
        if (model && destination && !destination->empty()) {
            model->exportItemsFromUser(asked, *destination);
        }
    };
    if (selected.size() == 1) {
        environment_.filePanels->presentSavePanel({.title = {}, .nameFieldValue = selected.front().displayName},
                                                  exportTo);
        return;
    }
    environment_.filePanels->presentOpenPanel(
        {
            .title = "Choose Folder for Selected Files",
            .allowsMultipleSelection = false,
            .canChooseFiles = false,
            .canChooseDirectories = true,
            .canCreateDirectories = true,
        },
        [exportTo](std::vector<std::filesystem::path> chosen) {
            exportTo(chosen.empty() ? std::nullopt : std::optional(chosen.front()));
        });
}

void AppModel::exportSelectedFromUser(const std::filesystem::path& destination) {
    exportItemsFromUser(selectedItems(), destination);
}

void AppModel::exportItemsFromUser(const std::vector<TransferItem>& asked, const std::filesystem::path& destination) {
    if (isExporting()) {
        raiseAlert(std::string(saveInProgressAlert));
        return;
    }
    const AskedItems found = findAsked(items(), asked);
    if (found.present.empty() && !found.removedNames.empty()) {
        raiseAlert(namesWithVerb(found.removedNames) + " removed before the save; nothing was written.");
        return;
    }
    auto plan = std::make_shared<ExportPlan>();
    try {
        *plan = makeExportPlan(found.present, asked.size() > 1, destination);
    } catch (const std::exception& error) {
        raiseAlert(error.what());
        return;
    }
    const std::uint64_t exportGeneration = ++exportGeneration_;
    isExporting.set(true);
    const std::size_t count = plan->entries.size();
    statusText.set("Saving " + std::to_string(count) + (count == 1 ? " item" : " items") + "\u2026");

    std::string successText = exportSuccessMessage(*plan);
    if (!found.removedNames.empty()) {
        successText += "; " + namesWithVerb(found.removedNames) + " removed before the save and " +
                       (found.removedNames.size() == 1 ? "was" : "were") + " not saved";
    }
    exportQueue_->async([weak = weak_from_this(), main = environment_.mainQueue, plan, exportGeneration,
                         hook = environment_.beforeCommittingExportEntry, successText] {
        std::optional<std::string> failure;
        std::string failureStatus;
        try {
            executeExport(*plan, hook);
        } catch (const std::exception& error) {
            failure = error.what();
            failureStatus = exportFailureStatus(*plan, error);
        }
        auto apply = [plan, failure, failureStatus, successText](AppModel& model) {
            model.isExporting.set(false);
            if (failure) {
                model.statusText.set(failureStatus);
                model.raiseAlert(*failure);
                return;
            }
            model.commitExport(*plan);
            model.statusText.set(successText);
            model.persistOpenFiles();
        };
        postResultToModel(weak, main, Operation::exporting, exportGeneration, std::move(apply));
    });
}

ExportPlan AppModel::makeExportPlan(const std::filesystem::path& destination) const {
    const std::vector<TransferItem>& selected = selectedItems();
    return makeExportPlan(selected, selected.size() > 1, destination);
}

ExportPlan AppModel::makeExportPlan(const std::vector<TransferItem>& items, bool intoFolder,
                                    const std::filesystem::path& destination) {
    if (items.empty()) {
        throw AppModelError::of(AppModelError::Kind::noSelectedItems);
    }
    ExportPlan plan;
    if (!intoFolder) {
        const TransferItem& item = items.front();
        std::string name = destination.filename().string();
        validateExportName(name, item.kind);
        plan.entries.push_back({item.id, std::move(name), item.data, destination});
        return plan;
    }
    for (const TransferItem& item : items) {
        std::string name = normalizedDisplayName(item.displayName, item.displayName);
        validateExportName(name, item.kind);
        std::filesystem::path file = destination / name;
        plan.entries.push_back({item.id, std::move(name), item.data, std::move(file)});
    }
    plan.batchDirectory = destination;
    return plan;
}

void AppModel::commitExport(const ExportPlan& plan) {
    std::unordered_map<UUID, std::size_t> firstIndex;
    for (std::size_t index = 0; index < items().size(); ++index) {
        firstIndex.try_emplace(items()[index].id, index);
    }
    items.modify([&](std::vector<TransferItem>& list) {
        for (const ExportEntry& entry : plan.entries) {
            const auto found = firstIndex.find(entry.id);
            if (found == firstIndex.end()) {
                continue; // removed while the save ran
            }
            TransferItem& item = list[found->second];
            item.sourceURL = entry.destination;
            item.displayName = entry.name;
            item.byteCount = static_cast<std::int64_t>(entry.data->size());
        }
    });
    applyFileNameSort();
}

std::string AppModel::exportSuccessMessage(const ExportPlan& plan) {
    if (plan.entries.size() == 1) {
        return "Saved " + plan.entries.front().name;
    }
    return "Saved " + std::to_string(plan.entries.size()) + " files";
}

} // namespace q7
