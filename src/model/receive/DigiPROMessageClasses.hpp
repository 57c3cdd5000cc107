#pragma once

#include "core/base/Bytes.hpp"

#include <optional>

// How the DigiPRO fragment repair tells received messages apart.
namespace q7::DigiPROMessageClasses {

// A waveform message is at least 10 bytes, F0 ... F7, beginning with the
// DigiPRO waveform prefix; complete at 7,027 bytes or more, partial below.
inline constexpr std::size_t completeByteCount = 7'027;

bool isWaveform(ByteSpan message) noexcept;
// A waveform message shorter than a complete one: a first piece.
bool isPartialWaveform(ByteSpan message) noexcept;
// The byte at index 9 when it is a position (0...63).
std::optional<int> position(ByteSpan message) noexcept;
// The bytes between the first and the last.
ByteSpan innerBytes(ByteSpan message) noexcept;
// The inner bytes of a message that can continue a cut waveform: framed
// F0 ... F7, no waveform message itself, non-empty and seven-bit.
std::optional<ByteSpan> continuationPayload(ByteSpan message) noexcept;

} // namespace q7::DigiPROMessageClasses
