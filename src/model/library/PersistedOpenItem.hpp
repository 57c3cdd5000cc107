#pragma once

#include "core/base/Bytes.hpp"
#include "model/state/TransferItem.hpp"

#include <optional>
#include <string>
#include <vector>

namespace q7 {

// The record of one open file: where it is, the name it was shown with and
// its loop and channel choices.
struct PersistedOpenItem {
    std::string path;
    std::optional<std::string> displayName;
    TransferItem::LoopMode loopMode = TransferItem::LoopMode::file;
    TransferItem::StereoMode stereoMode = TransferItem::StereoMode::mix;

    // A JSON array of records; none when a text is not valid UTF-8.
    static std::optional<Bytes> encode(const std::vector<PersistedOpenItem>& records);
    // None when any record lacks "path", "loopMode" or "stereoMode" or holds
    // an unknown mode, or when the JSON nests deeper than records ever do:
    // the whole array is then unreadable.
    static std::optional<std::vector<PersistedOpenItem>> decode(ByteSpan json);

    friend bool operator==(const PersistedOpenItem&, const PersistedOpenItem&) = default;
};

namespace OpenFileKeys {
// The application identifier followed by ".open-file-records".
std::string records();
// An obsolete key, only ever removed.
std::string paths();
} // namespace OpenFileKeys

} // namespace q7
