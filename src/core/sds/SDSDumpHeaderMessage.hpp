#pragma once

#include "core/base/Bytes.hpp"
#include "core/sds/SDSDumpHeader.hpp"
#include "core/sds/SDSExtendedDumpHeader.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace q7 {

// Either SDS dump header: classic (F0 7E dd 01 …) or extended (F0 7E dd 05 05 …).
class SDSDumpHeaderMessage final {
public:
    using Header = std::variant<SDSDumpHeader, SDSExtendedDumpHeader>;

    static SDSDumpHeaderMessage classic(SDSDumpHeader header) { return SDSDumpHeaderMessage(Header(header)); }
    static SDSDumpHeaderMessage extended(SDSExtendedDumpHeader header) { return SDSDumpHeaderMessage(Header(header)); }

    const Header& header() const noexcept { return header_; }
    bool isClassic() const noexcept { return std::holds_alternative<SDSDumpHeader>(header_); }
    bool isExtended() const noexcept { return std::holds_alternative<SDSExtendedDumpHeader>(header_); }
    // The header held, or null when the other kind is held.
    const SDSDumpHeader* classicHeader() const noexcept { return std::get_if<SDSDumpHeader>(&header_); }
    const SDSExtendedDumpHeader* extendedHeader() const noexcept {
        return std::get_if<SDSExtendedDumpHeader>(&header_);
    }

    std::uint8_t deviceID() const noexcept;
    std::uint16_t sampleNumber() const noexcept;
    std::uint8_t significantBits() const noexcept;
    // The sample words of all channels together: sampleLength for a classic
    // header, channelCount * sampleLength for an extended one.
    std::uint64_t expectedSampleWordCount() const noexcept;

    Bytes encode() const;
    // Chooses the decoder by byte 3 (01 classic; 05 followed by 05 extended);
    // fewer than 4 bytes throw invalidMessageLength(4, count), any other
    // identifier unsupportedMessage. Bytes 0-2 are checked by the chosen decoder.
    static SDSDumpHeaderMessage decode(ByteSpan message);

    std::string textualForm() const;
    friend bool operator==(const SDSDumpHeaderMessage&, const SDSDumpHeaderMessage&) = default;

private:
    explicit SDSDumpHeaderMessage(Header header) : header_(header) {}

    Header header_;
};

} // namespace q7
