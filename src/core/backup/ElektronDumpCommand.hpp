#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace q7 {

// The Machinedrum and the Monomachine dump the same four kinds of record under
// the same message identifiers, yet each device has its own command type. A
// device's command enumeration declares global, kit, pattern and song with the
// dump identifiers as raw values and opts in by specialising this flag; the
// operations below then serve both.
template <typename C>
inline constexpr bool isElektronDumpCommand = false;

template <typename C>
concept ElektronDumpCommand = std::is_enum_v<C> && isElektronDumpCommand<C>;

// Global, kit, pattern, song: the order of keys and banks.
template <ElektronDumpCommand C>
inline constexpr std::array<C, 4> allDumpCommands = {C::global, C::kit, C::pattern, C::song};

template <ElektronDumpCommand C>
constexpr std::uint8_t rawValue(C command) noexcept {
    return static_cast<std::uint8_t>(command);
}

// The identifier of the request for this kind of record: its dump identifier plus 1.
template <ElektronDumpCommand C>
constexpr std::uint8_t requestIdentifier(C command) noexcept {
    return static_cast<std::uint8_t>(rawValue(command) + 1);
}

// The command whose dump identifier is rawValue; nothing for any other byte.
template <ElektronDumpCommand C>
constexpr std::optional<C> dumpCommand(std::uint8_t rawValue) noexcept {
    for (const C command : allDumpCommands<C>) {
        if (q7::rawValue(command) == rawValue) {
            return command;
        }
    }
    return std::nullopt;
}

// The command's place in allDumpCommands.
template <ElektronDumpCommand C>
constexpr std::size_t commandIndex(C command) noexcept {
    std::size_t index = 0;
    while (index + 1 < allDumpCommands<C>.size() && allDumpCommands<C>[index] != command) {
        ++index;
    }
    return index;
}

template <ElektronDumpCommand C>
constexpr std::string_view displayName(C command) noexcept {
    switch (command) {
    case C::global: return "global";
    case C::kit: return "kit";
    case C::pattern: return "pattern";
    case C::song: return "song";
    }
    return {};
}

// Keys compare commands by raw value; that must agree with the case order.
template <ElektronDumpCommand C>
constexpr bool rawValuesFollowCaseOrder() noexcept {
    for (std::size_t i = 1; i < allDumpCommands<C>.size(); ++i) {
        if (rawValue(allDumpCommands<C>[i - 1]) >= rawValue(allDumpCommands<C>[i])) {
            return false;
        }
    }
    return true;
}

} // namespace q7
