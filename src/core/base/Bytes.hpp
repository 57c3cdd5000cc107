#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace q7 {

// An owned byte buffer; inputs are taken as ByteSpan.
using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

} // namespace q7
