#pragma once

namespace q7 {

// What a repaired backup list holds besides the bank's chosen records.
enum class RepairedBackupContents {
    // The bank alone: every other message is dropped (an EMS bank keeps its
    // bank extension messages).
    bankOnly,
    // The bank, and every message that is not one of the bank's records at its
    // place in the capture (records outside the bank or without a position
    // included): what a receive took besides the bank stays with it.
    bankAndOtherMessages,
    // The capture as it was, with only the records of answered keys changed:
    // each such key's first record becomes the reply and its later records go,
    // replies for keys the capture lacked are inserted. For a repair that
    // ended early, so that nothing captured is lost.
    captureWithReplies,
};

} // namespace q7
