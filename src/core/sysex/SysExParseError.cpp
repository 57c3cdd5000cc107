/*
 * Builds the parse errors shared by the stream parser and the file codec. Each factory fills the
 * kind and whichever of status and limit that kind uses, leaving the other at zero. The private
 * constructor derives the description from those same three values through sentence, so two errors
 * that compare equal carry the same text.
 */
#include "core/sysex/SysExParseError.hpp"

#include "core/base/TextualForm.hpp"

#include <fmt/format.h>

namespace q7 {
namespace {

// limit serves both oversized and tooManyMessages. status appears only in the unexpectedStatus
// sentence, formatted as hex.
std::string sentence(SysExParseError::Kind kind, std::uint8_t status, std::int64_t limit) {
    using Kind = SysExParseError::Kind;
    switch (kind) {
    case Kind::unexpectedStatus:
        return fmt::format("Unexpected MIDI status {} inside SysEx.", hexByte(status));
    case Kind::oversized:
        return fmt::format("SysEx message exceeded the configured {}-byte limit.", limit);
    case Kind::tooManyMessages:
        return fmt::format("The file contains more than the configured {} SysEx messages.", limit);
    case Kind::unexpectedEnd:
        return "SysEx end byte arrived without a start byte.";
    case Kind::nestedStart:
        return "A new SysEx message started before the previous one ended.";
    case Kind::unterminated:
        return "Input ended before the SysEx message was terminated.";
    case Kind::unpreservableByteStream:
        return "Input contains bytes outside complete SysEx messages and cannot be sent without alteration.";
    }
    // Reached only for a Kind value outside the enumerators, and gives an empty description.
    return {};
}

} // namespace

SysExParseError::SysExParseError(Kind kind, std::uint8_t status, std::int64_t limit)
    : Error(sentence(kind, status, limit)), kind_(kind), status_(status), limit_(limit) {}

// Unused slots are zero so that operator== treats two errors of the same payload-free kind as
// equal.
SysExParseError SysExParseError::unexpectedStatus(std::uint8_t status) { return {Kind::unexpectedStatus, status, 0}; }
SysExParseError SysExParseError::oversized(std::int64_t limit) { return {Kind::oversized, 0, limit}; }
SysExParseError SysExParseError::tooManyMessages(std::int64_t limit) { return {Kind::tooManyMessages, 0, limit}; }
SysExParseError SysExParseError::unexpectedEnd() { return {Kind::unexpectedEnd, 0, 0}; }
SysExParseError SysExParseError::nestedStart() { return {Kind::nestedStart, 0, 0}; }
SysExParseError SysExParseError::unterminated() { return {Kind::unterminated, 0, 0}; }
SysExParseError SysExParseError::unpreservableByteStream() { return {Kind::unpreservableByteStream, 0, 0}; }

// A compact form without the description. Kinds with no payload render as their bare name.
std::string SysExParseError::textualForm() const {
    switch (kind_) {
    case Kind::unexpectedStatus: return TextualForm("unexpectedStatus").value(status_).str();
    case Kind::oversized: return TextualForm("oversized").field("limit", limit_).str();
    case Kind::tooManyMessages: return TextualForm("tooManyMessages").field("limit", limit_).str();
    case Kind::unexpectedEnd: return "unexpectedEnd";
    case Kind::nestedStart: return "nestedStart";
    case Kind::unterminated: return "unterminated";
    case Kind::unpreservableByteStream: return "unpreservableByteStream";
    }
    return {};
}

} // namespace q7
