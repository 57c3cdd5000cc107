/*
 * Builds every frame error through one private constructor: the factories fill only the fields
 * their kind uses and zero the rest, the constructor passes a readable sentence to the Error base,
 * and textualForm renders the same data in the compact case-name form.
 */
#include "core/turbo/TurboFrameError.hpp"

#include "core/base/TextualForm.hpp"

#include <fmt/format.h>

namespace q7 {
namespace {

// Uses only the fields that matter for the kind; unsupportedCommand shows its byte through
// hexByte, while unknownSpeedCode shows the code as a plain number.
std::string sentence(TurboFrameError::Kind kind, std::int64_t expected, std::int64_t actual, std::uint8_t byte) {
    using Kind = TurboFrameError::Kind;
    switch (kind) {
    case Kind::invalidLength: return fmt::format("The Turbo frame has {} bytes; expected {}.", actual, expected);
    case Kind::unsupportedCommand: return fmt::format("Turbo command {} is unsupported.", hexByte(byte));
    case Kind::unknownSpeedCode:
        return fmt::format("Turbo speed code {} is outside the recovered 0...11 range.", byte);
    case Kind::invalidEnvelope: return "The Turbo message is not a complete SysEx frame.";
    case Kind::wrongFamily: return "The SysEx frame is not an Elektron Turbo message.";
    }
    // Reached only for a value outside the enumerators.
    return {};
}

} // namespace

TurboFrameError::TurboFrameError(Kind kind, std::int64_t expected, std::int64_t actual, std::uint8_t byte)
    : Error(sentence(kind, expected, actual, byte)), kind_(kind), expected_(expected), actual_(actual), byte_(byte) {}

// Example: an 8-byte response frame gives invalidLength(9, 8), read as "The Turbo frame has 8
// bytes; expected 9."
TurboFrameError TurboFrameError::invalidLength(std::int64_t expected, std::int64_t actual) {
    return {Kind::invalidLength, expected, actual, 0};
}
TurboFrameError TurboFrameError::unsupportedCommand(std::uint8_t command) {
    return {Kind::unsupportedCommand, 0, 0, command};
}
TurboFrameError TurboFrameError::unknownSpeedCode(std::uint8_t code) { return {Kind::unknownSpeedCode, 0, 0, code}; }
TurboFrameError TurboFrameError::invalidEnvelope() { return {Kind::invalidEnvelope, 0, 0, 0}; }
TurboFrameError TurboFrameError::wrongFamily() { return {Kind::wrongFamily, 0, 0, 0}; }

// Lists only the fields the kind uses, so the zeroed ones never appear.
std::string TurboFrameError::textualForm() const {
    switch (kind_) {
    case Kind::invalidLength: return TextualForm("invalidLength").field("expected", expected_).field("actual", actual_).str();
    case Kind::unsupportedCommand: return TextualForm("unsupportedCommand").value(byte_).str();
    case Kind::unknownSpeedCode: return TextualForm("unknownSpeedCode").value(byte_).str();
    case Kind::invalidEnvelope: return "invalidEnvelope";
    case Kind::wrongFamily: return "wrongFamily";
    }
    return {};
}

} // namespace q7
