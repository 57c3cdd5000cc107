/*
 * Builds, on demand, the platform event list for a batch of SysEx7 packets. It sizes the list
 * exactly from the header constants, allocates it once, adds every packet at time stamp 0, and
 * passes the list to the body only while the list is alive.
 */
#include "midi/transport/MIDIEventListStorage.hpp"

#include "midi/transport/MIDITransportError.hpp"

namespace q7::MIDIEventListStorage {

void withEventList(std::span<const SysEx7UMPPacket> umpMessages, const std::function<void(const MIDIEventList&)>& body) {
    if (umpMessages.empty()) {
        throw MIDITransportError::eventListConstructionFailed();
    }
    // Each packet needs its header plus 4 bytes per 32-bit word.
    const std::size_t packetBytes = packetWordsOffset + 4 * std::tuple_size_v<SysEx7UMPPacket>;
    const std::size_t byteCount = listPacketOffset + umpMessages.size() * packetBytes;
    if (byteCount > MIDIEventList::maximumBytes) {
        throw MIDITransportError::eventListConstructionFailed();
    }
    MIDIEventList list(MIDIProtocolID::midi1, byteCount);
    for (const SysEx7UMPPacket& packet : umpMessages) {
        // If any add fails, the call throws before body runs, so body never sees a partial list.
        if (!list.add(0, packet)) {
            throw MIDITransportError::eventListConstructionFailed();
        }
    }
    body(list);
}

} // namespace q7::MIDIEventListStorage
