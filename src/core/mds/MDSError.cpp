/*
 * Builds the errors of a Machinedrum machine transfer. Each error holds a kind, an optional
 * message, two small integers whose meaning depends on the kind, and a description for the user.
 * rejected turns its reason code into words through reasonText and the reasonTexts table.
 * textualForm gives a structured form for each kind.
 */
#include "core/mds/MDSError.hpp"

#include "core/base/TextualForm.hpp"

#include <array>
#include <fmt/format.h>
#include <string_view>

namespace q7 {
namespace {

// Indexed by reason code; code 8 has no text of its own.
constexpr std::array<std::string_view, 19> reasonTexts = {
    "",
    "malformed message",
    "unsupported version",
    "unsupported command",
    "invalid slot",
    "too large",
    "corrupt data",
    "incompatible machine",
    "",
    "receiver not ready",
    "slot in use",
    "busy",
    "storage failure",
    "DSP activation failure",
    "transaction conflict",
    "internal fault",
    "DSP program memory full",
    "library full",
    "cycle budget",
};

} // namespace

// second is 16 bits to hold a rejection's detail; timeout stores its 8-bit sequence there too.
MDSError::MDSError(Kind kind, std::string message, std::uint8_t first, std::uint16_t second, std::string description)
    : Error(std::move(description)), kind_(kind), message_(std::move(message)), first_(first), second_(second) {}

MDSError MDSError::invalid(std::string message) {
    // description is built before message is moved into the result, because the move leaves
    // message unspecified.
    std::string description = "Invalid MDS machine transfer: " + message;
    return {Kind::invalid, std::move(message), 0, 0, std::move(description)};
}

MDSError MDSError::rejected(std::uint8_t reason, std::uint16_t detail) {
    // Reason and detail go into first_ and second_, and message_ stays empty. The description goes
    // through reasonText, so code 8 reads as reason 8.
    return {Kind::rejected, {}, reason, detail,
            fmt::format("Machinedrum rejected the machine: {} (detail {}).", reasonText(reason), detail)};
}

MDSError MDSError::timeout(std::uint8_t command, std::uint8_t sequence) {
    // command and sequence go into first_ and second_, and are read back by command() and
    // sequence().
    return {Kind::timeout, {}, command, sequence,
            fmt::format("Machinedrum did not acknowledge MDS command {}, packet {} within the retry/wait limit. "
                        "Storage was not confirmed. Check MACHINE MGR before retrying the remaining machines.",
                        command, sequence)};
}

MDSError MDSError::transport(std::string message) {
    std::string description = "Machine MIDI transfer failed: " + message;
    return {Kind::transport, std::move(message), 0, 0, std::move(description)};
}

MDSError MDSError::cancelled() {
    return {Kind::cancelled, {}, 0, 0, "Machine transfer cancelled; installation was not confirmed."};
}

std::string MDSError::reasonText(std::uint8_t reason) {
    // Code 0, code 8 and any code from 19 up have no text, so they give reason <n>.
    if (reason < reasonTexts.size() && !reasonTexts[reason].empty()) {
        return std::string(reasonTexts[reason]);
    }
    return fmt::format("reason {}", reason);
}

std::string MDSError::textualForm() const {
    switch (kind_) {
    case Kind::invalid: return TextualForm("invalid").value(message_).str();
    case Kind::rejected: return TextualForm("rejected").field("reason", reason()).field("detail", detail()).str();
    case Kind::timeout: return TextualForm("timeout").field("command", command()).field("sequence", sequence()).str();
    case Kind::transport: return TextualForm("transport").value(message_).str();
    case Kind::cancelled: return "cancelled";
    }
    // Reached only for a kind_ other than the five named ones.
    return {};
}

} // namespace q7
