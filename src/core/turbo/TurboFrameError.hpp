/*
 * Carries one of five reasons a buffer failed to decode as a Turbo frame, together with the
 * expected and actual length or the offending byte; the frame decoder throws it. Instances come
 * only from the static factories, because the constructor is private.
 */
#pragma once

#include "core/base/Error.hpp"

#include <cstdint>
#include <string>

namespace q7 {

// Why a byte buffer is not a valid TurboMIDI frame.
class TurboFrameError final : public Error {
public:
    enum class Kind { invalidLength, unsupportedCommand, unknownSpeedCode, invalidEnvelope, wrongFamily };

    static TurboFrameError invalidLength(std::int64_t expected, std::int64_t actual);
    static TurboFrameError unsupportedCommand(std::uint8_t command);
    static TurboFrameError unknownSpeedCode(std::uint8_t code);
    static TurboFrameError invalidEnvelope();
    static TurboFrameError wrongFamily();

    Kind kind() const noexcept { return kind_; }
    // invalidLength
    std::int64_t expected() const noexcept { return expected_; }
    std::int64_t actual() const noexcept { return actual_; }
    // The command byte of unsupportedCommand, the speed byte of unknownSpeedCode.
    std::uint8_t byte() const noexcept { return byte_; }

    std::string textualForm() const;
    // Comparing all four fields works because the factories set unused fields to zero, so two
    // errors of one kind can differ only in the fields that kind uses.
    friend bool operator==(const TurboFrameError& a, const TurboFrameError& b) noexcept {
        return a.kind_ == b.kind_ && a.expected_ == b.expected_ && a.actual_ == b.actual_ && a.byte_ == b.byte_;
    }

private:
    TurboFrameError(Kind kind, std::int64_t expected, std::int64_t actual, std::uint8_t byte);

    Kind kind_;
    std::int64_t expected_;
    std::int64_t actual_;
    std::uint8_t byte_;
};

} // namespace q7
