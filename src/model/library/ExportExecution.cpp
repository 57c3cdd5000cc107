#include "model/state/AppModel.hpp"

#include "platform/files/AtomicFileWrite.hpp"
#include "platform/files/FileError.hpp"
#include "platform/files/FolderName.hpp"
#include "platform/files/FolderSync.hpp"
#include "platform/files/PrivateFiles.hpp"
#include "model/library/FileNameRules.hpp"
#include "model/state/AppModelError.hpp"

#include <unistd.h>

#include <map>
#include <system_error>

// The save's file-system work on the export queue. A single file replaces its
// destination atomically. A batch never replaces anything: every file is
// first written into a private staging folder inside the chosen folder and
// then moved into place one by one; a failed move, or a folder that cannot
// keep the moved names on disk, takes back the moves made.

namespace q7 {

namespace {

void requireFolder(const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(folder, error);
    if (error && status.type() != std::filesystem::file_type::not_found) {
        throw std::system_error(error, "Q7Desk could not read " + folder.string());
    }
    if (status.type() != std::filesystem::file_type::directory) {
        throw AppModelError::invalidExportDirectory(folderName(folder));
    }
}

void refuseCollisions(const std::vector<ExportEntry>& entries) {
    std::map<std::string, std::string> firstNames;
    for (const ExportEntry& entry : entries) {
        const auto [found, added] = firstNames.try_emplace(FileNameRules::comparisonKey(entry.name), entry.name);
        if (!added) {
            throw AppModelError::exportNameCollision(found->second, entry.name);
        }
    }
}

void refuseExistingFiles(const std::filesystem::path& folder, const std::vector<ExportEntry>& entries) {
    std::map<std::string, std::string> existing;
    std::error_code error;
    std::filesystem::directory_iterator listing(folder, error);
    for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error)) {
        const std::string name = listing->path().filename().string();
        existing.try_emplace(FileNameRules::comparisonKey(name), name);
    }
    if (error) {
        throw std::system_error(error, "Q7Desk could not list " + folder.string());
    }
    for (const ExportEntry& entry : entries) {
        if (const auto found = existing.find(FileNameRules::comparisonKey(entry.name)); found != existing.end()) {
            throw AppModelError::exportDestinationExists(found->second);
        }
    }
}

// Writes entry's file into the staging folder. A failure names the file the
// user chose: the staged copy means nothing to them.
void stage(const ExportEntry& entry, const std::filesystem::path& staging) {
    try {
        writeFileAtomically(staging / entry.name, *entry.data, FileAccess::usual);
    } catch (const FileError& error) {
        throw error.naming(entry.destination.string());
    }
}

// Never reports an error: what cannot be removed stays.
void removeStagingFolder(const std::filesystem::path& staging) {
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
}

// Removes the moved files, last moved first; returns the names of those that
// could not be removed, in that order.
std::vector<std::string> rollBack(const std::vector<std::filesystem::path>& moved) {
    std::vector<std::string> remaining;
    for (auto file = moved.rbegin(); file != moved.rend(); ++file) {
        if (::unlink(file->c_str()) != 0) {
            remaining.push_back(file->filename().string());
        }
    }
    return remaining;
}

void executeBatch(const ExportPlan& plan, const std::filesystem::path& folder,
                  const ExportCommitHook& beforeCommittingEntry) {
    requireFolder(folder);
    refuseCollisions(plan.entries);
    refuseExistingFiles(folder, plan.entries);

    const std::filesystem::path staging = folder / (".q7modern-export-" + UUID::random().text() + ".tmp");
    try {
        PrivateFiles::createFolder(staging);
    } catch (const FileError& error) {
        throw FileError::failed(FileError::Kind::createStagingFolder, folder.string(), error.errorNumber());
    }
    try {
        for (const ExportEntry& entry : plan.entries) {
            stage(entry, staging);
        }
    } catch (...) {
        removeStagingFolder(staging);
        throw;
    }

    std::vector<std::filesystem::path> moved;
    try {
        for (std::size_t index = 0; index < plan.entries.size(); ++index) {
            const ExportEntry& entry = plan.entries[index];
            if (beforeCommittingEntry) {
                beforeCommittingEntry(index, entry.destination);
            }
            PrivateFiles::moveWithoutReplacing(staging / entry.name, entry.destination);
            moved.push_back(entry.destination);
        }
        // One synchronisation makes every moved name last.
        synchronizeFolder(folder, moved.back(), moved.back());
    } catch (const std::exception& failure) {
        removeStagingFolder(staging);
        const std::vector<std::string> remaining = rollBack(moved);
        if (!remaining.empty()) {
            throw AppModelError::exportRollbackFailed(remaining);
        }
        throw AppModelError::exportCommitFailed(failure.what());
    }
    removeStagingFolder(staging);
}

} // namespace

void AppModel::executeExport(const ExportPlan& plan, const ExportCommitHook& beforeCommittingEntry) {
    if (plan.entries.empty()) {
        throw AppModelError::of(AppModelError::Kind::noSelectedItems);
    }
    if (plan.batchDirectory) {
        executeBatch(plan, *plan.batchDirectory, beforeCommittingEntry);
        return;
    }
    for (const ExportEntry& entry : plan.entries) {
        writeFileAtomically(entry.destination, *entry.data, FileAccess::usual);
    }
}

} // namespace q7
