/*
 * Holds one 127-byte SDS data packet: a device ID, a packet number and exactly 120 payload bytes,
 * each below 0x80. make packs samples through SDSCodec::packetPayload. encode frames the payload
 * with a checksum computed on demand from the stored fields. decode validates the framing,
 * rebuilds the packet through the constructor, then compares the carried checksum. decodedSamples
 * hands the stored payload back to SDSCodec::unpackSamples.
 */
#include "core/sds/SDSDataPacket.hpp"

#include "core/sds/SDSCodec.hpp"
#include "core/sds/SDSError.hpp"
#include "core/sds/SDSWire.hpp"
#include "core/base/TextualForm.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <utility>

namespace q7 {
namespace {

constexpr std::uint8_t dataPacketSubID = 0x02;
constexpr std::size_t payloadOffset = 5;
// 5 + 120 = 125: F0 7E device 02 number, then the payload; the checksum sits just before the
// closing F7 at index 126.
constexpr std::size_t checksumIndex = payloadOffset + SDSCodec::packetDataByteCount;

} // namespace

SDSDataPacket::SDSDataPacket(std::uint8_t deviceID, std::uint8_t packetNumber, Bytes payload)
    : deviceID_(deviceID), packetNumber_(packetNumber), payload_(std::move(payload)) {
    SDSWire::requireAtMost("deviceID", deviceID_, SDSWire::maximumDataByte);
    SDSWire::requireAtMost("packetNumber", packetNumber_, SDSWire::maximumDataByte);
    SDSWire::requireLength(payload_, SDSCodec::packetDataByteCount);
    // The offending byte is reported with its index within the payload, not within the whole
    // message.
    const auto high = std::find_if(payload_.begin(), payload_.end(), [](std::uint8_t b) { return b >= 0x80; });
    if (high != payload_.end()) {
        throw SDSError::invalidDataByte(high - payload_.begin(), *high);
    }
}

SDSDataPacket SDSDataPacket::make(std::uint8_t deviceID, std::uint8_t packetNumber,
                                  std::span<const std::int32_t> samples, std::uint8_t significantBits) {
    return {deviceID, packetNumber, SDSCodec::packetPayload(samples, significantBits)};
}

std::uint8_t SDSDataPacket::checksum() const noexcept {
    return SDSCodec::checksum(deviceID_, packetNumber_, payload_);
}

Bytes SDSDataPacket::encode() const {
    Bytes out = SDSWire::universalPrefix(deviceID_);
    out.reserve(encodedByteCount);
    out.push_back(dataPacketSubID);
    out.push_back(packetNumber_);
    out.insert(out.end(), payload_.begin(), payload_.end());
    // Recomputed from the current fields, so the transmitted checksum matches the payload held.
    out.push_back(checksum());
    out.push_back(SDSWire::sysExEnd);
    return out;
}

SDSDataPacket SDSDataPacket::decode(ByteSpan message) {
    SDSWire::requireLength(message, encodedByteCount);
    SDSWire::requireFraming(message);
    if (message[1] != SDSWire::universalNonRealTime || message[3] != dataPacketSubID) {
        throw SDSError::invalidUniversalMessage();
    }
    // subspan(5, 120) stays in bounds because requireLength has already confirmed 127 bytes.
    const auto payload = message.subspan(payloadOffset, SDSCodec::packetDataByteCount);
    SDSDataPacket packet(message[2], message[4], Bytes(payload.begin(), payload.end()));
    // The checksum is compared only after construction, so a bad device, packet number or data
    // byte is reported before any checksumMismatch.
    const std::uint8_t computed = packet.checksum();
    if (message[checksumIndex] != computed) {
        throw SDSError::checksumMismatch(computed, message[checksumIndex]);
    }
    return packet;
}

std::vector<std::int32_t> SDSDataPacket::decodedSamples(std::uint8_t significantBits,
                                                        std::optional<std::int64_t> validSampleCount) const {
    // With 16 significant bits each word takes 3 bytes, so the 120 payload bytes hold 40 words.
    return SDSCodec::unpackSamples(payload_, significantBits, validSampleCount);
}

std::string SDSDataPacket::textualForm() const {
    std::string payload;
    for (const std::uint8_t b : payload_) {
        // Each byte becomes two uppercase hex digits, so a full payload renders as 240 characters.
        payload += fmt::format("{:02X}", b);
    }
    return TextualForm("SDSDataPacket")
        .field("deviceID", deviceID_)
        .field("packetNumber", packetNumber_)
        .rendered("payload", payload)
        .str();
}

} // namespace q7
