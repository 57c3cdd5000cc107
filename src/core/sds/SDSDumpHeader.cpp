/*
 * Builds, validates and serialises the 21-byte classic SDS dump header. The constructor and decode
 * share the same range checks, so every held field fits its wire width. fromSampleRate converts a
 * rate in hertz to the nanosecond period before constructing. Two accessors convert the period
 * back: one as a double, one as the whole-hertz rate used for received dumps. encode and decode
 * use the same field order and group counts.
 */
#include "core/sds/SDSDumpHeader.hpp"

#include "core/sds/SDSError.hpp"
#include "core/sds/SDSWire.hpp"
#include "core/base/TextualForm.hpp"

#include <cmath>

namespace q7 {
namespace {

constexpr std::uint8_t headerSubID = 0x01;

std::uint32_t periodFromRate(double sampleRate) {
    // NaN, infinities, zero and negative rates are rejected before dividing; a rate of 0 would
    // otherwise give an infinite period.
    if (!std::isfinite(sampleRate) || sampleRate <= 0) {
        throw SDSError::invalidFloatingPointValue("sampleRate");
    }
    // Compared as a double first: a tiny rate gives a period far beyond any integer.
    const double period = std::round(1e9 / sampleRate);
    // Example: 44,100 Hz gives round(22,675.74) = 22,676 ns and passes; 0.4 Hz gives 2,500,000,000
    // ns, above 2,097,151, and throws. A rate above 2 GHz rounds to a period of 0, which passes.
    if (!(period <= SDSDumpHeader::maximumThreeGroupValue)) {
        throw SDSError::invalidFloatingPointValue("sampleRate");
    }
    return static_cast<std::uint32_t>(period);
}

} // namespace

SDSDumpHeader::SDSDumpHeader(std::uint8_t deviceID, std::uint16_t sampleNumber, std::uint8_t significantBits,
                             std::uint32_t samplePeriodNanoseconds, std::uint32_t sampleLength,
                             std::uint32_t loopStart, std::uint32_t loopEnd, std::uint8_t loopType)
    : deviceID_(deviceID), sampleNumber_(sampleNumber), significantBits_(significantBits),
      samplePeriodNanoseconds_(samplePeriodNanoseconds), sampleLength_(sampleLength), loopStart_(loopStart),
      loopEnd_(loopEnd), loopType_(loopType) {
    // The checks run in field order, so the first out-of-range field is the one reported.
    SDSWire::requireAtMost("deviceID", deviceID, SDSWire::maximumDataByte);
    SDSWire::requireAtMost("sampleNumber", sampleNumber, SDSWire::maximumSampleNumber);
    SDSWire::requireSignificantBits(significantBits);
    SDSWire::requireAtMost("samplePeriodNanoseconds", samplePeriodNanoseconds, maximumThreeGroupValue);
    SDSWire::requireAtMost("sampleLength", sampleLength, maximumThreeGroupValue);
    SDSWire::requireAtMost("loopStart", loopStart, maximumThreeGroupValue);
    SDSWire::requireAtMost("loopEnd", loopEnd, maximumThreeGroupValue);
    SDSWire::requireAtMost("loopType", loopType, SDSWire::maximumDataByte);
}

SDSDumpHeader SDSDumpHeader::fromSampleRate(std::uint8_t deviceID, std::uint16_t sampleNumber,
                                            std::uint8_t significantBits, double sampleRate,
                                            std::uint32_t sampleLength, std::uint32_t loopStart,
                                            std::uint32_t loopEnd, std::uint8_t loopType) {
    const std::uint32_t period = periodFromRate(sampleRate);
    return {deviceID, sampleNumber, significantBits, period, sampleLength, loopStart, loopEnd, loopType};
}

double SDSDumpHeader::approximateSampleRate() const noexcept {
    // A period of 0 returns 0 instead of dividing by zero.
    return samplePeriodNanoseconds_ == 0 ? 0.0 : 1e9 / static_cast<double>(samplePeriodNanoseconds_);
}

std::optional<std::uint32_t> SDSDumpHeader::legacyReceiveSampleRate() const noexcept {
    if (samplePeriodNanoseconds_ == 0) {
        return std::nullopt;
    }
    const std::uint32_t period = samplePeriodNanoseconds_;
    // Adding half the period before the integer division rounds to nearest. The sum stays below
    // 2^32 because the period is at most 0x1FFFFF. Example: period 22,676 gives 1,000,011,338 /
    // 22,676 = 44,099; period 20,833 gives 1,000,010,416 / 20,833 = 48,001.
    const std::uint32_t rate = (period / 2 + 1'000'000'000u) / period;
    if (rate == 44'099) {
        return 44'100;
    }
    if (rate == 48'001) {
        return 48'000;
    }
    return rate;
}

Bytes SDSDumpHeader::encode() const {
    Bytes out = SDSWire::universalPrefix(deviceID_);
    out.reserve(encodedByteCount);
    out.push_back(headerSubID);
    // Multi-byte fields go out low 7-bit group first. The sample number takes two groups and each
    // 21-bit field takes three. That places them at offsets 4, 7, 10, 13 and 16, where decode
    // reads them.
    SDSWire::appendLSB7(out, sampleNumber_, 2);
    out.push_back(significantBits_);
    SDSWire::appendLSB7(out, samplePeriodNanoseconds_, 3);
    SDSWire::appendLSB7(out, sampleLength_, 3);
    SDSWire::appendLSB7(out, loopStart_, 3);
    SDSWire::appendLSB7(out, loopEnd_, 3);
    out.push_back(loopType_);
    out.push_back(SDSWire::sysExEnd);
    return out;
}

SDSDumpHeader SDSDumpHeader::decode(ByteSpan message) {
    SDSWire::requireLength(message, encodedByteCount);
    SDSWire::requireFraming(message);
    if (message[1] != SDSWire::universalNonRealTime || message[3] != headerSubID) {
        throw SDSError::invalidUniversalMessage();
    }
    // Two 7-bit groups hold at most 14 bits and three at most 21, so these narrowing casts keep
    // every bit.
    const auto sampleNumber = static_cast<std::uint16_t>(SDSWire::decodeLSB7(message, 4, 2));
    const auto period = static_cast<std::uint32_t>(SDSWire::decodeLSB7(message, 7, 3));
    const auto length = static_cast<std::uint32_t>(SDSWire::decodeLSB7(message, 10, 3));
    const auto loopStart = static_cast<std::uint32_t>(SDSWire::decodeLSB7(message, 13, 3));
    const auto loopEnd = static_cast<std::uint32_t>(SDSWire::decodeLSB7(message, 16, 3));
    // The single-byte fields (device, significant bits, loop type) are taken raw here; the
    // constructor range-checks them and rechecks the decoded group values.
    return {message[2], sampleNumber, message[6], period, length, loopStart, loopEnd, message[19]};
}

std::string SDSDumpHeader::textualForm() const {
    return TextualForm("SDSDumpHeader")
        .field("deviceID", deviceID_)
        .field("sampleNumber", sampleNumber_)
        .field("significantBits", significantBits_)
        .field("samplePeriodNanoseconds", samplePeriodNanoseconds_)
        .field("sampleLength", sampleLength_)
        .field("loopStart", loopStart_)
        .field("loopEnd", loopEnd_)
        .field("loopType", loopType_)
        .str();
}

} // namespace q7
