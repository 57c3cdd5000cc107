#pragma once

#include "core/base/Bytes.hpp"
#include "core/sysex/SysExParseError.hpp"
#include "core/sysex/SysExStreamParser.hpp"

#include <cstdint>
#include <vector>

namespace q7 {

// Strict whole-buffer SysEx parser and writer for .syx files and any buffer
// that must hold nothing but complete messages. Separator bytes (tab, line
// feed, vertical tab, form feed, carriage return, space) may stand between
// messages; anything else that could not be sent unchanged fails.
namespace SysExFileCodec {

inline constexpr std::int64_t defaultMaximumMessages = 100'000;

struct ParseResult {
    std::vector<Bytes> messages; // file order, each F0 ... F7
    std::int64_t containerSeparatorByteCount = 0;

    // Bytes of all messages; separators are not counted.
    std::int64_t wireByteCount() const noexcept;

    friend bool operator==(const ParseResult&, const ParseResult&) = default;
};

// Throws SysExParseError at the first problem.
ParseResult parse(ByteSpan bytes,
                  std::int64_t maximumMessageBytes = SysExStreamParser::defaultMaximumMessageBytes,
                  std::int64_t maximumMessages = defaultMaximumMessages);

std::vector<Bytes> messages(ByteSpan bytes,
                            std::int64_t maximumMessageBytes = SysExStreamParser::defaultMaximumMessageBytes,
                            std::int64_t maximumMessages = defaultMaximumMessages);

// The messages concatenated without separators. Throws SysExParseError for
// any entry that parse would not read back as that same single message, and
// for more messages than parse reads at its default limits.
Bytes serialize(const std::vector<Bytes>& messages);

bool isSeparatorByte(std::uint8_t byte) noexcept;

} // namespace SysExFileCodec
} // namespace q7
