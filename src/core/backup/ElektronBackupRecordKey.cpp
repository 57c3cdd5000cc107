/*
 * Renders a record key of either device through its inner key, adding the device name to the
 * textual form.
 */
#include "core/backup/ElektronBackupRecordKey.hpp"

#include "core/base/TextualForm.hpp"

namespace q7 {

std::string ElektronBackupRecordKey::displayName() const {
    return std::visit([](const auto& key) { return key.displayName(); }, value);
}

std::string ElektronBackupRecordKey::textualForm() const {
    // A key that is not a Monomachine key is a Machinedrum key, the variant's only other
    // alternative.
    const char* device = std::holds_alternative<MonomachineRecordKey>(value) ? "monomachine" : "machinedrum";
    return std::visit([&](const auto& key) { return TextualForm(device).value(key).str(); }, value);
}

} // namespace q7
