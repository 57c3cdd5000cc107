#pragma once

#include "core/base/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace q7 {

// The classic SDS dump header (21 bytes):
// F0 7E <device> 01 <sample number, 2 groups low first> <significant bits>
// <period, 3 groups> <length, 3 groups> <loop start, 3> <loop end, 3> <loop type> F7.
class SDSDumpHeader final {
public:
    static constexpr std::size_t encodedByteCount = 21;
    static constexpr std::uint32_t maximumThreeGroupValue = 0x1FFFFF;

    // Range-checks, in this order: deviceID 127, sampleNumber 16383,
    // significantBits 8-28, period, length, loop start, loop end (0x1FFFFF each),
    // loopType 127. Throws SDSError::valueOutOfRange.
    SDSDumpHeader(std::uint8_t deviceID, std::uint16_t sampleNumber, std::uint8_t significantBits,
                  std::uint32_t samplePeriodNanoseconds, std::uint32_t sampleLength, std::uint32_t loopStart,
                  std::uint32_t loopEnd, std::uint8_t loopType);

    // The same from a rate in hertz: the period is 10^9 / rate rounded half away
    // from zero. A rate that is not finite, not positive or gives a period above
    // 0x1FFFFF ns throws invalidFloatingPointValue("sampleRate") before any other check.
    static SDSDumpHeader fromSampleRate(std::uint8_t deviceID, std::uint16_t sampleNumber,
                                        std::uint8_t significantBits, double sampleRate, std::uint32_t sampleLength,
                                        std::uint32_t loopStart, std::uint32_t loopEnd, std::uint8_t loopType);

    std::uint8_t deviceID() const noexcept { return deviceID_; }
    std::uint16_t sampleNumber() const noexcept { return sampleNumber_; }
    std::uint8_t significantBits() const noexcept { return significantBits_; }
    std::uint32_t samplePeriodNanoseconds() const noexcept { return samplePeriodNanoseconds_; }
    std::uint32_t sampleLength() const noexcept { return sampleLength_; }
    std::uint32_t loopStart() const noexcept { return loopStart_; }
    std::uint32_t loopEnd() const noexcept { return loopEnd_; }
    std::uint8_t loopType() const noexcept { return loopType_; }

    // 10^9 / period, or 0 for a period of 0.
    double approximateSampleRate() const noexcept;
    // The whole-hertz rate a received classic dump is stored with: the period's
    // reciprocal rounded in integers, with 44,099 and 48,001 (what the common
    // rates' rounded periods give back) snapped to 44,100 and 48,000. None for period 0.
    std::optional<std::uint32_t> legacyReceiveSampleRate() const noexcept;

    Bytes encode() const;
    // Checks length, framing, universal identifiers, 7-bit groups, then the
    // single-byte fields as the initialiser does. Throws SDSError.
    static SDSDumpHeader decode(ByteSpan message);

    std::string textualForm() const;
    friend bool operator==(const SDSDumpHeader&, const SDSDumpHeader&) = default;

private:
    std::uint8_t deviceID_;
    std::uint16_t sampleNumber_;
    std::uint8_t significantBits_;
    std::uint32_t samplePeriodNanoseconds_;
    std::uint32_t sampleLength_;
    std::uint32_t loopStart_;
    std::uint32_t loopEnd_;
    std::uint8_t loopType_;
};

} // namespace q7
