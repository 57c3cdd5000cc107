/*
 * Encodes bytes as standard-alphabet Base64 with padding, and decodes only text in exactly that
 * form. Encoding packs each three bytes into a 24-bit group and writes four 6-bit characters. A
 * final one or two bytes are padded with two or one '='. Decoding looks characters up in a table
 * built at compile time from the alphabet. It rejects a length that is not a multiple of four, any
 * character outside the alphabet, and nonzero leftover bits.
 */
#include "core/base/Base64.hpp"

#include <array>
#include <cstdint>

namespace q7::Base64 {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Marks table entries for characters outside the alphabet. Real sextets run from 0 to 63, so they
// never equal this mark.
constexpr std::uint8_t notInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> makeSextets() {
    std::array<std::uint8_t, 256> sextets{};
    sextets.fill(notInAlphabet);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        // Example: 'A' maps to 0 and '/' maps to 63, and the other 192 byte values keep the mark.
        sextets[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return sextets;
}

constexpr std::array<std::uint8_t, 256> sextets = makeSextets();

// Takes the six bits starting at shift. Shifts of 18, 12, 6 and 0 give a group's four characters,
// most significant first.
char character(std::uint32_t group, int shift) { return alphabet[(group >> shift) & 0x3F]; }

} // namespace

std::string encoded(ByteSpan bytes) {
    std::string text;
    // Four characters per started group of three bytes. Example: 4 bytes reserve (4 + 2) / 3 * 4 =
    // 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        text += {character(group, 18), character(group, 12), character(group, 6), character(group, 0)};
    }
    // Example: 4 bytes leave 1, which gives two characters and "==".
    const std::size_t left = bytes.size() - i;
    if (left == 1) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        text += {character(group, 18), character(group, 12), '=', '='};
    } else if (left == 2) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8;
        text += {character(group, 18), character(group, 12), character(group, 6), '='};
    }
    return text;
}

std::optional<Bytes> decoded(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    Bytes bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding only at the very end: "x===" is never written, "xx==" and "xxx=" are.
        const std::size_t padding = last && text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4 - padding; ++j) {
            const std::uint8_t sextet = sextets[static_cast<unsigned char>(text[i + j])];
            if (sextet == notInAlphabet) {
                return std::nullopt;
            }
            // Character j fills bits 18 - 6j and up, so the first character takes the top six of
            // the 24 bits.
            group |= std::uint32_t{sextet} << (18 - 6 * j);
        }
        const std::size_t byteCount = 3 - padding;
        // The bits past the last whole byte must be zero, or two texts would decode alike.
        if ((group & (0xFFFFFFu >> (8 * byteCount))) != 0) {
            return std::nullopt;
        }
        for (std::size_t j = 0; j < byteCount; ++j) {
            // Byte j comes from bits 16 - 8j, high byte first, matching the order encoding packed
            // them.
            bytes.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * j)));
        }
    }
    return bytes;
}

} // namespace q7::Base64
