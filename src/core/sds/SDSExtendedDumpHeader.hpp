#pragma once

#include "core/base/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace q7 {

// The extended SDS dump header (34 bytes):
// F0 7E <device> 05 05 <sample number, high 7 bits then low 7 bits> <significant bits>
// <rate integer, 4 groups> <rate fraction, 4 groups> <length, 5 groups> <loop start, 5>
// <loop end, 5> <loop type> <channel count> F7; groups least significant first.
class SDSExtendedDumpHeader final {
public:
    static constexpr std::size_t encodedByteCount = 34;
    static constexpr std::uint32_t maximumRateField = 0xFFFFFFF;       // 2^28 - 1
    static constexpr std::uint64_t maximumWordCount = 0x7FFFFFFFFULL; // 2^35 - 1

    // Range-checks, in this order: deviceID 127, sampleNumber 16383,
    // significantBits 8-28, sampleRateInteger and sampleRateFraction 2^28 - 1,
    // sampleLength, loopStart, loopEnd 2^35 - 1, loopType 127, channelCount 1-127.
    // Throws SDSError::valueOutOfRange.
    SDSExtendedDumpHeader(std::uint8_t deviceID, std::uint16_t sampleNumber, std::uint8_t significantBits,
                          std::uint32_t sampleRateInteger, std::uint32_t sampleRateFraction,
                          std::uint64_t sampleLength, std::uint64_t loopStart, std::uint64_t loopEnd,
                          std::uint8_t loopType, std::uint8_t channelCount);

    // The same from a rate in hertz: whole hertz and the fraction in units of
    // 2^-28, rounded half away from zero. A rate that is not finite, negative or
    // whose integer part exceeds 2^28 - 1 throws invalidFloatingPointValue("sampleRate")
    // before any other check; 0 Hz is accepted.
    static SDSExtendedDumpHeader fromSampleRate(std::uint8_t deviceID, std::uint16_t sampleNumber,
                                                std::uint8_t significantBits, double sampleRate,
                                                std::uint64_t sampleLength, std::uint64_t loopStart,
                                                std::uint64_t loopEnd, std::uint8_t loopType,
                                                std::uint8_t channelCount);

    std::uint8_t deviceID() const noexcept { return deviceID_; }
    std::uint16_t sampleNumber() const noexcept { return sampleNumber_; }
    std::uint8_t significantBits() const noexcept { return significantBits_; }
    std::uint32_t sampleRateInteger() const noexcept { return sampleRateInteger_; }
    std::uint32_t sampleRateFraction() const noexcept { return sampleRateFraction_; }
    std::uint64_t sampleLength() const noexcept { return sampleLength_; }
    std::uint64_t loopStart() const noexcept { return loopStart_; }
    std::uint64_t loopEnd() const noexcept { return loopEnd_; }
    std::uint8_t loopType() const noexcept { return loopType_; }
    std::uint8_t channelCount() const noexcept { return channelCount_; }

    // sampleRateInteger + sampleRateFraction * 2^-28.
    double sampleRate() const noexcept;

    Bytes encode() const;
    // Checks length, framing, universal identifiers, the two sample-number
    // bytes, the 7-bit groups, then the single-byte fields as the initialiser
    // does. Throws SDSError.
    static SDSExtendedDumpHeader decode(ByteSpan message);

    std::string textualForm() const;
    friend bool operator==(const SDSExtendedDumpHeader&, const SDSExtendedDumpHeader&) = default;

private:
    std::uint8_t deviceID_;
    std::uint16_t sampleNumber_;
    std::uint8_t significantBits_;
    std::uint32_t sampleRateInteger_;
    std::uint32_t sampleRateFraction_;
    std::uint64_t sampleLength_;
    std::uint64_t loopStart_;
    std::uint64_t loopEnd_;
    std::uint8_t loopType_;
    std::uint8_t channelCount_;
};

} // namespace q7
