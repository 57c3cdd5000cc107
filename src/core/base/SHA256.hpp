#pragma once

#include "core/base/Bytes.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>

namespace q7 {

using SHA256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of the parts fed one after the other, as if joined.
SHA256Digest sha256(std::initializer_list<ByteSpan> parts);

} // namespace q7
