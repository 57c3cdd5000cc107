#pragma once

#include "core/backup/ElektronDumpCommand.hpp"
#include "core/base/TextualForm.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace q7 {

// One record of a device's backup: which kind, and its number within that kind.
template <ElektronDumpCommand C>
struct ElektronDumpRecordKey {
    static_assert(rawValuesFollowCaseOrder<C>(), "key order compares commands by raw value");

    C command = C::global;
    std::uint8_t position = 0;

    // The command's display name, a space and the position: "kit 12".
    std::string displayName() const {
        return std::string(q7::displayName(command)) + ' ' + std::to_string(position);
    }

    std::string textualForm() const {
        return TextualForm("key").rendered("command", q7::displayName(command)).field("position", position).str();
    }

    // Global, kit, pattern, song, then by position.
    friend auto operator<=>(const ElektronDumpRecordKey&, const ElektronDumpRecordKey&) = default;
};

} // namespace q7

template <q7::ElektronDumpCommand C>
struct std::hash<q7::ElektronDumpRecordKey<C>> {
    std::size_t operator()(const q7::ElektronDumpRecordKey<C>& key) const noexcept {
        return (static_cast<std::size_t>(q7::rawValue(key.command)) << 8) | key.position;
    }
};
