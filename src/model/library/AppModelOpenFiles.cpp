#include "model/state/AppModel.hpp"

#include "core/base/Unicode.hpp"
#include "model/state/AppModelError.hpp"
#include "model/library/PersistedOpenItem.hpp"

#include <unordered_map>

// The records of the open files: rewritten after every change of the list
// while "Reopen files at launch" is on, and re-imported once at start.

namespace q7 {

namespace {

std::vector<PersistedOpenItem> recordsOf(const std::vector<TransferItem>& items) {
    std::vector<PersistedOpenItem> records;
    for (const TransferItem& item : items) {
        if (!item.sourceURL) {
            continue;
        }
        // A path that is no valid UTF-8 cannot be stored as JSON text; the
        // other records are still kept.
        const std::string& path = item.sourceURL->native();
        if (!Unicode::isValidUTF8(path)) {
            continue;
        }
        PersistedOpenItem record{path, std::nullopt, item.loopMode, item.stereoMode};
        if (Unicode::isValidUTF8(item.displayName)) {
            record.displayName = item.displayName;
        }
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace

void AppModel::persistOpenFiles() {
    UserDefaults& store = preferencesStore();
    if (!preferences().reloadFiles) {
        store.remove(OpenFileKeys::paths());
        store.remove(OpenFileKeys::records());
        return;
    }
    if (std::optional<Bytes> json = PersistedOpenItem::encode(recordsOf(items()))) {
        store.set(OpenFileKeys::records(), std::move(*json));
    }
}

void AppModel::restoreOpenFiles() {
    const std::optional<Bytes> json = preferencesStore().data(OpenFileKeys::records());
    if (!json) {
        return;
    }
    std::optional<std::vector<PersistedOpenItem>> records = PersistedOpenItem::decode(*json);
    if (!records || records->empty()) {
        return;
    }
    std::vector<std::filesystem::path> urls;
    urls.reserve(records->size());
    for (const PersistedOpenItem& record : *records) {
        urls.emplace_back(record.path);
    }
    importFromUser(std::move(urls), [weak = weak_from_this(), records = std::move(*records)] {
        if (const auto model = weak.lock()) {
            model->reapplyOpenFileRecords(records);
        }
    });
}

void AppModel::reapplyOpenFileRecords(const std::vector<PersistedOpenItem>& records) {
    // Each record goes to the last item with its path; one map instead of a
    // search of the whole list per record.
    std::unordered_map<std::string, std::size_t> lastIndexByPath;
    const std::vector<TransferItem>& list = items();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].sourceURL) {
            lastIndexByPath[list[i].sourceURL->native()] = i;
        }
    }
    items.modify([&](std::vector<TransferItem>& changed) {
        for (const PersistedOpenItem& record : records) {
            const auto found = lastIndexByPath.find(record.path);
            if (found == lastIndexByPath.end()) {
                continue;
            }
            TransferItem& item = changed[found->second];
            item.loopMode = record.loopMode;
            item.stereoMode = record.stereoMode;
            if (record.displayName) {
                try {
                    item.displayName = normalizedDisplayName(*record.displayName, item.displayName);
                } catch (const AppModelError&) {
                    // A name the rules no longer allow: the file's own name stays.
                }
            }
        }
    });
    persistOpenFiles();
}

} // namespace q7
