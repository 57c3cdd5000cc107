#pragma once

#include "core/base/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace q7 {

// The SDS sample-name request (8 bytes):
// F0 7E <device> 05 04 <sample number, high 7 bits then low 7 bits> F7.
class SDSSampleNameRequest final {
public:
    static constexpr std::size_t encodedByteCount = 8;

    // Range-checks deviceID 127, then sampleNumber 16383. Throws SDSError::valueOutOfRange.
    SDSSampleNameRequest(std::uint8_t deviceID, std::uint16_t sampleNumber);

    std::uint8_t deviceID() const noexcept { return deviceID_; }
    std::uint16_t sampleNumber() const noexcept { return sampleNumber_; }

    Bytes encode() const;
    // Checks length, framing and universal identifiers; a device byte at or
    // above 0x80 throws valueOutOfRange("deviceID"), and a sample-number byte at
    // or above 0x80 throws valueOutOfRange("sampleNumber", high * 128 + low, 16383).
    static SDSSampleNameRequest decode(ByteSpan message);

    std::string textualForm() const;
    friend bool operator==(const SDSSampleNameRequest&, const SDSSampleNameRequest&) = default;

private:
    std::uint8_t deviceID_;
    std::uint16_t sampleNumber_;
};

} // namespace q7
