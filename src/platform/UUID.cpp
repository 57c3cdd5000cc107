/*
 * Makes random version 4 identifiers, writes them as uppercase hex text with dashes, and hashes
 * them for unordered containers.
 */
#include "platform/UUID.hpp"

#include <fmt/format.h>

#include <random>

namespace q7 {

UUID UUID::random() {
    std::random_device source;
    UUID id;
    for (std::size_t i = 0; i < id.bytes.size(); i += 4) {
        // Each 32-bit draw fills four bytes, lowest byte first.
        const std::uint32_t word = source();
        for (std::size_t j = 0; j < 4; ++j) {
            id.bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
        }
    }
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40); // version 4
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return id;
}

std::string UUID::text() const {
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, giving groups of 4, 2, 2, 2 and the remaining
        // bytes.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += fmt::format("{:02X}", bytes[i]);
    }
    return text;
}

} // namespace q7

std::size_t std::hash<q7::UUID>::operator()(const q7::UUID& id) const noexcept {
    // The bytes are random already: fold them into one word.
    std::size_t value = 0;
    for (const std::uint8_t byte : id.bytes) {
        // Multiplying by 131 before each add makes byte order matter; overflow wraps, which is
        // well defined for unsigned values.
        value = value * 131 + byte;
    }
    return value;
}
