#pragma once

#include "core/base/Bytes.hpp"
#include "core/sysex/SPS1UWFileName.hpp"

#include <cstdint>

namespace q7 {

// Packs each group of seven bytes into eight 7-bit bytes: first a collector
// byte whose bit 6 - k holds the top bit of byte k, then the seven bytes with
// their top bits cleared. Throws std::invalid_argument unless the length is a
// multiple of 7.
Bytes packDigiPROSevenBit(ByteSpan bytes);

// The reverse of packDigiPROSevenBit; bit 7 of a collector byte is ignored.
// Gives an empty buffer when the length is not a multiple of 8.
Bytes unpackDigiPROSevenBit(ByteSpan packed);

// The checksum of a DigiPRO message: the sum of the name and packed payload
// bytes (indexes 10 to 7021), low 14 bits. The message must hold at least
// those bytes.
std::uint32_t digiPROChecksum(ByteSpan message);

// The complete DigiPRO waveform message for a position 0 to 63, a name and
// 6,132 raw payload bytes. Throws std::invalid_argument when the position or
// the payload size is out of range; callers validate both first.
Bytes frameDigiPROWaveform(int position, const SPS1UWFileName& name, ByteSpan rawPayload);

} // namespace q7
