#pragma once

#include "core/base/Error.hpp"

#include <cstdint>
#include <string>

namespace q7 {

// Why a SysEx file that begins with an SDS dump is not a valid SDS file.
// messageIndex counts the file's messages from 0; the sentence counts from 1.
class SDSFileTransferError final : public Error {
public:
    enum class Kind { malformed };

    static SDSFileTransferError malformed(std::int64_t messageIndex, std::string reason);

    Kind kind() const noexcept { return kind_; }
    std::int64_t messageIndex() const noexcept { return messageIndex_; }
    const std::string& reason() const noexcept { return reason_; }

    // malformed(messageIndex: 3, reason: "an SDS data packet was expected")
    std::string textualForm() const;

    friend bool operator==(const SDSFileTransferError& a, const SDSFileTransferError& b) noexcept {
        return a.kind_ == b.kind_ && a.messageIndex_ == b.messageIndex_ && a.reason_ == b.reason_;
    }

private:
    SDSFileTransferError(Kind kind, std::int64_t messageIndex, std::string reason);

    Kind kind_;
    std::int64_t messageIndex_;
    std::string reason_;
};

} // namespace q7
