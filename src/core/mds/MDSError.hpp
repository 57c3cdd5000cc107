#pragma once

#include "core/base/Error.hpp"

#include <cstdint>
#include <string>

namespace q7 {

// Every failure of a Machinedrum machine transfer, from reading a file to the
// Machinedrum's replies during an installation.
class MDSError final : public Error {
public:
    enum class Kind { invalid, rejected, timeout, transport, cancelled };

    // A frame, package or reply that breaks the protocol; message says which rule.
    static MDSError invalid(std::string message);
    // The Machinedrum refused the machine.
    static MDSError rejected(std::uint8_t reason, std::uint16_t detail);
    // The Machinedrum never acknowledged a frame.
    static MDSError timeout(std::uint8_t command, std::uint8_t sequence);
    static MDSError transport(std::string message);
    static MDSError cancelled();

    // The text of a rejection reason code; "reason <n>" for a code without one.
    static std::string reasonText(std::uint8_t reason);

    Kind kind() const noexcept { return kind_; }
    // invalid and transport
    const std::string& message() const noexcept { return message_; }
    // rejected
    std::uint8_t reason() const noexcept { return static_cast<std::uint8_t>(first_); }
    std::uint16_t detail() const noexcept { return second_; }
    // timeout
    std::uint8_t command() const noexcept { return static_cast<std::uint8_t>(first_); }
    std::uint8_t sequence() const noexcept { return static_cast<std::uint8_t>(second_); }

    std::string textualForm() const;
    friend bool operator==(const MDSError& a, const MDSError& b) noexcept {
        return a.kind_ == b.kind_ && a.message_ == b.message_ && a.first_ == b.first_ && a.second_ == b.second_;
    }

private:
    MDSError(Kind kind, std::string message, std::uint8_t first, std::uint16_t second, std::string description);

    Kind kind_;
    std::string message_;
    std::uint8_t first_;
    std::uint16_t second_;
};

} // namespace q7
