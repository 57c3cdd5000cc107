/*
 * Builds and parses Machinedrum MDS SysEx frames. A frame is a 14-byte header, then a body packed
 * seven bits per byte, a 14-bit checksum, a 14-bit length and F7. The header holds prefix, device,
 * message ID, version, command, 14-bit transaction, slot, sequence and flags. encode checks the
 * fields, assembles the bytes and passes them to the parsing constructor, so an encoded frame goes
 * through the same checks as a received one. The constructor checks the header, checksum and
 * length before it unpacks the body.
 */
#include "core/mds/MDSFrame.hpp"

#include "core/base/TextualForm.hpp"

#include <algorithm>
#include <array>

namespace q7 {
namespace {

constexpr std::array<std::uint8_t, 5> machinedrumPrefix = {0xF0, 0x00, 0x20, 0x3C, 0x02};
constexpr std::uint8_t mdsMessageID = 0x74;
constexpr std::uint8_t version = 0x01;
constexpr std::uint8_t flags = 0x00;
constexpr std::size_t headerByteCount = 14;  // F0 ... flags
constexpr std::size_t trailerByteCount = 5;  // checksum, length, F7
constexpr std::size_t checksumStart = 9;     // the transaction's first byte
constexpr std::size_t lengthExcluded = 10;   // the length field counts the frame minus 10 bytes
constexpr std::uint32_t fourteenBits = 16'384;
constexpr std::size_t groupSize = 7;

// High 7 bits first, then low 7; 300 becomes 2 and 44.
void appendFourteenBits(Bytes& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>((value >> 7) & 0x7F));
    bytes.push_back(static_cast<std::uint8_t>(value & 0x7F));
}

std::uint32_t fourteenBitsAt(ByteSpan bytes, std::size_t index) {
    return static_cast<std::uint32_t>(bytes[index]) * 128U + bytes[index + 1];
}

std::uint32_t checksum(ByteSpan bytes) {
    std::uint32_t sum = 0;
    for (const std::uint8_t byte : bytes) {
        sum += byte;
    }
    // Modulo 16,384 keeps the sum within the 14 bits the frame stores.
    return sum % fourteenBits;
}

Bytes pack(ByteSpan body) {
    Bytes packed;
    packed.reserve(body.size() / groupSize * 8 + groupSize + 1);
    for (std::size_t start = 0; start < body.size(); start += groupSize) {
        // The last group may be short: k bytes pack into k + 1, using the top k bits of the
        // collector. A 10-byte body packs into 8 + 4 = 12 bytes.
        const ByteSpan group = body.subspan(start, std::min(groupSize, body.size() - start));
        std::uint8_t topBits = 0;
        for (std::size_t i = 0; i < group.size(); ++i) {
            topBits = static_cast<std::uint8_t>(topBits | ((group[i] >> 7) << (6 - i)));
        }
        packed.push_back(topBits);
        for (const std::uint8_t byte : group) {
            packed.push_back(byte & 0x7F);
        }
    }
    return packed;
}

Bytes unpack(ByteSpan packed) {
    // Only a remainder of 1 is rejected, since a lone collector would carry no data; other
    // remainders are whole or short groups.
    if (packed.size() % (groupSize + 1) == 1) {
        throw MDSError::invalid("incomplete packing group");
    }
    Bytes body;
    body.reserve(packed.size());
    for (std::size_t start = 0; start < packed.size(); start += groupSize + 1) {
        const std::size_t dataCount = std::min(groupSize, packed.size() - start - 1);
        const std::uint8_t topBits = packed[start];
        // Collector bits for absent bytes must be zero. With 3 data bytes, unusedBits is 0b1111
        // (bits 3 to 0); with 7 it is 0.
        const auto unusedBits = static_cast<std::uint8_t>((1U << (groupSize - dataCount)) - 1U);
        if ((topBits & unusedBits) != 0) {
            throw MDSError::invalid("nonzero packing padding");
        }
        for (std::size_t i = 0; i < dataCount; ++i) {
            const auto topBit = static_cast<std::uint8_t>(((topBits >> (6 - i)) & 1U) << 7);
            // No mask on the data byte is needed: hasValidHeader already required every byte
            // between F0 and F7 to be below 0x80.
            body.push_back(static_cast<std::uint8_t>(packed[start + 1 + i] | topBit));
        }
    }
    return body;
}

bool hasValidHeader(ByteSpan message) {
    const std::size_t n = message.size();
    if (!MDSFrame::recognizes(message) || n < MDSFrame::minimumByteCount || n > MDSFrame::maximumByteCount ||
        message.back() != 0xF7) {
        return false;
    }
    // The 7-bit test leaves out only the leading F0 and the trailing F7.
    const ByteSpan inner = message.subspan(1, n - 2);
    return std::all_of(inner.begin(), inner.end(), [](std::uint8_t byte) { return byte < 0x80; }) &&
           message[7] == version && message[13] == flags;
}

} // namespace

