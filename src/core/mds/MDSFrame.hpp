#pragma once

#include "core/base/Bytes.hpp"
#include "core/mds/MDSError.hpp"

#include <cstddef>
#include <cstdint>

namespace q7 {

// The command byte of an MDS frame.
namespace MDSCommand {
inline constexpr std::uint8_t machineHeader = 0x01;
inline constexpr std::uint8_t dataPacket = 0x02;
inline constexpr std::uint8_t endOfDump = 0x7B;
inline constexpr std::uint8_t wait = 0x7C;
inline constexpr std::uint8_t cancel = 0x7D;
inline constexpr std::uint8_t reject = 0x7E; // also a repair request
inline constexpr std::uint8_t acknowledgement = 0x7F;
} // namespace MDSCommand

// One Machinedrum machine-transfer (MDS) frame:
//   F0 00 20 3C 02 <device> 74 01 <command> <transaction: 2> <slot> <sequence> 00
//   <packed body> <checksum: 2> <length: 2> F7
// Two-byte numbers travel high 7 bits first. The checksum is the 14-bit sum of
// the bytes from the transaction to the end of the packed body; the length is
// the frame's byte count minus 10. The body is packed 7 bits per wire byte in
// groups of up to seven bytes, each led by a byte holding their top bits.
class MDSFrame final {
public:
    static constexpr std::size_t minimumByteCount = 19;
    static constexpr std::size_t maximumByteCount = 499;
    static constexpr std::size_t maximumBodyByteCount = 420;
    static constexpr std::uint16_t transactionLimit = 16'384; // transactions are 14 bits

    // At least 7 bytes, F0 00 20 3C 02 at the start and 0x74 at index 6; the
    // device byte is not looked at. Never fails.
    static bool recognizes(ByteSpan message) noexcept;

    // Decodes one whole message and checks every rule of the layout; bytes()
    // keeps the input. Throws MDSError::invalid.
    explicit MDSFrame(ByteSpan message);

    // Builds a frame. Throws MDSError::invalid("transport field outside its
    // range") for a transaction of 16,384 or more, a command, slot, sequence or
    // device of 128 or more, or a body longer than 420 bytes.
    static MDSFrame encode(std::uint8_t command, std::uint16_t transaction, std::uint8_t slot, std::uint8_t sequence,
                           ByteSpan body, std::uint8_t device);

    const Bytes& bytes() const noexcept { return bytes_; }
    std::uint8_t device() const noexcept { return device_; }
    std::uint8_t command() const noexcept { return command_; }
    std::uint16_t transaction() const noexcept { return transaction_; }
    // 0...15 stand for the user slots U01...U16.
    std::uint8_t slot() const noexcept { return slot_; }
    std::uint8_t sequence() const noexcept { return sequence_; }
    // Unpacked, at most 420 bytes.
    const Bytes& body() const noexcept { return body_; }

    std::string textualForm() const;
    friend bool operator==(const MDSFrame&, const MDSFrame&) = default;

private:
    Bytes bytes_;
    std::uint8_t device_ = 0;
    std::uint8_t command_ = 0;
    std::uint16_t transaction_ = 0;
    std::uint8_t slot_ = 0;
    std::uint8_t sequence_ = 0;
    Bytes body_;
};

} // namespace q7
