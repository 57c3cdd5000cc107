#pragma once

#include "core/base/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace q7 {

// An SDS data packet (127 bytes):
// F0 7E <device> 02 <packet number> <120 payload bytes> <checksum> F7.
class SDSDataPacket final {
public:
    static constexpr std::size_t encodedByteCount = 127;

    // Checks, in this order: deviceID 127, packetNumber 127 (valueOutOfRange),
    // a payload of exactly 120 bytes (invalidMessageLength(120, count)), then
    // the first payload byte at or above 0x80 (invalidDataByte with its index
    // in the payload). Throws SDSError.
    SDSDataPacket(std::uint8_t deviceID, std::uint8_t packetNumber, Bytes payload);
    // A packet whose payload packs up to samplesPerPacket words, padded with zero words.
    static SDSDataPacket make(std::uint8_t deviceID, std::uint8_t packetNumber, std::span<const std::int32_t> samples,
                              std::uint8_t significantBits);

    std::uint8_t deviceID() const noexcept { return deviceID_; }
    std::uint8_t packetNumber() const noexcept { return packetNumber_; }
    const Bytes& payload() const noexcept { return payload_; }
    std::uint8_t checksum() const noexcept;

    Bytes encode() const;
    // Checks length, framing, universal identifiers, the initialiser's checks,
    // then the checksum (checksumMismatch with the computed value as expected).
    static SDSDataPacket decode(ByteSpan message);

    // The first validSampleCount words of the payload (every word when absent);
    // the padding of the words after them is not examined.
    std::vector<std::int32_t> decodedSamples(std::uint8_t significantBits,
                                             std::optional<std::int64_t> validSampleCount = std::nullopt) const;

    std::string textualForm() const;
    friend bool operator==(const SDSDataPacket&, const SDSDataPacket&) = default;

private:
    std::uint8_t deviceID_;
    std::uint8_t packetNumber_;
    Bytes payload_;
};

} // namespace q7
