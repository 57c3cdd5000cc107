#pragma once

#include "core/base/Bytes.hpp"
#include "platform/midi/MIDIEventList.hpp"

#include <optional>

namespace q7 {

// The MIDI 1 bytes of the 64-bit SysEx7 universal packets in list, in order:
// a complete packet gives F0, its data and F7; a start packet F0 and its
// data; a continue packet its data; an end packet its data and F7. Utility
// packets (no-ops, time stamps) give nothing. No result when a packet is of
// another type, is shorter than two words or claims more than 6 data bytes, or a data byte is
// at or above 0x80.
// Each packet stands alone, so a message may span lists.
std::optional<Bytes> midi1BytesOfSysEx7Packets(const MIDIEventList& list);

} // namespace q7
