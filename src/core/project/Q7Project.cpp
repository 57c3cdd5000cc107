/*
 * Implements raw-value conversion, case names, textual forms and hashes for the project types. Raw
 * values map to enumerators by indexing the allQ7...Modes arrays, so those arrays must list the
 * enumerators in raw-value order. The hashes fold fields through combined in a fixed order, so
 * reordering a project's items changes its hash.
 */
#include "core/project/Q7Project.hpp"

#include "core/base/TextualForm.hpp"

namespace q7 {
namespace {

// Mixes value into seed using shifts of the running seed, so the result depends on the order in
// which values are folded in.
std::size_t combined(std::size_t seed, std::size_t value) noexcept {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

} // namespace

std::optional<Q7LoopMode> q7LoopMode(std::uint8_t rawValue) noexcept {
    // Raw value 1 yields enabled, while 3 or more falls outside the three-entry array and yields
    // none.
    if (rawValue >= allQ7LoopModes.size()) {
        return std::nullopt;
    }
    return allQ7LoopModes[rawValue];
}

std::optional<Q7StereoMode> q7StereoMode(std::uint8_t rawValue) noexcept {
    if (rawValue >= allQ7StereoModes.size()) {
        return std::nullopt;
    }
    return allQ7StereoModes[rawValue];
}

std::string_view caseName(Q7LoopMode mode) noexcept {
    switch (mode) {
    case Q7LoopMode::useFileSetting: return "useFileSetting";
    case Q7LoopMode::enabled: return "enabled";
    case Q7LoopMode::disabled: return "disabled";
    }
    // Reached only for a value outside the named enumerators, which yields an empty view.
    return {};
}

std::string_view caseName(Q7StereoMode mode) noexcept {
    switch (mode) {
    case Q7StereoMode::bothChannels: return "bothChannels";
    case Q7StereoMode::leftChannel: return "leftChannel";
    case Q7StereoMode::rightChannel: return "rightChannel";
    }
    return {};
}

std::string_view rawValue(Q7ProjectModeField field) noexcept {
    return field == Q7ProjectModeField::loop ? "loop" : "stereo";
}

std::string Q7ProjectItem::textualForm() const {
    return TextualForm("Q7ProjectItem")
        .field("fileURL", fileURL.native())
        .rendered("loopMode", caseName(loopMode))
        .rendered("stereoMode", caseName(stereoMode))
        .str();
}

std::string Q7Project::textualForm() const {
    std::string list = "[";
    for (const Q7ProjectItem& item : items) {
        // A separator is added once the list holds more than its opening bracket, giving "[a, b]",
        // or "[]" for no items.
        list += (list.size() > 1 ? ", " : "") + item.textualForm();
    }
    list += "]";
    return TextualForm("Q7Project").field("samplePosition", samplePosition).rendered("items", list).str();
}

} // namespace q7

// Hashes the same three fields that operator== compares, so equal items hash equally.
std::size_t std::hash<q7::Q7ProjectItem>::operator()(const q7::Q7ProjectItem& item) const noexcept {
    std::size_t seed = std::hash<std::string>{}(item.fileURL.native());
    seed = q7::combined(seed, q7::rawValue(item.loopMode));
    return q7::combined(seed, q7::rawValue(item.stereoMode));
}

std::size_t std::hash<q7::Q7Project>::operator()(const q7::Q7Project& project) const noexcept {
    // Starts from samplePosition and folds the item hashes in list order.
    std::size_t seed = project.samplePosition;
    for (const q7::Q7ProjectItem& item : project.items) {
        seed = q7::combined(seed, std::hash<q7::Q7ProjectItem>{}(item));
    }
    return seed;
}
