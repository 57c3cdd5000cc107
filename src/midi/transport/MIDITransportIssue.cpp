/*
 * Turns a receive issue into text in two ways. Describe builds the sentence shown to the user, and
 * Render builds a TextualForm record. Each has one overload per alternative of the variant, and
 * std::visit calls the overload that matches the alternative currently held.
 */
#include "midi/transport/MIDITransportIssue.hpp"

#include "core/base/TextualForm.hpp"

#include <fmt/format.h>

namespace q7 {
namespace {

// If an alternative is added to MIDITransportIssue::value without an overload here, std::visit
// fails to compile, so both renderings stay in step with the variant.
struct Describe {
    std::string operator()(const MIDITransportIssue::ReceiveTruncated& issue) const {
        return fmt::format(
            "Incoming MIDI data arrived faster than Q7Desk could safely store it. The incomplete SysEx message was "
            "discarded. Try the transfer again; if this repeats, start Diagnostic Capture in Settings (occurrence {}).",
            issue.totalCount);
    }
    // The plural suffix is dropped only when discardedByteCount is exactly 1, so 0 reads "0 bytes"
    // and 1 reads "1 byte".
    std::string operator()(const MIDITransportIssue::MalformedReceive& issue) const {
        return fmt::format(
            "Q7Desk received an incomplete or invalid SysEx message and discarded {} byte{}. Try the transfer again; "
            "if this repeats, start Diagnostic Capture in Settings. Technical reason: {} (occurrence {}).",
            issue.discardedByteCount, issue.discardedByteCount == 1 ? "" : "s", issue.reason, issue.totalCount);
    }
};

struct Render {
    std::string operator()(const MIDITransportIssue::ReceiveTruncated& issue) const {
        return TextualForm("receiveTruncated").field("totalCount", issue.totalCount).str();
    }
    std::string operator()(const MIDITransportIssue::MalformedReceive& issue) const {
        // An absent source endpoint is written as the text nil instead of being left out, so every
        // malformedReceive record carries the same four fields in the same order.
        return TextualForm("malformedReceive")
            .rendered("sourceEndpointID",
                      issue.sourceEndpointID ? std::to_string(*issue.sourceEndpointID) : std::string("nil"))
            .field("reason", issue.reason)
            .field("discardedByteCount", issue.discardedByteCount)
            .field("totalCount", issue.totalCount)
            .str();
    }
};

} // namespace

std::string MIDITransportIssue::description() const {
    return std::visit(Describe{}, value);
}

std::string MIDITransportIssue::textualForm() const {
    return std::visit(Render{}, value);
}

} // namespace q7
