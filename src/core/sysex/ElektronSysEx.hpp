#pragma once

#include "core/base/Bytes.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace q7 {

// The Elektron instruments, by the product byte at index 4 of their messages.
// Product byte 4 is the TM-1 interface, recognised only as a TurboMIDI frame.
enum class ElektronProduct : std::uint8_t {
    sidstation = 1,
    machinedrum = 2,
    monomachine = 3,
    octatrack = 5,
    analogFour = 6,
    analogRytm = 7,
};

namespace ElektronProducts {
inline constexpr std::array<ElektronProduct, 6> allCases = {
    ElektronProduct::sidstation, ElektronProduct::machinedrum, ElektronProduct::monomachine,
    ElektronProduct::octatrack,  ElektronProduct::analogFour,  ElektronProduct::analogRytm,
};
// No product for 0, 4 and every value above 7.
std::optional<ElektronProduct> fromRawValue(std::uint8_t rawValue) noexcept;
} // namespace ElektronProducts

constexpr std::uint8_t rawValue(ElektronProduct product) noexcept {
    return static_cast<std::uint8_t>(product);
}
std::string_view displayName(ElektronProduct product) noexcept;
std::string textualForm(ElektronProduct product);

// The command byte of a TM-1 TurboMIDI frame.
struct ElektronTurboCommand {
    enum class Kind { query, response, limit, unknown };

    Kind kind = Kind::unknown;
    std::uint8_t unknownByte = 0; // the byte of an unknown command, else 0

    static ElektronTurboCommand query() { return {Kind::query, 0}; }
    static ElektronTurboCommand response() { return {Kind::response, 0}; }
    static ElektronTurboCommand limit() { return {Kind::limit, 0}; }
    static ElektronTurboCommand unknown(std::uint8_t byte) { return {Kind::unknown, byte}; }
    // Never fails: 1 query, 2 response, 3 limit, anything else unknown.
    static ElektronTurboCommand fromRawValue(std::uint8_t byte) noexcept;

    std::string textualForm() const;
    friend bool operator==(const ElektronTurboCommand&, const ElektronTurboCommand&) = default;
};

// What kind of Elektron message a SysEx message is.
struct ElektronSysExFamily {
    enum class Kind { product, turbo, sps1UWFileName, digiPROWaveform };

    Kind kind = Kind::product;
    std::optional<ElektronProduct> product; // for Kind::product
    ElektronTurboCommand turboCommand;      // for Kind::turbo

    static ElektronSysExFamily ofProduct(std::optional<ElektronProduct> product) { return {Kind::product, product, {}}; }
    static ElektronSysExFamily turbo(ElektronTurboCommand command) { return {Kind::turbo, std::nullopt, command}; }
    static ElektronSysExFamily sps1UWFileName() { return {Kind::sps1UWFileName, std::nullopt, {}}; }
    static ElektronSysExFamily digiPROWaveform() { return {Kind::digiPROWaveform, std::nullopt, {}}; }

    std::string textualForm() const;
    friend bool operator==(const ElektronSysExFamily&, const ElektronSysExFamily&) = default;
};

// The Elektron SysEx header: F0, manufacturer 00 20 3C, product, device,
// message identifier, body, F7.
namespace ElektronSysEx {

inline constexpr std::array<std::uint8_t, 3> manufacturerID = {0x00, 0x20, 0x3C};
inline constexpr std::array<std::uint8_t, 7> sps1UWFileNamePrefix = {0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x73};
inline constexpr std::array<std::uint8_t, 9> digiPROWaveformPrefix = {0xF0, 0x00, 0x20, 0x3C, 0x03,
                                                                      0x00, 0x5D, 0x01, 0x01};
inline constexpr std::array<std::uint8_t, 6> turboPrefix = {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00};

// Classifies a message from its first seven bytes; looks at nothing after
// byte 6 and does not require the closing 0xF7. Never fails.
std::optional<ElektronSysExFamily> family(ByteSpan message) noexcept;

} // namespace ElektronSysEx
} // namespace q7
