/*
 * Declares the single error type for every way a SysEx message can fail to decode as a DigiPRO
 * waveform. Each case carries a Kind plus two integers whose meaning depends on the kind, and the
 * accessors only give names to those two slots. Instances come only from the static factories,
 * because the constructor is private.
 */
#pragma once

#include "core/base/Error.hpp"

#include <cstdint>
#include <string>

namespace q7 {

// Why a SysEx message is not a DigiPRO waveform message.
class DigiPRODecodingError final : public Error {
public:
    enum class Kind {
        invalidLength,
        invalidEnvelope,
        invalidPosition,
        invalidNameByte,
        invalidPayloadByte,
        invalidChecksumByte,
        invalidEncodedLength,
        checksumMismatch,
        nonCanonicalPayloadPacking,
    };

    static DigiPRODecodingError invalidLength(std::int64_t expected, std::int64_t actual);
    static DigiPRODecodingError invalidEnvelope();
    static DigiPRODecodingError invalidPosition(std::int64_t position);
    static DigiPRODecodingError invalidNameByte(std::int64_t index, std::uint8_t value);
    static DigiPRODecodingError invalidPayloadByte(std::int64_t index, std::uint8_t value);
    static DigiPRODecodingError invalidChecksumByte(std::int64_t index, std::uint8_t value);
    static DigiPRODecodingError invalidEncodedLength(std::int64_t expected, std::int64_t actual);
    static DigiPRODecodingError checksumMismatch(std::int64_t expected, std::int64_t actual);
    static DigiPRODecodingError nonCanonicalPayloadPacking();

    // expected, position and index all read first_. An accessor called for a kind it does not
    // belong to therefore returns that kind's first number rather than failing.
    Kind kind() const noexcept { return kind_; }
    // expected and actual of invalidLength, invalidEncodedLength and checksumMismatch.
    std::int64_t expected() const noexcept { return first_; }
    std::int64_t actual() const noexcept { return second_; }
    // The position of invalidPosition.
    std::int64_t position() const noexcept { return first_; }
    // index and value of the byte cases; the index counts within its field.
    std::int64_t index() const noexcept { return first_; }
    // Narrowing back loses nothing for the byte cases, whose factories take a uint8_t.
    std::uint8_t value() const noexcept { return static_cast<std::uint8_t>(second_); }

    std::string textualForm() const;
    // The description is left out, so two errors with the same kind and numbers are equal whatever
    // their sentences say.
    friend bool operator==(const DigiPRODecodingError& a, const DigiPRODecodingError& b) noexcept {
        return a.kind_ == b.kind_ && a.first_ == b.first_ && a.second_ == b.second_;
    }

private:
    DigiPRODecodingError(Kind kind, std::int64_t first, std::int64_t second, std::string description);

    // Slots a kind does not use hold 0.
    Kind kind_;
    std::int64_t first_;
    std::int64_t second_;
};

} // namespace q7
