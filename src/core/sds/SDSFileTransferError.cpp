/*
 * Builds the error raised when a SysEx file that starts with an SDS dump cannot be read as one. It
 * keeps the kind, the zero-based message index and the reason, which are used for comparison and
 * for its textual form.
 */
#include "core/sds/SDSFileTransferError.hpp"

#include "core/base/TextualForm.hpp"

#include <fmt/format.h>
#include <utility>

namespace q7 {

// The sentence numbers messages from 1, so messageIndex 3 reads "at message 4".
SDSFileTransferError::SDSFileTransferError(Kind kind, std::int64_t messageIndex, std::string reason)
    : Error(fmt::format("The SDS SysEx file is malformed at message {}: {}", messageIndex + 1, reason)), kind_(kind),
      messageIndex_(messageIndex), reason_(std::move(reason)) {}

SDSFileTransferError SDSFileTransferError::malformed(std::int64_t messageIndex, std::string reason) {
    return {Kind::malformed, messageIndex, std::move(reason)};
}

std::string SDSFileTransferError::textualForm() const {
    // The label is fixed because malformed is the only Kind.
    return TextualForm("malformed").field("messageIndex", messageIndex_).field("reason", reason_).str();
}

} // namespace q7
