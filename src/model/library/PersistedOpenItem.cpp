/*
 * Converts open-file records to and from a JSON array of flat objects and names the
 * application-scoped storage keys they live under. Decoding is all or nothing: it accepts what
 * encode writes, plus a null display name, and turns any other shape into none.
 */
#include "model/library/PersistedOpenItem.hpp"

#include "core/base/BoundedJSON.hpp"
#include "platform/ApplicationIdentifier.hpp"

#include <nlohmann/json.hpp>

namespace q7 {

namespace {

// Records are an array of flat objects; room to spare for fields a later
// version may add, and none for a stored value nested without end.
constexpr std::size_t maximumDepth = 8;

} // namespace

namespace OpenFileKeys {
std::string records() { return applicationScoped(".open-file-records"); }
std::string paths() { return applicationScoped(".open-file-paths"); }
} // namespace OpenFileKeys

std::optional<Bytes> PersistedOpenItem::encode(const std::vector<PersistedOpenItem>& records) {
    // Each object always gets path, loopMode and stereoMode, with the modes written as their raw
    // values; displayName appears only when set.
    nlohmann::json array = nlohmann::json::array();
    for (const PersistedOpenItem& record : records) {
        nlohmann::json object = {
            {"path", record.path},
            {"loopMode", rawValue(record.loopMode)},
            {"stereoMode", rawValue(record.stereoMode)},
        };
        if (record.displayName) {
            object["displayName"] = *record.displayName;
        }
        array.push_back(std::move(object));
    }
    try {
        const std::string text = array.dump();
        return Bytes(text.begin(), text.end());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<PersistedOpenItem>> PersistedOpenItem::decode(ByteSpan json) {
    const auto parsed = boundedJSON(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()),
                                    maximumDepth);
    // Unparsable text, nesting beyond maximumDepth or a top level that is not an array all give
    // none.
    if (!parsed || !parsed->is_array()) {
        return std::nullopt;
    }
    const nlohmann::json& array = *parsed;
    std::vector<PersistedOpenItem> records;
    // A single malformed element rejects the whole array, so a partly damaged store restores no
    // records.
    for (const nlohmann::json& object : array) {
        if (!object.is_object()) {
            return std::nullopt;
        }
        const auto path = object.find("path");
        const auto loop = object.find("loopMode");
        const auto stereo = object.find("stereoMode");
        if (path == object.end() || !path->is_string() || loop == object.end() || !loop->is_string() ||
            stereo == object.end() || !stereo->is_string()) {
            return std::nullopt;
        }
        // The modes are read back from the raw values encode writes; an unknown value gives none.
        const auto loopMode = transferItemLoopMode(loop->get<std::string>());
        const auto stereoMode = transferItemStereoMode(stereo->get<std::string>());
        if (!loopMode || !stereoMode) {
            return std::nullopt;
        }
        PersistedOpenItem record{path->get<std::string>(), std::nullopt, *loopMode, *stereoMode};
        const auto name = object.find("displayName");
        // A null displayName counts as absent; any other type that is not a string rejects the
        // array.
        if (name != object.end() && !name->is_null()) {
            if (!name->is_string()) {
                return std::nullopt;
            }
            record.displayName = name->get<std::string>();
        }
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace q7
