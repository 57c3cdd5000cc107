/*
 * Builds, encodes and decodes the six-byte SDS handshake messages, and maps kind bytes to enum
 * values and names. The constructor range-checks the device and packet number. Decode checks
 * length and framing through SDSWire before it reads any field, then builds through that same
 * constructor, so a decoded message has passed the same checks as one built directly.
 */
#include "core/sds/SDSControlMessage.hpp"

#include "core/sds/SDSError.hpp"
#include "core/sds/SDSWire.hpp"
#include "core/base/TextualForm.hpp"

namespace q7 {

std::optional<SDSControlKind> SDSControlKinds::fromRawValue(std::uint8_t rawValue) noexcept {
    // The five kinds are the contiguous run 0x7B-0x7F, so one range test covers them all; 0x7A or
    // 0x80 gives no kind.
    if (rawValue < q7::rawValue(SDSControlKind::endOfFile) || rawValue > q7::rawValue(SDSControlKind::acknowledgement)) {
        return std::nullopt;
    }
    return static_cast<SDSControlKind>(rawValue);
}

std::string textualForm(SDSControlKind kind) {
    switch (kind) {
    case SDSControlKind::endOfFile: return "endOfFile";
    case SDSControlKind::wait: return "wait";
    case SDSControlKind::cancel: return "cancel";
    case SDSControlKind::negativeAcknowledgement: return "negativeAcknowledgement";
    case SDSControlKind::acknowledgement: return "acknowledgement";
    }
    // Reached only for a value outside the enumerators, such as a cast byte; it yields an empty
    // string.
    return {};
}

SDSControlMessage::SDSControlMessage(std::uint8_t deviceID, SDSControlKind kind, std::uint8_t packetNumber)
    : deviceID_(deviceID), kind_(kind), packetNumber_(packetNumber) {
    SDSWire::requireAtMost("deviceID", deviceID, SDSWire::maximumDataByte);
    SDSWire::requireAtMost("packetNumber", packetNumber, SDSWire::maximumDataByte);
}

Bytes SDSControlMessage::encode() const {
    Bytes out = SDSWire::universalPrefix(deviceID_);
    // Decode reads the kind at index 3 and the packet number at index 4, so these pushes must keep
    // this order.
    out.reserve(encodedByteCount);
    out.push_back(rawValue(kind_));
    out.push_back(packetNumber_);
    out.push_back(SDSWire::sysExEnd);
    return out;
}

SDSControlMessage SDSControlMessage::decode(ByteSpan message) {
    SDSWire::requireLength(message, encodedByteCount);
    SDSWire::requireFraming(message);
    const auto kind = SDSControlKinds::fromRawValue(message[3]);
    // A wrong length or framing has already thrown its own error. Here a wrong identifier or kind
    // gives invalidUniversalMessage.
    if (message[1] != SDSWire::universalNonRealTime || !kind) {
        throw SDSError::invalidUniversalMessage();
    }
    // The braced return runs the constructor, so a device or packet byte above 127 throws
    // valueOutOfRange.
    return {message[2], *kind, message[4]};
}

std::string SDSControlMessage::textualForm() const {
    return TextualForm("SDSControlMessage")
        .field("deviceID", deviceID_)
        .rendered("kind", q7::textualForm(kind_))
        .field("packetNumber", packetNumber_)
        .str();
}

} // namespace q7
