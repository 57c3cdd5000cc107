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
};

} // namespace q7
