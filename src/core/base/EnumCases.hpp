#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace q7 {

// The case among allCases whose rawValue(case) equals rawValue; nothing when
// none does. The enumeration's rawValue overload is found next to it.
template <typename Enum, std::size_t N, typename Raw>
constexpr std::optional<Enum> caseWithRawValue(const std::array<Enum, N>& allCases, const Raw& raw) noexcept {
    for (const Enum candidate : allCases) {
        if (rawValue(candidate) == raw) {
            return candidate;
        }
    }
    return std::nullopt;
}

} // namespace q7
