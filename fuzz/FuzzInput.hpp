#pragma once

// What the SDS fuzz targets share: reading a fuzz input as a script, and
// stopping on a broken promise.

#include "core/base/Bytes.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace q7::fuzz {

inline void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// Reads the input front to back; past its end every byte is 0.
class Input final {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint8_t low7() { return byte() & 0x7F; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
    Bytes bytes(std::size_t count) {
        const std::size_t n = std::min(count, size_ - std::min(at_, size_));
        Bytes out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

} // namespace q7::fuzz
