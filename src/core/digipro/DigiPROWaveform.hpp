#pragma once

#include "core/base/Bytes.hpp"
#include "core/digipro/DigiPRODecodingError.hpp"
#include "core/sysex/SPS1UWFileName.hpp"

#include <string>

namespace q7 {

// One Monomachine DigiPRO waveform as its 7,027-byte SysEx message carries it:
// F0 00 20 3C 03 00 5D 01 01, position, four name bytes, 7,008 bytes of
// payload packed seven bits per byte, a 14-bit checksum, the length field
// 36 69 and F7.
class DigiPROWaveform final {
public:
    // Checks the message strictly; the first failing check decides. Throws
    // DigiPRODecodingError. Never changes its input.
    static DigiPROWaveform decode(ByteSpan message);

    // The slot, 0 to 63.
    int position() const noexcept { return position_; }
    const SPS1UWFileName& name() const noexcept { return name_; }
    // The 6,132 unpacked payload bytes.
    const Bytes& rawPayload() const noexcept { return rawPayload_; }

    std::string textualForm() const;
    friend bool operator==(const DigiPROWaveform&, const DigiPROWaveform&) = default;

private:
    DigiPROWaveform(int position, SPS1UWFileName name, Bytes rawPayload);

    int position_;
    SPS1UWFileName name_;
    Bytes rawPayload_;
};

} // namespace q7
