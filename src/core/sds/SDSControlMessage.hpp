#pragma once

#include "core/base/Bytes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace q7 {

// The five SDS handshake messages, by their sub-identifier byte.
enum class SDSControlKind : std::uint8_t {
    endOfFile = 0x7B,
    wait = 0x7C,
    cancel = 0x7D,
    negativeAcknowledgement = 0x7E,
    acknowledgement = 0x7F,
};

namespace SDSControlKinds {
inline constexpr std::array<SDSControlKind, 5> allCases = {
    SDSControlKind::endOfFile, SDSControlKind::wait, SDSControlKind::cancel, SDSControlKind::negativeAcknowledgement,
    SDSControlKind::acknowledgement,
};
// No kind for a byte outside 0x7B-0x7F.
std::optional<SDSControlKind> fromRawValue(std::uint8_t rawValue) noexcept;
} // namespace SDSControlKinds

constexpr std::uint8_t rawValue(SDSControlKind kind) noexcept {
    return static_cast<std::uint8_t>(kind);
}
std::string textualForm(SDSControlKind kind);

// An SDS handshake message (6 bytes): F0 7E <device> <kind> <packet number> F7.
class SDSControlMessage final {
public:
    static constexpr std::size_t encodedByteCount = 6;

    // Range-checks deviceID 127, then packetNumber 127. Throws SDSError::valueOutOfRange.
    SDSControlMessage(std::uint8_t deviceID, SDSControlKind kind, std::uint8_t packetNumber);

    std::uint8_t deviceID() const noexcept { return deviceID_; }
    SDSControlKind kind() const noexcept { return kind_; }
    std::uint8_t packetNumber() const noexcept { return packetNumber_; }

    Bytes encode() const;
    // Checks length, framing, universal identifier and kind byte (7B-7F), then
    // the device byte and the packet number. Throws SDSError; also serves to
    // recognise an incoming control message.
    static SDSControlMessage decode(ByteSpan message);

    std::string textualForm() const;
    friend bool operator==(const SDSControlMessage&, const SDSControlMessage&) = default;

private:
    std::uint8_t deviceID_;
    SDSControlKind kind_;
    std::uint8_t packetNumber_;
};

} // namespace q7
