#pragma once

#include "core/base/Error.hpp"

#include <cstdint>
#include <string>

namespace q7 {

// Why a byte stream could not be split into complete SysEx messages.
class SysExParseError final : public Error {
public:
    enum class Kind {
        unexpectedStatus,        // a status byte inside a message
        oversized,               // a message outgrew the size limit
        tooManyMessages,         // more messages than the count limit (file codec only)
        unexpectedEnd,           // 0xF7 outside a message
        nestedStart,             // 0xF0 inside a message
        unterminated,            // input ended inside a message, or held no message
        unpreservableByteStream, // a byte that cannot stay where it stands (file codec only)
    };

    static SysExParseError unexpectedStatus(std::uint8_t status);
    static SysExParseError oversized(std::int64_t limit);
    static SysExParseError tooManyMessages(std::int64_t limit);
    static SysExParseError unexpectedEnd();
    static SysExParseError nestedStart();
    static SysExParseError unterminated();
    static SysExParseError unpreservableByteStream();

    Kind kind() const noexcept { return kind_; }
    // The status byte of unexpectedStatus.
    std::uint8_t status() const noexcept { return status_; }
    // The limit of oversized and tooManyMessages.
    std::int64_t limit() const noexcept { return limit_; }

    std::string textualForm() const;

    friend bool operator==(const SysExParseError& a, const SysExParseError& b) noexcept {
        return a.kind_ == b.kind_ && a.status_ == b.status_ && a.limit_ == b.limit_;
    }

private:
    SysExParseError(Kind kind, std::uint8_t status, std::int64_t limit);

    Kind kind_;
    std::uint8_t status_;
    std::int64_t limit_;
};

} // namespace q7
