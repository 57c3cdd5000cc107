/*
 * Hands out MDS transaction identifiers from one counter kept below MDSFrame::transactionLimit.
 * following picks the next value and skips the one a transfer already carries. assign re-encodes
 * the transfer with that value while holding the counter's lock, and only then advances the
 * counter.
 */
#include "midi/mds/MDSTransactionIDs.hpp"

#include "core/mds/MDSFrame.hpp"

#include <random>

namespace q7 {

// A seed at or above the limit is reduced modulo the limit, so last_ always holds a valid
// identifier.
MDSTransactionIDs::MDSTransactionIDs(std::uint16_t last)
    : last_(static_cast<std::uint16_t>(last % MDSFrame::transactionLimit)) {}

MDSTransactionIDs& MDSTransactionIDs::shared() {
    static MDSTransactionIDs ids([] {
        std::random_device source;
        std::uniform_int_distribution<int> distribution(0, MDSFrame::transactionLimit - 1);
        return static_cast<std::uint16_t>(distribution(source));
    }());
    return ids;
}

std::uint16_t MDSTransactionIDs::following(std::uint16_t last, std::uint16_t stored) noexcept {
    const auto after = [](std::uint32_t value) {
        return static_cast<std::uint16_t>((value + 1) % MDSFrame::transactionLimit);
    };
    const std::uint16_t next = after(last);
    // With last 5 and stored 6, next is 6, which equals stored, so 7 is returned.
    return next == stored ? after(next) : next;
}

MDSTransfer MDSTransactionIDs::assign(const MDSTransfer& transfer) {
    // Held while encoding, so that two drivers starting at once cannot take the same identifier.
    const std::lock_guard lock(mutex_);
    const std::uint16_t next = following(last_, transfer.frames().front().transaction());
    MDSTransfer assigned = transfer.withTransaction(next);
    last_ = next;
    return assigned;
}

std::uint16_t MDSTransactionIDs::last() const {
    const std::lock_guard lock(mutex_);
    return last_;
}

} // namespace q7
