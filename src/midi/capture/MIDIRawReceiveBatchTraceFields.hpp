#pragma once

#include "midi/capture/MIDIDiagnosticFields.hpp"
#include "midi/transport/MIDIRawReceiveBatch.hpp"

namespace q7 {

// The batch's own fields as the diagnostic trace writes them: its counters in
// decimal, hashes as 16 lower-case hexadecimal digits ("unavailableByDesign"
// for a missing observed hash, "disabled" for a missing accepted or drained
// one), buckets joined by ",", and the source only when the batch names one.
// The fields that place the batch in the raw file are the recorder's.
MIDIDiagnosticFields rawReceiveBatchTraceFields(const MIDIRawReceiveBatch& batch);

// "%016llx": a 64-bit hash as 16 lower-case hexadecimal digits.
std::string hexHash(std::uint64_t hash);

} // namespace q7
