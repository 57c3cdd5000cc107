// Feeds arbitrary packets to the SysEx7 packet decoder (no crash, every
// delivered message well formed and within the limit), and checks that any
// 7-bit payload encodes and decodes back to the same message.
#include "midi/transport/SysEx7UMPCodec.hpp"
#include "midi/transport/SysEx7UMPDecoder.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::uint32_t word(const std::uint8_t* bytes) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    using Event = q7::SysEx7UMPDecoder::Event;
    const std::int64_t limit = data[0];

    // Arbitrary packets, forced to message type 3 half of the time so that the
    // decoder's inner paths are reached.
    q7::SysEx7UMPDecoder decoder(limit);
    for (std::size_t offset = 1; offset + 8 <= size; offset += 8) {
        std::uint32_t words[2] = {word(data + offset), word(data + offset + 4)};
        if (words[1] & 1) {
            words[0] = (words[0] & 0x0FFFFFFF) | 0x30000000;
        }
        for (const Event& event : decoder.consume(words)) {
            if (const auto* message = std::get_if<Event::Message>(&event.value)) {
                require(message->bytes.size() >= 2 && message->bytes.front() == 0xF0 && message->bytes.back() == 0xF7);
                require(static_cast<std::int64_t>(message->bytes.size()) <= decoder.maximumMessageBytes());
                for (std::size_t i = 1; i + 1 < message->bytes.size(); ++i) {
                    require(message->bytes[i] < 0x80);
                }
            }
        }
    }

    // Round trip of the input as a 7-bit payload.
    q7::Bytes message{0xF0};
    for (std::size_t i = 1; i < size; ++i) {
        message.push_back(data[i] & 0x7F);
    }
    message.push_back(0xF7);
    const auto group = static_cast<std::uint8_t>(data[0] & 0x0F);
    q7::SysEx7UMPDecoder roundTrip(static_cast<std::int64_t>(message.size()));
    std::vector<Event> events;
    for (const q7::SysEx7UMPPacket& packet : q7::SysEx7UMPCodec::encode(message, group)) {
        require(((packet[0] >> 24) & 0xF) == group);
        const std::vector<Event> step = roundTrip.consume(packet);
        events.insert(events.end(), step.begin(), step.end());
    }
    require(events.size() == 1 && events.front() == Event::message(message));
    return 0;
}
