#pragma once

#include "core/base/Bytes.hpp"
#include "core/base/FileName.hpp"
#include "core/base/Error.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace q7 {

class SPS1UWFileNameError final : public Error {
public:
    enum class Kind { invalidByteCount, nonSysExByte, invalidDeviceID };

    static SPS1UWFileNameError invalidByteCount(std::int64_t count);
    static SPS1UWFileNameError nonSysExByte(std::uint8_t byte);
    static SPS1UWFileNameError invalidDeviceID(std::uint8_t byte);

    Kind kind() const noexcept { return kind_; }
    std::int64_t count() const noexcept { return value_; }
    std::uint8_t byte() const noexcept { return static_cast<std::uint8_t>(value_); }

    std::string textualForm() const;
    friend bool operator==(const SPS1UWFileNameError& a, const SPS1UWFileNameError& b) noexcept {
        return a.kind_ == b.kind_ && a.value_ == b.value_;
    }

private:
    SPS1UWFileNameError(Kind kind, std::int64_t value, std::string description);

    Kind kind_;
    std::int64_t value_;
};

// The four 7-bit characters that name a Machinedrum sample slot (SPS-1UW)
// and a DigiPRO waveform.
class SPS1UWFileName final {
public:
    static constexpr std::size_t byteCount = 4;

    // Throws invalidByteCount unless there are four bytes, then nonSysExByte
    // for the first byte at or above 0x80.
    explicit SPS1UWFileName(ByteSpan bytes);

    // The name a file name or path gives; never fails. The stem is upper-cased
    // character by character (Å, Ä and Ö become [, \ and ]; anything without a
    // one-character ASCII capital becomes _), then cut to its first three and
    // last character or padded with spaces. separators says what ends a path
    // component of fileName.
    static SPS1UWFileName normalizing(std::string_view fileName,
                                      FileName::Separators separators = FileName::Separators::slashOrBackslash);

    const std::array<std::uint8_t, byteCount>& bytes() const noexcept { return bytes_; }
    // The four bytes as text.
    std::string text() const;

    // The 13-byte name message with deviceID at index 7 and 0 at index 5.
    // Throws SPS1UWFileNameError::invalidDeviceID at or above 0x80.
    Bytes frame(std::uint8_t deviceID) const;

    std::string textualForm() const;
    friend bool operator==(const SPS1UWFileName&, const SPS1UWFileName&) = default;

private:
    explicit SPS1UWFileName(const std::array<std::uint8_t, byteCount>& bytes) : bytes_(bytes) {}

    std::array<std::uint8_t, byteCount> bytes_;
};

} // namespace q7

template <>
struct std::hash<q7::SPS1UWFileName> {
    std::size_t operator()(const q7::SPS1UWFileName& name) const noexcept {
        const auto& b = name.bytes();
        return std::hash<std::uint32_t>{}(static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
                                          static_cast<std::uint32_t>(b[2]) << 8 | b[3]);
    }
};
