/*
 * Turns the packets of an event list into one MIDI 1 byte stream. It walks the packets once,
 * adding F0 and F7 where a packet's status opens or closes a message, and the first packet that
 * fails a check discards the whole result.
 */
#include "platform/midi/alsa/SysEx7PacketBytes.hpp"

#include <cstdint>
#include <span>

namespace q7 {
namespace {

constexpr std::uint32_t utilityType = 0x0;
constexpr std::uint32_t sysEx7Type = 0x3;

enum SysEx7Status : std::uint32_t {
    complete = 0x0,
    start = 0x1,
    continuation = 0x2,
    end = 0x3,
};

} // namespace

std::optional<Bytes> midi1BytesOfSysEx7Packets(const MIDIEventList& list) {
    Bytes bytes;
    bool valid = true;
    // Once valid is false, every later packet returns at once, so nothing is appended after the
    // first bad packet and the partial bytes are dropped at the end.
    list.forEachPacket([&](std::uint64_t, std::span<const std::uint32_t> words) {
        if (!valid || words.empty()) {
            valid = false;
            return;
        }
        const std::uint32_t type = words[0] >> 28;
        if (type == utilityType) {
            return;
        }
        // Status is in bits 20–23 and the data byte count in bits 16–19 of the first word; e.g.
        // 0x30160102 gives type 3, status 1 (start), count 6, and first data bytes 0x01 and 0x02.
        const std::uint32_t status = (words[0] >> 20) & 0xF;
        const std::uint32_t count = (words[0] >> 16) & 0xF;
        if (type != sysEx7Type || words.size() < 2 || count > 6 || status > end) {
            valid = false;
            return;
        }
        if (status == complete || status == start) {
            bytes.push_back(0xF0);
        }
        const std::uint8_t data[6] = {
            static_cast<std::uint8_t>(words[0] >> 8),  static_cast<std::uint8_t>(words[0]),
            static_cast<std::uint8_t>(words[1] >> 24), static_cast<std::uint8_t>(words[1] >> 16),
            static_cast<std::uint8_t>(words[1] >> 8),  static_cast<std::uint8_t>(words[1]),
        };
        // Only the first count bytes are checked; the padding after them in the six slots may hold
        // anything.
        for (std::uint32_t i = 0; i < count; ++i) {
            if (data[i] >= 0x80) {
                valid = false;
                return;
            }
        }
        bytes.insert(bytes.end(), data, data + count);
        if (status == complete || status == end) {
            bytes.push_back(0xF7);
        }
    });
    if (!valid) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace q7
