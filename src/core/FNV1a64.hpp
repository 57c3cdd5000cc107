#pragma once

#include "core/Bytes.hpp"

#include <cstdint>

namespace q7 {

// The 64-bit FNV-1a hash: a cheap, order-sensitive check of a byte stream.
inline constexpr std::uint64_t fnv1a64OffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t fnv1a64Prime = 0x100000001b3ULL;

// Continues hash over bytes; start from fnv1a64OffsetBasis, so that hashing a
// stream in pieces gives the hash of the whole.
constexpr std::uint64_t fnv1a64(ByteSpan bytes, std::uint64_t hash = fnv1a64OffsetBasis) noexcept {
    for (const std::uint8_t byte : bytes) {
        hash = (hash ^ byte) * fnv1a64Prime;
    }
    return hash;
}

} // namespace q7
