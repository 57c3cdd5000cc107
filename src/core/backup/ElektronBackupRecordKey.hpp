#pragma once

#include "core/backup/MachinedrumDumpValidator.hpp"
#include "core/backup/MonomachineDumpValidator.hpp"

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <variant>

namespace q7 {

// A record key of either device. Every Monomachine key sorts before every
// Machinedrum key; keys of one device follow that device's key order.
struct ElektronBackupRecordKey {
    std::variant<MonomachineRecordKey, MachinedrumRecordKey> value;

    static ElektronBackupRecordKey monomachine(MonomachineRecordKey key) { return {key}; }
    static ElektronBackupRecordKey machinedrum(MachinedrumRecordKey key) { return {key}; }

    // The inner key's display name: "kit 12".
    std::string displayName() const;
    std::string textualForm() const;

    friend auto operator<=>(const ElektronBackupRecordKey&, const ElektronBackupRecordKey&) = default;
};

} // namespace q7

template <>
struct std::hash<q7::ElektronBackupRecordKey> {
    std::size_t operator()(const q7::ElektronBackupRecordKey& key) const noexcept {
        return std::hash<decltype(key.value)>{}(key.value);
    }
};
