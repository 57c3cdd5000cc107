#pragma once

#include "core/base/Bytes.hpp"

#include <cstdint>
#include <vector>

// Joins, once over a finished receive's messages, each partial DigiPRO
// waveform message with its continuations: those among the messages that
// follow it, up to the next waveform message, found as the live assembler
// finds them (see DigiPROContinuationSearch). As there, a partial message
// that stood before, unjoined, begins no join when it stands again. Messages
// arrive in the order they were sent, so continuations that stand before a
// first piece are never its own: they belong to a waveform whose first piece
// was lost, and stay as they are. Messages passed over between the pieces
// stay, in their order, before the joined message, which takes the last
// piece's place. Every other message stays as it is.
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
