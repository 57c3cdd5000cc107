#pragma once

#include <cstdint>

namespace q7 {

// How a drain of pending input ended.
struct MIDIReceiveDrainResult {
    MIDIReceiveDrainResult(bool reachedQuiescence, std::int64_t incompleteBytes)
        : didReachQuiescence(reachedQuiescence), incompleteMessageByteCount(incompleteBytes < 0 ? 0 : incompleteBytes) {}

    // The input was quiet for the asked period before the time-out.
    bool didReachQuiescence;
    // Bytes of a message that had begun but not ended when the drain finished; never negative.
    std::int64_t incompleteMessageByteCount;

    friend bool operator==(const MIDIReceiveDrainResult&, const MIDIReceiveDrainResult&) = default;
};

} // namespace q7
