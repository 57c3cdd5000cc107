#pragma once

#include "model/send/CancellationFlag.hpp"
#include "model/state/TransferItem.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace q7 {

// The result of preparing one import batch, or one file list inside it.
struct PreparedImport {
    // Files in the order given; a file list's entries at the place of the list.
    std::vector<TransferItem> items;
    // One line per file that was not added.
    std::vector<std::string> failures;
    // The sample position of the batch's last file list; none without one.
    std::optional<std::uint32_t> samplePosition;

    // The bytes of item data the batch holds.
    std::int64_t retainedByteCount() const noexcept;
};

// One import request waiting for its turn.
struct PendingImportBatch {
    std::vector<std::filesystem::path> urls;
    // Runs on the main queue right after the batch has been applied.
    std::function<void()> afterApplying;
    // The model's alert serial when the batch was asked for: an alert with a
    // greater serial came later, unseen by whoever asked.
    std::uint64_t askedAtAlertSerial = 0;
};

// Reports (files done, files in the batch) from the import queue.
using ImportProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// The import's working state on the main queue.
struct ImportState {
    std::deque<PendingImportBatch> pendingBatches;
    // Set when the running batch is cancelled or superseded, so that its
    // preparation stops at the next file.
    std::shared_ptr<CancellationFlag> cancellation = std::make_shared<CancellationFlag>();
    // The alert the import raised last; only that one is ever cleared by it.
    std::uint64_t alertSerial = 0;
    // The running batch's askedAtAlertSerial.
    std::uint64_t runningAskedAtAlertSerial = 0;
};

} // namespace q7
