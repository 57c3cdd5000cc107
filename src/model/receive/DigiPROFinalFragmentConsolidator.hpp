#pragma once

#include "core/base/Bytes.hpp"

#include <cstdint>
#include <vector>

// Joins, once over a finished receive's messages, each partial DigiPRO
// waveform message with its continuations. Continuations that stand directly
// before it, as they stand, are tried first. Then those that follow it, up
// to the next partial waveform message: any framed seven-bit message there
// may be one, and other traffic between them is passed over, as the live
// assembler decides (see DigiPROContinuationSearch). Last, continuations
// before it with Elektron and universal messages between them passed over.
// Continuations before it never include a copy of a message that still
// stands before them, after the previous first piece (a piece sent again
// stands where it arrived, not where it belongs). Messages passed over stay,
// in their order, before the joined message, which takes the last piece's
// place. Every other message stays as it is.
namespace q7::DigiPROFinalFragmentConsolidator {

struct Join {
    int position = 0;
    std::int64_t fragmentCount = 0; // the partial message and its continuations
    std::int64_t rawByteCount = 0;

    friend bool operator==(const Join&, const Join&) = default;
};

struct Output {
    std::vector<Bytes> messages;
    std::vector<Join> joins; // in the order they were made
};

Output consolidate(std::vector<Bytes> messages);

} // namespace q7::DigiPROFinalFragmentConsolidator
