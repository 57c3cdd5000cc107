#pragma once

#include "midi/transport/SysEx7UMPCodec.hpp"
#include "platform/midi/MIDIEventList.hpp"

#include <functional>
#include <span>

namespace q7 {

// Builds the platform's event list for one batch of SysEx7 packets.
namespace MIDIEventListStorage {

// Bytes before the first packet, and before a packet's words.
inline constexpr std::size_t listPacketOffset = MIDIEventList::listHeaderBytes;
inline constexpr std::size_t packetWordsOffset = MIDIEventList::packetHeaderBytes;

// Builds one MIDI 1.0 protocol list of the packets, each at time stamp 0, in
// one allocation, and hands it to body. Throws
// MIDITransportError::eventListConstructionFailed for an empty batch or one
// whose list would exceed 65,536 bytes.
void withEventList(std::span<const SysEx7UMPPacket> umpMessages, const std::function<void(const MIDIEventList&)>& body);

} // namespace MIDIEventListStorage
} // namespace q7
