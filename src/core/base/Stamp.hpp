#pragma once

#include <cstdint>
#include <limits>

namespace q7 {

// Stamps mark work as current and are compared for equality; 0 means "none",
// so a stamp that wraps skips it.
constexpr std::uint64_t nextStamp(std::uint64_t stamp) noexcept {
    return stamp == std::numeric_limits<std::uint64_t>::max() ? 1 : stamp + 1;
}

} // namespace q7
