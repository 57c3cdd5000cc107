#include "model/state/AppModel.hpp"

#include "model/library/WorkResult.hpp"
#include "model/state/AppModelError.hpp"

#include <unordered_map>

// Saving the selected items: one to a file the user names, several into a
// folder the user chooses. The files are written on the export queue; the
// items point at their new files only once everything is in place.

namespace q7 {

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
    const auto exportTo = [weak = weak_from_this()](std::optional<std::filesystem::path> destination) {
        const auto model = weak.lock();
        if (model && destination && !destination->empty()) {
            model->exportSelectedFromUser(*destination);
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
    if (isExporting()) {
        raiseAlert("A save is already in progress. Wait for it to finish before saving again.");
        return;
    }
    auto plan = std::make_shared<ExportPlan>();
    try {
        *plan = makeExportPlan(destination);
    } catch (const std::exception& error) {
        raiseAlert(error.what());
        return;
    }
    const std::uint64_t exportGeneration = ++exportGeneration_;
    isExporting.set(true);
    const std::size_t count = plan->entries.size();
    statusText.set("Saving " + std::to_string(count) + (count == 1 ? " item" : " items") + "\u2026");

    exportQueue_->async([weak = weak_from_this(), main = environment_.mainQueue, plan, exportGeneration,
                         hook = environment_.beforeCommittingExportEntry] {
        std::optional<std::string> failure;
        try {
            executeExport(*plan, hook);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        postResultToModel(weak, main, Operation::exporting, exportGeneration, [plan, failure](AppModel& model) {
            model.isExporting.set(false);
            if (failure) {
                model.statusText.set("Save failed; existing files and item metadata were preserved");
                model.raiseAlert(*failure);
                return;
            }
            model.commitExport(*plan);
            model.statusText.set(exportSuccessMessage(*plan));
            model.persistOpenFiles();
        });
    });
}

ExportPlan AppModel::makeExportPlan(const std::filesystem::path& destination) const {
    const std::vector<TransferItem>& selected = selectedItems();
    if (selected.empty()) {
        throw AppModelError::of(AppModelError::Kind::noSelectedItems);
    }
    ExportPlan plan;
    if (selected.size() == 1) {
        const TransferItem& item = selected.front();
        std::string name = destination.filename().string();
        validateExportName(name, item.kind);
        plan.entries.push_back({item.id, std::move(name), item.data, destination});
        return plan;
    }
    for (const TransferItem& item : selected) {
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
