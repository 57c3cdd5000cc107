#pragma once

#include "core/sysex/ElektronSysEx.hpp"

#include <optional>

namespace q7::ElektronSysEx {

// The strict classifier: a complete message (F0 ... F7) whose TurboMIDI frame
// or DigiPRO waveform, if it is one, also decodes in full. A DigiPRO-looking
// message that does not decode is an ordinary Monomachine message; a TurboMIDI
// frame that does not decode has no family. Never fails.
std::optional<ElektronSysExFamily> validatedFamily(ByteSpan message) noexcept;

} // namespace q7::ElektronSysEx
