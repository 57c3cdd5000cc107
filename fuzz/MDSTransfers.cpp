// Reads arbitrary bytes as a SysEx file of Machinedrum machines. Every transfer
// that comes out must survive renumbering and read back unchanged.
#include "core/mds/MDSTransfer.hpp"
#include "core/sysex/SysExFileCodec.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<q7::Bytes> messages;
    try {
        // A file that does not parse yields no messages to check, so the run ends here.
        messages = q7::SysExFileCodec::messages(q7::ByteSpan(data, size));
    } catch (const q7::SysExParseError&) {
        return 0;
    }
    try {
        const auto transfers = q7::MDSTransfer::transfers(messages);
        if (!transfers) {
            return 0;
        }
        for (const q7::MDSTransfer& transfer : *transfers) {
            // Renumbering and framing again must read back as exactly one transfer equal to the
            // renumbered one. The renumbering must leave the content identifier unchanged, and the
            // slot must be at most 15.
            const q7::MDSTransfer renumbered = transfer.withTransaction(0x1555);
            std::vector<q7::Bytes> frames;
            for (const q7::MDSFrame& frame : renumbered.frames()) {
                frames.push_back(frame.bytes());
            }
            const auto again = q7::MDSTransfer::transfers(frames);
            if (!again || again->size() != 1 || again->front() != renumbered ||
                renumbered.contentID() != transfer.contentID() || transfer.slot() > 15) {
                std::abort();
            }
        }
    } catch (const q7::MDSError&) {
    }
    return 0;
}