bool MDSFrame::recognizes(ByteSpan message) noexcept {
    // Needs 7 bytes: the 5-byte prefix, a device byte of any value and the message ID at index 6.
    return message.size() >= 7 && std::equal(machinedrumPrefix.begin(), machinedrumPrefix.end(), message.begin()) &&
           message[6] == mdsMessageID;
}

MDSFrame::MDSFrame(ByteSpan message) {
    if (!hasValidHeader(message)) {
        throw MDSError::invalid("unsupported header, version, flags or frame length");
    }
    const std::size_t n = message.size();
    // Runs from index 9 up to the first checksum byte at n - 5, the same range encode sums.
    const ByteSpan summed = message.subspan(checksumStart, n - trailerByteCount - checksumStart);
    // The checksum is read at n - 5 and n - 4, the length at n - 3 and n - 2. The length must
    // equal n - 10: a 19-byte frame with an empty body stores 9.
    if (checksum(summed) != fourteenBitsAt(message, n - 5) || fourteenBitsAt(message, n - 3) != n - lengthExcluded) {
        throw MDSError::invalid("frame checksum or length does not match");
    }
    body_ = unpack(message.subspan(headerByteCount, n - headerByteCount - trailerByteCount));
    bytes_.assign(message.begin(), message.end());
    device_ = message[5];
    command_ = message[8];
    // At most 16,383, since both bytes are below 0x80.
    transaction_ = static_cast<std::uint16_t>(fourteenBitsAt(message, 9));
    slot_ = message[11];
    sequence_ = message[12];
}

MDSFrame MDSFrame::encode(std::uint8_t command, std::uint16_t transaction, std::uint8_t slot, std::uint8_t sequence,
                          ByteSpan body, std::uint8_t device) {
    // Every single-byte field must be below 0x80 to stay valid SysEx data.
    if (transaction >= transactionLimit || command >= 0x80 || slot >= 0x80 || sequence >= 0x80 || device >= 0x80 ||
        body.size() > maximumBodyByteCount) {
        throw MDSError::invalid("transport field outside its range");
    }
    Bytes bytes(machinedrumPrefix.begin(), machinedrumPrefix.end());
    bytes.insert(bytes.end(), {device, mdsMessageID, version, command});
    appendFourteenBits(bytes, transaction);
    bytes.insert(bytes.end(), {slot, sequence, flags});
    const Bytes packed = pack(body);
    bytes.insert(bytes.end(), packed.begin(), packed.end());
    // Sums everything from index 9 so far, that is transaction, slot, sequence, flags and the
    // packed body, the range the constructor checks.
    appendFourteenBits(bytes, checksum(ByteSpan(bytes).subspan(checksumStart)));
    // The length field holds the whole frame's byte count minus 10, which
    // is what the decoder checks: the two length bytes and F7 are still to come.
    appendFourteenBits(bytes, static_cast<std::uint32_t>(bytes.size() + 3 - lengthExcluded));
    bytes.push_back(0xF7);
    // Parsing the built bytes fills every field the same way as for a received frame.
    return MDSFrame(bytes);
}

std::string MDSFrame::textualForm() const {
    return TextualForm("MDSFrame")
        .field("device", device_)
        .field("command", command_)
        .field("transaction", transaction_)
        .field("slot", slot_)
        .field("sequence", sequence_)
        .field("bodyByteCount", static_cast<std::int64_t>(body_.size()))
        .str();
}

} // namespace q7
