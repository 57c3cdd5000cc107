// Feeds arbitrary bytes to every SDS decoder. Each must either throw SDSError
// or return a record that encodes back to exactly the bytes it came from; the
// sample unpacker must likewise repack what it unpacked.
#include "core/sds/SDSCodec.hpp"
#include "core/sds/SDSControlMessage.hpp"
#include "core/sds/SDSDataPacket.hpp"
#include "core/sds/SDSDumpHeader.hpp"
#include "core/sds/SDSDumpHeaderMessage.hpp"
#include "core/sds/SDSError.hpp"
#include "core/sds/SDSExtendedDumpHeader.hpp"
#include "core/sds/SDSSampleNameMessage.hpp"
#include "core/sds/SDSSampleNameRequest.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using namespace q7;

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// Turns only SDSError into an empty result. Any other exception escapes and ends the run.
template <typename Record>
std::optional<Record> decoded(ByteSpan message) {
    try {
        return Record::decode(message);
    } catch (const SDSError&) {
        return std::nullopt;
    }
}

template <typename Record>
void checkRoundTrip(ByteSpan message) {
    const std::optional<Record> record = decoded<Record>(message);
    if (!record) {
        return;
    }
    const Bytes again = record->encode();
    // Re-encoding must give back the input byte for byte, with the same length.
    require(std::equal(again.begin(), again.end(), message.begin(), message.end()));
    // Decoding the re-encoded bytes must give an equal record.
    require(Record::decode(again) == *record);
}

void checkDataPacketSamples(ByteSpan message) {
    const auto packet = decoded<SDSDataPacket>(message);
    if (!packet) {
        return;
    }
    // Tries every sample width from 8 to 28 bits on the same payload.
    for (std::uint8_t bits = 8; bits <= 28; ++bits) {
        try {
            const auto words = packet->decodedSamples(bits);
            // The number of words in a packet depends on the width, and repacking them must
            // rebuild the payload exactly.
            require(words.size() == SDSCodec::samplesPerPacket(bits));
            require(SDSCodec::packetPayload(words, bits) == packet->payload());
        } catch (const SDSError& error) {
            // The only failure allowed at any width is nonzero padding bits.
            require(error.kind() == SDSError::Kind::nonZeroSamplePadding);
        }
    }
}

// The first byte picks the word width, the second a word count; the rest are packed words.
void checkUnpacking(ByteSpan input) {
    if (input.size() < 2) {
        return;
    }
    // Gives a width of 8 to 28. For example, input[0] = 50 gives 50 % 21 = 8, so 16 bits.
    const auto bits = static_cast<std::uint8_t>(8 + input[0] % 21);
    // Read as signed, so bytes 0x80 to 0xFF become −128 to −1 and negative counts reach the
    // unpacker.
    const std::int64_t count = static_cast<std::int8_t>(input[1]);
    const ByteSpan bytes = input.subspan(2);
    // Unpacks once with no requested count and once with the decoded one.
    for (const std::optional<std::int64_t> wanted : {std::optional<std::int64_t>{}, std::optional{count}}) {
        std::vector<std::int32_t> words;
        try {
            words = SDSCodec::unpackSamples(bytes, bits, wanted);
        } catch (const SDSError&) {
            continue;
        }
        const Bytes repacked = SDSCodec::packSamples(words, bits);
        // The repacked words must match a prefix of the input. Bytes after that prefix are not
        // compared.
        require(std::equal(repacked.begin(), repacked.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(repacked.size())));
        // When a count was requested, exactly that many words must come back.
        require(!wanted || words.size() == static_cast<std::size_t>(*wanted));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan input(data, size);
    // Every decoder sees the same input. Each one either rejects it or must round-trip it.
    checkRoundTrip<SDSDumpHeader>(input);
    checkRoundTrip<SDSExtendedDumpHeader>(input);
    checkRoundTrip<SDSDumpHeaderMessage>(input);
    checkRoundTrip<SDSSampleNameMessage>(input);
    checkRoundTrip<SDSSampleNameRequest>(input);
    checkRoundTrip<SDSControlMessage>(input);
    checkRoundTrip<SDSDataPacket>(input);
    checkDataPacketSamples(input);
    checkUnpacking(input);
    return 0;
}
