/*
 * Converts the extended SDS dump header between its fields and its 34-byte message. Values enter
 * either as raw fields or through fromSampleRate, which splits a rate in hertz into whole hertz
 * and a 28-bit fraction before the constructor range-checks every field. decode reads the fixed
 * offsets back and hands them to the same constructor, so every instance, however it is built, has
 * passed those checks. encode writes each field at the offset decode reads it from.
 */
#include "core/sds/SDSExtendedDumpHeader.hpp"

#include "core/sds/SDSError.hpp"
#include "core/sds/SDSWire.hpp"
#include "core/base/TextualForm.hpp"

#include <cmath>

namespace q7 {
namespace {

// The bytes at offsets 3 and 4 that mark this message; decode refuses any other pair with
// invalidUniversalMessage.
constexpr std::uint8_t extendedSubID = 0x05;
constexpr std::uint8_t headerSubID2 = 0x05;
constexpr double fractionScale = 268'435'456.0; // 2^28

// The two 28-bit rate fields as they go on the wire: whole hertz, and the fraction in units of
// 2^-28.
struct RateFields {
    std::uint32_t integer;
    std::uint32_t fraction;
};

// The first test lets rates up to exactly 2^28 through; the integer test further down refuses any
// whose whole part, after a possible carry, exceeds 2^28 - 1.
RateFields rateFields(double sampleRate) {
    // The negated comparison also refuses NaN.
    if (!std::isfinite(sampleRate) || sampleRate < 0 || !(sampleRate <= fractionScale)) {
        throw SDSError::invalidFloatingPointValue("sampleRate");
    }
    double integer = std::floor(sampleRate);
    // Example: 44100.5 Hz gives integer 44100 and fraction round(0.5 * 2^28) = 134217728, which
    // sampleRate() turns back into exactly 44100.5.
    double fraction = std::round((sampleRate - integer) * fractionScale);
    // Rounding can reach 2^28, which does not fit the 28-bit field, so it is carried into the
    // whole part: 1 - 2^-30 Hz gives round(2^28 - 0.25) = 2^28, hence integer 1 and fraction 0.
    if (fraction >= fractionScale) {
        fraction = 0;
        integer += 1;
    }
    // Catches a whole part of exactly 2^28, reached either from the input 268435456.0 or from the
    // carry above, before the cast to 32 bits.
    if (integer > SDSExtendedDumpHeader::maximumRateField) {
        throw SDSError::invalidFloatingPointValue("sampleRate");
    }
    return {static_cast<std::uint32_t>(integer), static_cast<std::uint32_t>(fraction)};
}

} // namespace

// Fields are stored first and then checked; any failing check throws, so no object with an
// out-of-range field is ever returned.
SDSExtendedDumpHeader::SDSExtendedDumpHeader(std::uint8_t deviceID, std::uint16_t sampleNumber,
                                             std::uint8_t significantBits, std::uint32_t sampleRateInteger,
                                             std::uint32_t sampleRateFraction, std::uint64_t sampleLength,
                                             std::uint64_t loopStart, std::uint64_t loopEnd, std::uint8_t loopType,
                                             std::uint8_t channelCount)
    : deviceID_(deviceID), sampleNumber_(sampleNumber), significantBits_(significantBits),
      sampleRateInteger_(sampleRateInteger), sampleRateFraction_(sampleRateFraction), sampleLength_(sampleLength),
      loopStart_(loopStart), loopEnd_(loopEnd), loopType_(loopType), channelCount_(channelCount) {
    SDSWire::requireAtMost("deviceID", deviceID, SDSWire::maximumDataByte);
    SDSWire::requireAtMost("sampleNumber", sampleNumber, SDSWire::maximumSampleNumber);
    SDSWire::requireSignificantBits(significantBits);
    SDSWire::requireAtMost("sampleRateInteger", sampleRateInteger, maximumRateField);
    SDSWire::requireAtMost("sampleRateFraction", sampleRateFraction, maximumRateField);
    SDSWire::requireAtMost("sampleLength", sampleLength, maximumWordCount);
    SDSWire::requireAtMost("loopStart", loopStart, maximumWordCount);
    SDSWire::requireAtMost("loopEnd", loopEnd, maximumWordCount);
    SDSWire::requireAtMost("loopType", loopType, SDSWire::maximumDataByte);
    // channelCount is the only field with a lower bound; a count of zero throws valueOutOfRange
    // reporting the maximum 127, the same as an overlarge count.
    if (channelCount == 0 || channelCount > SDSWire::maximumDataByte) {
        throw SDSError::valueOutOfRange("channelCount", channelCount, SDSWire::maximumDataByte);
    }
}

SDSExtendedDumpHeader SDSExtendedDumpHeader::fromSampleRate(std::uint8_t deviceID, std::uint16_t sampleNumber,
                                                            std::uint8_t significantBits, double sampleRate,
                                                            std::uint64_t sampleLength, std::uint64_t loopStart,
                                                            std::uint64_t loopEnd, std::uint8_t loopType,
                                                            std::uint8_t channelCount) {
    // The rate is converted before the constructor runs, which is why a bad rate is reported ahead
    // of any range error in the other fields.
    const RateFields rate = rateFields(sampleRate);
    return {deviceID,     sampleNumber, significantBits, rate.integer, rate.fraction,
            sampleLength, loopStart,    loopEnd,         loopType,     channelCount};
}

double SDSExtendedDumpHeader::sampleRate() const noexcept {
    return static_cast<double>(sampleRateInteger_) + static_cast<double>(sampleRateFraction_) / fractionScale;
}

Bytes SDSExtendedDumpHeader::encode() const {
    // The 31 bytes appended below bring the total to 34, so the prefix supplies offsets 0 to 2 (F0
    // 7E and the device byte, as decode expects); reserving the full size up front avoids
    // regrowth.
    Bytes out = SDSWire::universalPrefix(deviceID_);
    out.reserve(encodedByteCount);
    out.push_back(extendedSubID);
    out.push_back(headerSubID2);
    // Offsets 5 and 6; the significant bits follow at 7 and the 7-bit groups at 8, 12, 16, 21 and
    // 26, the offsets decode reads.
    SDSWire::appendSampleNumberHighFirst(out, sampleNumber_);
    out.push_back(significantBits_);
    SDSWire::appendLSB7(out, sampleRateInteger_, 4);
    SDSWire::appendLSB7(out, sampleRateFraction_, 4);
    SDSWire::appendLSB7(out, sampleLength_, 5);
    SDSWire::appendLSB7(out, loopStart_, 5);
    SDSWire::appendLSB7(out, loopEnd_, 5);
    out.push_back(loopType_);
    out.push_back(channelCount_);
    // The closing F7 lands at offset 33, the last of the 34 bytes.
    out.push_back(SDSWire::sysExEnd);
    return out;
}

SDSExtendedDumpHeader SDSExtendedDumpHeader::decode(ByteSpan message) {
    // Length is checked first, so every fixed offset read below, up to 32, is in range.
    SDSWire::requireLength(message, encodedByteCount);
    SDSWire::requireFraming(message);
    if (message[1] != SDSWire::universalNonRealTime || message[3] != extendedSubID || message[4] != headerSubID2) {
        throw SDSError::invalidUniversalMessage();
    }
    // Both bytes must be 7-bit for the shift-and-or to rebuild the number: high 0x01 and low 0x02
    // give 130, and the largest pair gives 16383.
    SDSWire::requireAtMost("sampleNumberHigh", message[5], SDSWire::maximumDataByte);
    SDSWire::requireAtMost("sampleNumberLow", message[6], SDSWire::maximumDataByte);
    const auto sampleNumber = static_cast<std::uint16_t>(message[5] << 7 | message[6]);
    // Four groups of 7 bits give at most 28 bits, so the value fits uint32_t.
    const auto rateInteger = static_cast<std::uint32_t>(SDSWire::decodeLSB7(message, 8, 4));
    const auto rateFraction = static_cast<std::uint32_t>(SDSWire::decodeLSB7(message, 12, 4));
    const std::uint64_t length = SDSWire::decodeLSB7(message, 16, 5);
    const std::uint64_t loopStart = SDSWire::decodeLSB7(message, 21, 5);
    const std::uint64_t loopEnd = SDSWire::decodeLSB7(message, 26, 5);
    // Offset 2 is the device, 7 the significant bits, 31 the loop type and 32 the channel count;
    // the constructor range-checks these just as it does for any other caller.
    return {message[2], sampleNumber, message[7], rateInteger, rateFraction,
            length,     loopStart,    loopEnd,    message[31], message[32]};
}

// One labelled field per stored value, in constructor order, so two headers that differ in any
// field print differently.
std::string SDSExtendedDumpHeader::textualForm() const {
    return TextualForm("SDSExtendedDumpHeader")
        .field("deviceID", deviceID_)
        .field("sampleNumber", sampleNumber_)
        .field("significantBits", significantBits_)
        .field("sampleRateInteger", sampleRateInteger_)
        .field("sampleRateFraction", sampleRateFraction_)
        .field("sampleLength", sampleLength_)
        .field("loopStart", loopStart_)
        .field("loopEnd", loopEnd_)
        .field("loopType", loopType_)
        .field("channelCount", channelCount_)
        .str();
}

} // namespace q7
