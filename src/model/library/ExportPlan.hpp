#pragma once

#include "core/base/Bytes.hpp"
#include "platform/UUID.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q7 {

// The answer to a save panel answered while another save runs: item saves
// and file-list saves share one export queue.
inline constexpr std::string_view saveInProgressAlert =
    "A save is already in progress. Wait for it to finish before saving again.";

// One file a save writes.
struct ExportEntry {
    UUID id; // the item's
    // The file name written: the name typed for a single file, the item's
    // checked display name in a batch.
    std::string name;
    // The item's bytes, shared with the item and written unchanged.
    std::shared_ptr<const Bytes> data = std::make_shared<const Bytes>();
    std::filesystem::path destination;
};

// What a save writes: the files in list order of their items, and the chosen
// folder of a batch (none for a single file).
struct ExportPlan {
    std::vector<ExportEntry> entries;
    std::optional<std::filesystem::path> batchDirectory;
};

// Called before each file of a batch is moved into place, with its index and
// destination; what it throws fails the move.
using ExportCommitHook = std::function<void(std::size_t index, const std::filesystem::path& destination)>;

} // namespace q7
