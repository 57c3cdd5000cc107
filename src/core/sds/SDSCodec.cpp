/*
 * Converts signed PCM samples to and from runs of 7-bit MIDI data bytes for sample-dump packets.
 * Each word is moved from signed to offset binary by adding 2^(bits-1), left-aligned in the fewest
 * 7-bit bytes that hold it, and written most significant byte first; unpacking reverses each step
 * and refuses bytes with the top bit set, nonzero padding and ragged lengths. packetPayload fills
 * one packet's data area, checksum XORs its header fields and bytes, and the PCM8 and PCM16
 * wrappers reuse the 32-bit path.
 */
#include "core/sds/SDSCodec.hpp"

#include "core/sds/SDSError.hpp"
#include "core/sds/SDSWire.hpp"

#include <algorithm>

namespace q7::SDSCodec {
namespace {

// XORed into every checksum as the data packet's sub-ID byte.
constexpr unsigned dataPacketSubID = 0x02;

// What one word needs: its byte count, its padding shift and its offset.
struct WordLayout {
    std::size_t byteCount;
    unsigned shift;
    std::int64_t offset; // 2^(bits-1)

    // For 16 bits: 3 bytes, shift 21 - 16 = 5, offset 32768; for 8 bits: 2 bytes, shift 6, offset
    // 128.
    explicit WordLayout(std::uint8_t significantBits)
        : byteCount(bytesPerSample(significantBits)),
          shift(static_cast<unsigned>(7 * byteCount - significantBits)),
          offset(std::int64_t{1} << (significantBits - 1)) {}
};

template <typename Narrow>
std::vector<Narrow> narrowed(const std::vector<std::int32_t>& words) {
    // Words unpacked at the narrow type's width always fit it.
    return std::vector<Narrow>(words.begin(), words.end());
}

template <typename Narrow>
Bytes packWidened(std::span<const Narrow> samples, std::uint8_t significantBits) {
    // Widened so the range check in packSamples serves the narrow types as well.
    const std::vector<std::int32_t> widened(samples.begin(), samples.end());
    return packSamples(widened, significantBits);
}

} // namespace

std::size_t bytesPerSample(std::uint8_t significantBits) {
    SDSWire::requireSignificantBits(significantBits);
    // Rounds up to whole 7-bit bytes: 8 and 14 bits need 2, 16 bits need 3.
    return (std::size_t{significantBits} + 6) / 7;
}

std::size_t samplesPerPacket(std::uint8_t significantBits) {
    return packetDataByteCount / bytesPerSample(significantBits);
}

std::uint8_t nextPacketNumber(std::uint8_t after) {
    SDSWire::requireAtMost("packetNumber", after, SDSWire::maximumDataByte);
    // 0x7F wraps to 0, so packet numbers cycle through 128 values.
    return after == 0x7F ? 0 : static_cast<std::uint8_t>(after + 1);
}

Bytes packSamples(std::span<const std::int32_t> samples, std::uint8_t significantBits) {
    const WordLayout layout(significantBits);
    Bytes out(samples.size() * layout.byteCount);
    auto byte = out.begin();
    for (const std::int32_t word : samples) {
        // Checked before the offset is added; at 16 bits only -32768 through 32767 pass.
        if (word < -layout.offset || word >= layout.offset) {
            throw SDSError::signedSampleOutOfRange(word, significantBits);
        }
        // Example at 16 bits: 32767 becomes 65535 << 5 = 0x1FFFE0, written as 0x7F, 0x7F, 0x60.
        const auto packed = static_cast<std::uint32_t>(word + layout.offset) << layout.shift;
        // k counts down so the most significant 7 bits are written first.
        for (std::size_t k = layout.byteCount; k-- > 0;) {
            *byte++ = static_cast<std::uint8_t>((packed >> (7 * k)) & 0x7F);
        }
    }
    return out;
}

std::vector<std::int32_t> unpackSamples(ByteSpan bytes, std::uint8_t significantBits,
                                        std::optional<std::int64_t> sampleCount) {
    const WordLayout layout(significantBits);
    if (bytes.size() % layout.byteCount != 0) {
        throw SDSError::invalidPayloadLength(static_cast<std::int64_t>(bytes.size()),
                                             static_cast<std::int64_t>(layout.byteCount));
    }
    // The first byte with its top bit set is reported together with its index.
    const auto high = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b >= 0x80; });
    if (high != bytes.end()) {
        throw SDSError::invalidDataByte(high - bytes.begin(), *high);
    }
    const std::size_t available = bytes.size() / layout.byteCount;
    const std::int64_t wanted = sampleCount.value_or(static_cast<std::int64_t>(available));
    // Compared unsigned, so a negative count is refused too.
    if (static_cast<std::uint64_t>(wanted) > available) {
        throw SDSError::sampleCountMismatch(static_cast<std::int64_t>(available), wanted);
    }
    const std::uint32_t paddingMask = (std::uint32_t{1} << layout.shift) - 1;
    // Only the first wanted samples are read; any whole samples after them are ignored.
    std::vector<std::int32_t> words(static_cast<std::size_t>(wanted));
    auto byte = bytes.begin();
    for (std::int32_t& word : words) {
        std::uint32_t packed = 0;
        for (std::size_t k = 0; k < layout.byteCount; ++k) {
            packed = packed << 7 | *byte++;
        }
        // The low shift bits were padding when packed, so anything set there means the bytes did
        // not come from this bit width.
        if ((packed & paddingMask) != 0) {
            throw SDSError::nonZeroSamplePadding();
        }
        // Example at 16 bits: 0x40, 0x00, 0x00 gives 0x100000 >> 5 = 32768, minus the offset 32768
        // = 0.
        word = static_cast<std::int32_t>(static_cast<std::int64_t>(packed >> layout.shift) - layout.offset);
    }
    return words;
}

Bytes packetPayload(std::span<const std::int32_t> samples, std::uint8_t significantBits) {
    const std::size_t capacity = samplesPerPacket(significantBits);
    if (samples.size() > capacity) {
        throw SDSError::tooManySamples(static_cast<std::int64_t>(capacity), static_cast<std::int64_t>(samples.size()));
    }
    // Unused slots become zero samples, which pack to the offset (0x40, 0x00, 0x00 at 16 bits)
    // rather than to zero bytes, so a payload always holds exactly capacity samples.
    std::vector<std::int32_t> words(capacity, 0);
    std::copy(samples.begin(), samples.end(), words.begin());
    return packSamples(words, significantBits);
}

std::uint8_t checksum(std::uint8_t deviceID, std::uint8_t packetNumber, ByteSpan payload) {
    unsigned sum = SDSWire::universalNonRealTime ^ deviceID ^ dataPacketSubID ^ packetNumber;
    for (const std::uint8_t b : payload) {
        sum ^= b;
    }
    // Masked to 7 bits so the checksum is itself a valid data byte.
    return static_cast<std::uint8_t>(sum & 0x7F);
}

Bytes packPCM8(std::span<const std::int8_t> samples) {
    return packWidened(samples, 8);
}

std::vector<std::int8_t> unpackPCM8(ByteSpan bytes) {
    return narrowed<std::int8_t>(unpackSamples(bytes, 8));
}

Bytes packPCM16(std::span<const std::int16_t> samples) {
    return packWidened(samples, 16);
}

std::vector<std::int16_t> unpackPCM16(ByteSpan bytes) {
    return narrowed<std::int16_t>(unpackSamples(bytes, 16));
}

} // namespace q7::SDSCodec
