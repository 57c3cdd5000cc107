/*
 * Computes the CRC-32 of a byte span in one zlib call, seeded with zlib's own initial value.
 */
#include "core/base/CRC32.hpp"

#include <zlib.h>

namespace q7 {

std::uint32_t crc32(ByteSpan bytes) noexcept {
    return static_cast<std::uint32_t>(::crc32_z(::crc32_z(0L, Z_NULL, 0), bytes.data(), bytes.size()));
}

} // namespace q7
