/*
 * Renders an MDSInstallation as text with its slot, its content ID as a byte list and its
 * generation, and labels an installation result as success or failure around the value it holds.
 */
#include "midi/MDSInstallation.hpp"

#include "core/TextualForm.hpp"
#include "midi/ByteListForm.hpp"

namespace q7 {

std::string MDSInstallation::textualForm() const {
    return TextualForm("MDSInstallation")
        .field("slot", slot)
        .rendered("contentID", byteListForm(contentID))
        .field("generation", generation)
        .str();
}

std::string textualForm(const MDSInstallationResult& result) {
    return std::visit(
        [](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            // Only the MDSInstallation alternative reads "success"; every other alternative reads
            // "failure".
            return TextualForm(std::is_same_v<T, MDSInstallation> ? "success" : "failure")
                .value(value)
                .str();
        },
        result);
}

} // namespace q7
