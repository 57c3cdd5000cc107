// Whatever decodes frames back to the same bytes from its position, name and
// payload. Each input is tried as it stands and again with its checksum and
// length field made right, so that mutations of the payload reach the
// unpacking too.
#include "core/digipro/DigiPROPacking.hpp"
#include "core/digipro/DigiPROWaveform.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

void decodeAndReframe(q7::ByteSpan message) {
    using namespace q7;
    std::optional<DigiPROWaveform> waveform;
    try {
        waveform = DigiPROWaveform::decode(message);
    } catch (const DigiPRODecodingError&) {
        return;
    }
    const Bytes framed = frameDigiPROWaveform(waveform->position(), waveform->name(), waveform->rawPayload());
    if (!std::equal(framed.begin(), framed.end(), message.begin(), message.end())) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const q7::ByteSpan input(data, size);
    decodeAndReframe(input);
    if (size == 7027) {
        q7::Bytes repaired(input.begin(), input.end());
        const std::uint32_t checksum = q7::digiPROChecksum(repaired);
        repaired[7022] = static_cast<std::uint8_t>(checksum >> 7);
        repaired[7023] = static_cast<std::uint8_t>(checksum & 0x7F);
        repaired[7024] = 0x36;
        repaired[7025] = 0x69;
        decodeAndReframe(repaired);
    }
    return 0;
}
