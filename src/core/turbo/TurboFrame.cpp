/*
 * Builds and parses the three fixed-layout Turbo frames: each encoder starts from the shared
 * prefix plus a command byte, and decode checks the envelope, then the prefix, then a length and
 * speed code that depend on the command, throwing a TurboFrameError at the first mismatch.
 */
#include "core/turbo/TurboFrame.hpp"

#include "core/sysex/ElektronSysEx.hpp"

#include <algorithm>

namespace q7::TurboFrame {
namespace {

// Prefix, command byte and F7; a speed frame adds one code byte before the F7.
constexpr std::int64_t queryLength = 8;
constexpr std::int64_t speedFrameLength = 9;

// Leaves the frame open; each caller appends the closing F7 itself.
Bytes frame(std::uint8_t command) {
    Bytes bytes(ElektronSysEx::turboPrefix.begin(), ElektronSysEx::turboPrefix.end());
    bytes.push_back(command);
    return bytes;
}

Bytes speedFrame(std::uint8_t command, TurboSpeed speed) {
    Bytes bytes = frame(command);
    bytes.push_back(rawValue(speed));
    bytes.push_back(0xF7);
    return bytes;
}

} // namespace

Bytes query() {
    Bytes bytes = frame(queryCommand);
    bytes.push_back(0xF7);
    return bytes;
}

Bytes response(TurboSpeed speed) { return speedFrame(responseCommand, speed); }

Bytes limit(TurboSpeed speed) { return speedFrame(limitCommand, speed); }

TurboMessage decode(ByteSpan frame) {
    if (frame.empty() || frame.front() != 0xF0 || frame.back() != 0xF7) {
        throw TurboFrameError::invalidEnvelope();
    }
    const auto& prefix = ElektronSysEx::turboPrefix;
    // Requiring a byte past the six-byte prefix makes the command read at index 6 valid before any
    // length check.
    if (frame.size() < prefix.size() + 1 || !std::equal(prefix.begin(), prefix.end(), frame.begin())) {
        throw TurboFrameError::wrongFamily();
    }
    const auto length = static_cast<std::int64_t>(frame.size());
    const std::uint8_t command = frame[6];
    if (command == queryCommand) {
        if (length != queryLength) {
            throw TurboFrameError::invalidLength(queryLength, length);
        }
        return TurboMessage::query();
    }
    if (command != responseCommand && command != limitCommand) {
        throw TurboFrameError::unsupportedCommand(command);
    }
    if (length != speedFrameLength) {
        throw TurboFrameError::invalidLength(speedFrameLength, length);
    }
    // Example: F0 00 20 3C 04 00 02 05 F7 has length 9, command 2 and code 5, so it decodes as a
    // response at x5; a code of 12 or more throws unknownSpeedCode.
    const auto speed = TurboSpeeds::fromRawValue(frame[7]);
    if (!speed) {
        throw TurboFrameError::unknownSpeedCode(frame[7]);
    }
    return command == responseCommand ? TurboMessage::response(*speed) : TurboMessage::limit(*speed);
}

} // namespace q7::TurboFrame
