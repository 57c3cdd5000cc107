#pragma once

// Fixed-width numbers in little- and big-endian order, read from and written
// to the byte buffers of the WAV and AIFF codecs. Private to those codecs.

#include "core/audio/AudioCodecError.hpp"
#include "core/base/Bytes.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace q7::detail {

// Unchecked loads for loops whose whole range was checked beforehand. A 2-,
// 4- or 8-byte number is copied whole and its bytes swapped when the machine
// keeps the other order, which compiles to one load (and one swap); built
// byte by byte, the same number is often left as one load per byte.
template <typename Unsigned, std::endian Order>
inline Unsigned loadInOrder(const std::uint8_t* p) noexcept {
    Unsigned value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (Order == std::endian::native) {
        return value;
    } else if constexpr (sizeof value == 2) {
        return __builtin_bswap16(value);
    } else if constexpr (sizeof value == 4) {
        return __builtin_bswap32(value);
    } else {
        return __builtin_bswap64(value);
    }
}

template <int Width, std::endian Order>
inline std::uint64_t load(const std::uint8_t* p) noexcept {
    static_assert(Width == 1 || Width == 2 || Width == 4 || Width == 8);
    if constexpr (Width == 1) {
        return p[0];
    } else if constexpr (Width == 2) {
        return loadInOrder<std::uint16_t, Order>(p);
    } else if constexpr (Width == 4) {
        return loadInOrder<std::uint32_t, Order>(p);
    } else {
        return loadInOrder<std::uint64_t, Order>(p);
    }
}

template <int Width>
inline std::uint64_t loadLE(const std::uint8_t* p) noexcept {
    return load<Width, std::endian::little>(p);
}

template <int Width>
inline std::uint64_t loadBE(const std::uint8_t* p) noexcept {
    return load<Width, std::endian::big>(p);
}

// Reads numbers at byte offsets of one buffer. Every read is checked: a
// negative offset or one whose bytes would run past the end throws
// AudioCodecError::truncated, and nothing is read partially.
class AudioByteReader final {
public:
    explicit AudioByteReader(ByteSpan bytes) noexcept : bytes_(bytes) {}

    std::int64_t count() const noexcept { return static_cast<std::int64_t>(bytes_.size()); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }

    std::uint16_t uint16LE(std::int64_t offset) const { return static_cast<std::uint16_t>(loadLE<2>(at(offset, 2))); }
    std::uint32_t uint32LE(std::int64_t offset) const { return static_cast<std::uint32_t>(loadLE<4>(at(offset, 4))); }
    std::uint64_t uint64LE(std::int64_t offset) const { return loadLE<8>(at(offset, 8)); }
    std::uint16_t uint16BE(std::int64_t offset) const { return static_cast<std::uint16_t>(loadBE<2>(at(offset, 2))); }
    std::uint32_t uint32BE(std::int64_t offset) const { return static_cast<std::uint32_t>(loadBE<4>(at(offset, 4))); }
    std::uint64_t uint64BE(std::int64_t offset) const { return loadBE<8>(at(offset, 8)); }

    // The four bytes as ASCII text, or "????" when any of them is 0x80 or above.
    std::string fourCC(std::int64_t offset) const {
        const std::uint8_t* p = at(offset, 4);
        for (int i = 0; i < 4; ++i) {
            if (p[i] >= 0x80) {
                return "????";
            }
        }
        return std::string(reinterpret_cast<const char*>(p), 4);
    }

    // The first byte of width bytes at offset, after checking that all of them exist.
    const std::uint8_t* at(std::int64_t offset, std::int64_t width) const {
        if (offset < 0 || offset > count() || count() - offset < width) {
            throw AudioCodecError::truncated();
        }
        return bytes_.data() + offset;
    }

private:
    ByteSpan bytes_;
};

inline void appendLE(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void appendLE(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

inline void appendBE(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

inline void appendBE(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

inline void appendBE(Bytes& out, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

} // namespace q7::detail
