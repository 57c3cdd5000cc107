#pragma once

#include "core/mds/MDSTransfer.hpp"

#include <cstdint>
#include <mutex>

namespace q7 {

// The transaction identifiers that MDS sender drivers give the machines they
// send. Consecutive machines get consecutive identifiers, never the one
// already written in the machine's file, so that the Machinedrum can tell a
// new transfer from a repeated one. One counter serves the whole process.
class MDSTransactionIDs final {
public:
    explicit MDSTransactionIDs(std::uint16_t last);

    // The process's counter, created on first use with a uniformly random
    // value of 0...16,383.
    static MDSTransactionIDs& shared();

    // The identifier after last, or the one after that when the next equals
    // stored, the identifier in the file; modulo 16,384.
    static std::uint16_t following(std::uint16_t last, std::uint16_t stored) noexcept;

    // The transfer encoded again with the next identifier. The counter moves
    // only when that succeeds: a failure leaves it, and the transfer, as they were.
    MDSTransfer assign(const MDSTransfer& transfer);

    std::uint16_t last() const;

private:
    mutable std::mutex mutex_;
    std::uint16_t last_;
};

} // namespace q7
