#pragma once

#include "core/base/Bytes.hpp"

#include <cstdint>
#include <vector>

// Joins, once over a finished receive's messages, each partial DigiPRO
// waveform message with the continuation messages that stand directly before
// it (tried first) or after it, when together they make a 7,027-byte message
// that decodes. When the neighbours as they stand do not fit, other traffic
// between the pieces (Elektron and universal messages) is passed over, as the
// live assembler passes it, and stays before the joined message. Every other
// message stays as it is.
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
