#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace q7 {

// A universally unique identifier: 16 bytes, compared and hashed by value.
struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    // A new random (version 4) identifier from the kernel's random numbers.
    static UUID random();

    // The 36-character upper-case text form, "0F8E3C2A-6B1D-4E5F-9A7B-1C2D3E4F5A6B".
    std::string text() const;

    friend auto operator<=>(const UUID&, const UUID&) = default;
};

} // namespace q7

template <>
struct std::hash<q7::UUID> {
    std::size_t operator()(const q7::UUID& id) const noexcept;
};
