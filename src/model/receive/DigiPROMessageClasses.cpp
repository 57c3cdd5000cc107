/*
 * Sorts received messages for the fragment repair: waveform messages, partial ones shorter than a
 * complete waveform, their position byte, and framed seven-bit messages whose inner bytes may
 * continue a cut waveform.
 */
#include "model/receive/DigiPROMessageClasses.hpp"

#include "core/sysex/ElektronSysEx.hpp"

#include <algorithm>

namespace q7::DigiPROMessageClasses {

bool isWaveform(ByteSpan message) noexcept {
    const auto& prefix = ElektronSysEx::digiPROWaveformPrefix;
    return message.size() >= 10 && message.front() == 0xF0 && message.back() == 0xF7 &&
           std::equal(prefix.begin(), prefix.end(), message.begin());
}

bool isPartialWaveform(ByteSpan message) noexcept {
    return isWaveform(message) && message.size() < completeByteCount;
}

std::optional<int> position(ByteSpan message) noexcept {
    if (message.size() > 9 && message[9] < 64) {
        return message[9];
    }
    return std::nullopt;
}

// Messages shorter than two bytes give an empty span rather than a subspan out of range.
ByteSpan innerBytes(ByteSpan message) noexcept {
    return message.size() < 2 ? ByteSpan() : message.subspan(1, message.size() - 2);
}

std::optional<ByteSpan> continuationPayload(ByteSpan message) noexcept {
    // Three bytes at least keep the inner bytes non-empty; a waveform message is a first piece,
    // never a continuation.
    if (message.size() < 3 || message.front() != 0xF0 || message.back() != 0xF7 || isWaveform(message)) {
        return std::nullopt;
    }
    const ByteSpan inner = innerBytes(message);
    // Any byte of 0x80 or above rejects the message: F0 05 7E F7 gives 05 7E, while F0 05 F7 F7
    // gives nothing.
    if (std::any_of(inner.begin(), inner.end(), [](std::uint8_t b) { return b >= 0x80; })) {
        return std::nullopt;
    }
    return inner;
}

} // namespace q7::DigiPROMessageClasses
