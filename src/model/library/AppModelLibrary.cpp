#include "model/state/AppModel.hpp"

#include <algorithm>

// The main-queue half of the import: admits requests, queues them while a
// batch runs, starts, cancels and applies batches.

namespace q7 {

namespace {

std::string fileCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

std::string itemCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " item" : " items");
}

} // namespace

void AppModel::importFromUser(std::vector<std::filesystem::path> urls, std::function<void()> afterApplying) {
    if (urls.empty()) {
        return;
    }
    if (isExporting()) {
        import_.alertSerial = raiseAlert("Wait for the current save to finish before importing files.");
        return;
    }
    PendingImportBatch batch{std::move(urls), std::move(afterApplying), alertSerial_};
    if (isImporting()) {
        statusText.set("Queued " + fileCount(batch.urls.size()) + " for import");
        import_.pendingBatches.push_back(std::move(batch));
        return;
    }
    startImport(std::move(batch));
}

void AppModel::startImport(PendingImportBatch batch) {
    const std::uint64_t batchGeneration = ++importGeneration_;
    import_.runningAskedAtAlertSerial = batch.askedAtAlertSerial;
    import_.cancellation = std::make_shared<CancellationFlag>();
    isImporting.set(true);
    importProgress.set(0);
    statusText.set("Importing " + fileCount(batch.urls.size()) + "\u2026");

    // The job never holds the model: a model released meanwhile must not be
    // destroyed on its own import queue. Results hop to the main queue and
    // are applied there only under the import's acceptance rule.
    auto afterApplying = std::make_shared<std::function<void()>>(std::move(batch.afterApplying));
    importQueue_->async([weak = weak_from_this(), main = environment_.mainQueue, urls = std::move(batch.urls),
                         batchGeneration, cancellation = import_.cancellation, afterApplying] {
        const auto post = [&](std::function<void(AppModel&)> apply) {
            main->async([weak, batchGeneration, apply = std::move(apply)] {
                const auto model = weak.lock();
                if (model && model->isImporting() && model->importGeneration_ == batchGeneration) {
                    apply(*model);
                }
            });
        };
        const auto progress = [&](std::int64_t done, std::int64_t total) {
            post([done, total](AppModel& model) {
                model.importProgress.set(static_cast<double>(done) /
                                         static_cast<double>(std::max<std::int64_t>(total, 1)));
            });
        };
        auto prepared = std::make_shared<PreparedImport>(prepareImport(urls, progress, cancellation.get()));
        post([prepared, afterApplying](AppModel& model) { model.finishImport(std::move(*prepared), *afterApplying); });
    });
}

void AppModel::finishImport(PreparedImport prepared, const std::function<void()>& afterApplying) {
    applyPreparedImport(std::move(prepared));
    isImporting.set(false);
    importProgress.set(0);
    if (afterApplying) {
        afterApplying();
    }
    if (!import_.pendingBatches.empty()) {
        PendingImportBatch next = std::move(import_.pendingBatches.front());
        import_.pendingBatches.pop_front();
        startImport(std::move(next));
    }
}

void AppModel::cancelImport() {
    if (!isImporting()) {
        return;
    }
    ++importGeneration_;
    import_.cancellation->cancel();
    import_.pendingBatches.clear();
    isImporting.set(false);
    importProgress.set(0);
    statusText.set("Import cancelled; no files from the cancelled batch were added");
}

void AppModel::applyPreparedImport(PreparedImport prepared) {
    const std::size_t added = prepared.items.size();
    const std::size_t failed = prepared.failures.size();
    std::set<UUID> newSelection;
    for (const TransferItem& item : prepared.items) {
        newSelection.insert(item.id);
    }
    if (added > 0) {
        items.modify([&](std::vector<TransferItem>& list) {
            std::move(prepared.items.begin(), prepared.items.end(), std::back_inserter(list));
        });
    }
    applyFileNameSort();
    if (added > 0) {
        selection.set(std::move(newSelection));
    }
    if (prepared.samplePosition) {
        samplePosition.set(*prepared.samplePosition);
    }

    // The report of a batch queued ahead of this one, still shown, was not
    // there when this batch was asked for: this batch does not answer it, so
    // it neither clears nor replaces it.
    const bool reportAheadStands = import_.alertSerial > import_.runningAskedAtAlertSerial &&
                                   import_.alertSerial == alertSerial_ && operationAlert_;
    if (failed == 0) {
        statusText.set(added > 0 ? "Imported " + itemCount(added) : "Ready");
        // Only the import's own earlier alert goes; another one (the start-up
        // transport's, say) stays until the user dismisses it.
        if (!reportAheadStands) {
            clearAlertRaisedBy(import_.alertSerial);
        }
    } else {
        statusText.set(added > 0 ? "Imported " + itemCount(added) + " with " + std::to_string(failed) + " skipped"
                                 : "Import failed; no invalid items were added");
        std::string report = batchFailureMessage("load", prepared.failures, static_cast<std::int64_t>(added));
        import_.alertSerial = raiseAlert(reportAheadStands ? *operationAlert_ + "\n\n" + report : std::move(report));
    }
    persistOpenFiles();
}

} // namespace q7
