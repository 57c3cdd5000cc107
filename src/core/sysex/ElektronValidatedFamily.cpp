/*
 * Classifies a complete SysEx message by family, then confirms the two families with a structured
 * payload by decoding that payload in full. A TurboMIDI frame that fails to decode yields no
 * family. A DigiPRO message that fails falls back to the Monomachine product family. Every other
 * family passes through as ElektronSysEx::family reports it.
 */
#include "core/sysex/ElektronValidatedFamily.hpp"

#include "core/digipro/DigiPROWaveform.hpp"
#include "core/turbo/TurboFrame.hpp"

#include <exception>

namespace q7::ElektronSysEx {
namespace {

std::optional<ElektronSysExFamily> decodedTurboFamily(ByteSpan message) {
    try {
        // The command comes from the kind that TurboFrame::decode returns, not from the first
        // classification. A decode exception is swallowed and leads to nullopt.
        switch (TurboFrame::decode(message).kind) {
        case TurboMessage::Kind::query: return ElektronSysExFamily::turbo(ElektronTurboCommand::query());
        case TurboMessage::Kind::response: return ElektronSysExFamily::turbo(ElektronTurboCommand::response());
        case TurboMessage::Kind::limit: return ElektronSysExFamily::turbo(ElektronTurboCommand::limit());
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

ElektronSysExFamily decodedDigiPROFamily(ByteSpan message) {
    try {
        DigiPROWaveform::decode(message);
        return ElektronSysExFamily::digiPROWaveform();
    } catch (const std::exception&) {
        // A message shaped like DigiPRO but not decodable is still kept as a Monomachine message
        // rather than dropped.
        return ElektronSysExFamily::ofProduct(ElektronProduct::monomachine);
    }
}

} // namespace

std::optional<ElektronSysExFamily> validatedFamily(ByteSpan message) noexcept {
    if (message.empty() || message.front() != 0xF0 || message.back() != 0xF7) {
        return std::nullopt;
    }
    const std::optional<ElektronSysExFamily> family = ElektronSysEx::family(message);
    if (!family) {
        return std::nullopt;
    }
    switch (family->kind) {
    case ElektronSysExFamily::Kind::turbo: return decodedTurboFamily(message);
    case ElektronSysExFamily::Kind::digiPROWaveform: return decodedDigiPROFamily(message);
    default: return family;
    }
}

} // namespace q7::ElektronSysEx
