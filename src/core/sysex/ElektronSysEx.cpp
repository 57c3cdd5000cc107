/*
 * Maps the manufacturer's product bytes to names and classifies incoming SysEx messages. family()
 * first checks the start byte, the manufacturer ID and a 7-bit device byte. It then tests the
 * special message prefixes before falling back to the product byte, because the waveform and
 * file-name messages share product bytes 3 and 2 with ordinary instrument messages.
 */
#include "core/sysex/ElektronSysEx.hpp"

#include "core/base/TextualForm.hpp"

#include <algorithm>

namespace q7 {

std::optional<ElektronProduct> ElektronProducts::fromRawValue(std::uint8_t rawValue) noexcept {
    // A linear scan of allCases, so an enumerator left out of that array can never be returned
    // here.
    for (const ElektronProduct product : allCases) {
        if (q7::rawValue(product) == rawValue) {
            return product;
        }
    }
    return std::nullopt;
}

std::string_view displayName(ElektronProduct product) noexcept {
    switch (product) {
    case ElektronProduct::sidstation: return "SIDstation";
    case ElektronProduct::machinedrum: return "Machinedrum";
    case ElektronProduct::monomachine: return "Monomachine";
    case ElektronProduct::octatrack: return "Octatrack";
    case ElektronProduct::analogFour: return "Analog Four";
    case ElektronProduct::analogRytm: return "Analog Rytm";
    }
    return {};
}

std::string textualForm(ElektronProduct product) {
    switch (product) {
    case ElektronProduct::sidstation: return "sidstation";
    case ElektronProduct::machinedrum: return "machinedrum";
    case ElektronProduct::monomachine: return "monomachine";
    case ElektronProduct::octatrack: return "octatrack";
    case ElektronProduct::analogFour: return "analogFour";
    case ElektronProduct::analogRytm: return "analogRytm";
    }
    return {};
}

ElektronTurboCommand ElektronTurboCommand::fromRawValue(std::uint8_t byte) noexcept {
    switch (byte) {
    case 1: return query();
    case 2: return response();
    case 3: return limit();
    default: return unknown(byte);
    }
}

std::string ElektronTurboCommand::textualForm() const {
    switch (kind) {
    case Kind::query: return "query";
    case Kind::response: return "response";
    case Kind::limit: return "limit";
    case Kind::unknown: return TextualForm("unknown").value(unknownByte).str();
    }
    return {};
}

std::string ElektronSysExFamily::textualForm() const {
    switch (kind) {
    case Kind::product:
        // A product family that has no product renders as nil.
        return TextualForm("product").rendered({}, product ? q7::textualForm(*product) : "nil").str();
    case Kind::turbo: return TextualForm("turbo").value(turboCommand).str();
    case Kind::sps1UWFileName: return "sps1UWFileName";
    case Kind::digiPROWaveform: return "digiPROWaveform";
    }
    return {};
}

namespace ElektronSysEx {
namespace {

template <std::size_t N>
bool beginsWith(ByteSpan message, const std::array<std::uint8_t, N>& prefix) {
    return message.size() >= N && std::equal(prefix.begin(), prefix.end(), message.begin());
}

} // namespace

std::optional<ElektronSysExFamily> family(ByteSpan message) noexcept {
    const std::size_t n = message.size();
    // Six bytes cover F0, the three-byte manufacturer ID, the product byte at index 4 and the
    // device byte at index 5.
    if (n < 6) {
        return std::nullopt;
    }
    if (message[0] != 0xF0 || !std::equal(manufacturerID.begin(), manufacturerID.end(), message.begin() + 1)) {
        return std::nullopt;
    }
    if (message[5] >= 0x80) {
        return std::nullopt;
    }
    // The waveform prefix needs nine bytes, and beginsWith checks that length. For example, F0 00
    // 20 3C 03 00 5D 01 01 is a waveform, while F0 00 20 3C 03 00 10 falls through to product byte
    // 3.
    if (beginsWith(message, digiPROWaveformPrefix)) {
        return ElektronSysExFamily::digiPROWaveform();
    }
    // Only product byte 2 and identifier 0x73 are tested here; the device byte has already been
    // required to be below 0x80.
    if (n > 6 && message[4] == 0x02 && message[6] == 0x73) {
        return ElektronSysExFamily::sps1UWFileName();
    }
    // Product byte 4 has no listed product, so a six-byte message with the turbo prefix fails this
    // test and then gets nullopt below.
    if (n > 6 && beginsWith(message, turboPrefix)) {
        return ElektronSysExFamily::turbo(ElektronTurboCommand::fromRawValue(message[6]));
    }
    if (const auto product = ElektronProducts::fromRawValue(message[4])) {
        return ElektronSysExFamily::ofProduct(product);
    }
    return std::nullopt;
}

} // namespace ElektronSysEx
} // namespace q7
