/*
 * Decodes a DigiPRO waveform SysEx message into position, name and unpacked payload. The checks
 * run in order: length, envelope, position, 7-bit fields, length field, checksum and packing, so
 * the first failure decides which DigiPRODecodingError is thrown. The payload is unpacked with
 * unpackDigiPROSevenBit and packed again with packDigiPROSevenBit, and the message is accepted
 * only if the result matches byte for byte.
 */
#include "core/digipro/DigiPROWaveform.hpp"

#include "core/digipro/DigiPROEncoder.hpp"
#include "core/digipro/DigiPROPacking.hpp"
#include "core/sysex/ElektronSysEx.hpp"
#include "core/base/TextualForm.hpp"

#include <algorithm>

namespace q7 {
namespace {

// With the 9-byte prefix the header lists, position is at 9, the name at 10 to 13, the packed
// payload from 14, the checksum at 7,022 and the length at 7,024. F7 then falls at 7,026, the last
// of 7,027 bytes.
constexpr std::size_t positionIndex = ElektronSysEx::digiPROWaveformPrefix.size();
constexpr std::size_t nameIndex = positionIndex + 1;
constexpr std::size_t payloadIndex = nameIndex + SPS1UWFileName::byteCount;
constexpr std::size_t checksumIndex = payloadIndex + DigiPROEncoder::packedPayloadByteCount;
constexpr std::size_t lengthIndex = checksumIndex + 2;

// The first byte of field at or above 0x80 fails with its index within the field.
template <typename MakeError>
void requireSevenBit(ByteSpan field, MakeError makeError) {
    const auto dirty = std::find_if(field.begin(), field.end(), [](std::uint8_t b) { return b >= 0x80; });
    if (dirty != field.end()) {
        throw makeError(static_cast<std::int64_t>(dirty - field.begin()), *dirty);
    }
}

} // namespace

DigiPROWaveform::DigiPROWaveform(int position, SPS1UWFileName name, Bytes rawPayload)
    : position_(position), name_(name), rawPayload_(std::move(rawPayload)) {}

DigiPROWaveform DigiPROWaveform::decode(ByteSpan message) {
    if (message.size() != DigiPROEncoder::frameByteCount) {
        throw DigiPRODecodingError::invalidLength(static_cast<std::int64_t>(DigiPROEncoder::frameByteCount),
                                                  static_cast<std::int64_t>(message.size()));
    }
    const auto& prefix = ElektronSysEx::digiPROWaveformPrefix;
    // std::equal reads only the prefix's length, which the size check above guarantees is there.
    if (!std::equal(prefix.begin(), prefix.end(), message.begin()) || message.back() != 0xF7) {
        throw DigiPRODecodingError::invalidEnvelope();
    }
    if (message[positionIndex] >= DigiPROEncoder::positionCount) {
        throw DigiPRODecodingError::invalidPosition(message[positionIndex]);
    }
    const ByteSpan nameBytes = message.subspan(nameIndex, SPS1UWFileName::byteCount);
    const ByteSpan packed = message.subspan(payloadIndex, DigiPROEncoder::packedPayloadByteCount);
    requireSevenBit(nameBytes, DigiPRODecodingError::invalidNameByte);
    requireSevenBit(packed, DigiPRODecodingError::invalidPayloadByte);
    requireSevenBit(message.subspan(checksumIndex, 2), DigiPRODecodingError::invalidChecksumByte);

    // For the bytes 36 69 this gives 54 * 128 + 105 = 7,017.
    const std::int64_t encodedLength = std::int64_t{message[lengthIndex]} << 7 | message[lengthIndex + 1];
    if (encodedLength != DigiPROEncoder::encodedLength) {
        throw DigiPRODecodingError::invalidEncodedLength(DigiPROEncoder::encodedLength, encodedLength);
    }
    // Runs after the 7-bit checks, so both stored checksum bytes hold 7 bits each and stored is a
    // 14-bit value.
    const std::int64_t computed = digiPROChecksum(message);
    const std::int64_t stored = std::int64_t{message[checksumIndex]} * 128 + message[checksumIndex + 1];
    if (computed != stored) {
        throw DigiPRODecodingError::checksumMismatch(computed, stored);
    }

    Bytes rawPayload = unpackDigiPROSevenBit(packed);
    if (rawPayload.size() != DigiPROEncoder::rawPayloadByteCount) {
        throw DigiPRODecodingError::nonCanonicalPayloadPacking();
    }
    // The message is accepted only if packDigiPROSevenBit reproduces the received packed bytes
    // exactly from the unpacked ones.
    const Bytes repacked = packDigiPROSevenBit(rawPayload);
    if (!std::equal(repacked.begin(), repacked.end(), packed.begin(), packed.end())) {
        throw DigiPRODecodingError::nonCanonicalPayloadPacking();
    }
    // The position byte is known to be below 64 and every name byte below 0x80.
    return DigiPROWaveform(message[positionIndex], SPS1UWFileName(nameBytes), std::move(rawPayload));
}

// Shows the payload by its size, not its contents.
std::string DigiPROWaveform::textualForm() const {
    return TextualForm("DigiPROWaveform")
        .field("position", position_)
        .field("name", name_)
        .rendered("rawPayload", std::to_string(rawPayload_.size()) + " bytes")
        .str();
}

} // namespace q7
