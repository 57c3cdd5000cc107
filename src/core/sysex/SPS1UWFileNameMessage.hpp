/*
 * Declares the sample-name message and its error type. The error stores a kind and two int64 slots
 * whose meaning depends on the kind, and several accessors read the same slot under different
 * names. Equality compares the kind and both slots, not the description text.
 */
#pragma once

#include "core/base/Bytes.hpp"
#include "core/base/Error.hpp"
#include "core/sysex/SPS1UWFileName.hpp"

#include <cstdint>
#include <string>

namespace q7 {

class SPS1UWFileNameMessageError final : public Error {
public:
    enum class Kind { invalidMessageLength, invalidDeviceID, invalidSampleNumber, invalidDataByte, invalidEnvelope };

    static SPS1UWFileNameMessageError invalidMessageLength(std::int64_t expected, std::int64_t actual);
    static SPS1UWFileNameMessageError invalidDeviceID(std::uint8_t byte);
    static SPS1UWFileNameMessageError invalidSampleNumber(std::uint8_t byte);
    static SPS1UWFileNameMessageError invalidDataByte(std::int64_t index, std::uint8_t value);
    static SPS1UWFileNameMessageError invalidEnvelope();

    // expected and index both read first_, and actual reads second_. byte truncates first_ and
    // value truncates second_, so use only the accessors that match kind().
    Kind kind() const noexcept { return kind_; }
    std::int64_t expected() const noexcept { return first_; }
    std::int64_t actual() const noexcept { return second_; }
    std::int64_t index() const noexcept { return first_; }
    std::uint8_t byte() const noexcept { return static_cast<std::uint8_t>(first_); }
    std::uint8_t value() const noexcept { return static_cast<std::uint8_t>(second_); }

    std::string textualForm() const;
    friend bool operator==(const SPS1UWFileNameMessageError& a, const SPS1UWFileNameMessageError& b) noexcept {
        return a.kind_ == b.kind_ && a.first_ == b.first_ && a.second_ == b.second_;
    }

private:
    SPS1UWFileNameMessageError(Kind kind, std::int64_t first, std::int64_t second, std::string description);

    Kind kind_;
    std::int64_t first_;
    std::int64_t second_;
};

// The 13-byte Machinedrum message that names sample slot sampleNumber:
// F0 00 20 3C 02 <device> 73 <sample> <four name bytes> F7.
class SPS1UWFileNameMessage final {
public:
    // 1 start byte, 3 manufacturer bytes, 0x02, device ID, 0x73, sample number, 4 name bytes and
    // F7 add up to 13.
    static constexpr std::size_t encodedByteCount = 13;

    // Throws invalidDeviceID, then invalidSampleNumber, for values at or above 0x80.
    SPS1UWFileNameMessage(std::uint8_t deviceID, std::uint8_t sampleNumber, SPS1UWFileName fileName);

    std::uint8_t deviceID() const noexcept { return deviceID_; }
    std::uint8_t sampleNumber() const noexcept { return sampleNumber_; }
    const SPS1UWFileName& fileName() const noexcept { return fileName_; }

    // Needs no checks, because the constructor already limited the fields to 7 bits.
    Bytes encode() const;
    // Checks length, envelope, then 7-bit data, in that order.
    static SPS1UWFileNameMessage decode(ByteSpan message);

    std::string textualForm() const;
    // Compares device ID, sample number and the four name bytes.
    friend bool operator==(const SPS1UWFileNameMessage&, const SPS1UWFileNameMessage&) = default;

private:
    std::uint8_t deviceID_;
    std::uint8_t sampleNumber_;
    SPS1UWFileName fileName_;
};

} // namespace q7
