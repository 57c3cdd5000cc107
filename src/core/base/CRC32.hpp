#pragma once

#include "core/base/Bytes.hpp"

#include <cstdint>

namespace q7 {

// The standard CRC-32 (ISO-HDLC: reflected polynomial 0xEDB88320, initial
// value and final complement 0xFFFFFFFF), as zlib computes it.
std::uint32_t crc32(ByteSpan bytes) noexcept;

} // namespace q7
