#pragma once

#include <cstddef>
#include <cstdint>

namespace q7 {

// FNV-1a, 64 bits: a running check of a byte stream, not a cryptographic hash.
struct FNV1a64 {
    static constexpr std::uint64_t offsetBasis = 0xcbf29ce484222325ULL;
    static constexpr std::uint64_t prime = 0x100000001b3ULL;

    // Folds count bytes into hash.
    static constexpr std::uint64_t fold(std::uint64_t hash, const std::uint8_t* bytes, std::size_t count) noexcept {
        for (std::size_t i = 0; i < count; ++i) {
            hash = (hash ^ bytes[i]) * prime;
        }
        return hash;
    }
};

} // namespace q7
