#pragma once

#include "core/base/Bytes.hpp"
#include "core/sds/SDSFileTransfer.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace q7 {

// Recognises a SysEx file that holds whole SDS dumps, checks it strictly and
// splits it into one SDSFileTransfer per dump, keeping every message unchanged.
// A dump is: an optional SPS-1UW name, the dump header, at most one SDS
// sample-name and one SPS-1UW name message, the data packets the header asks
// for, then at most one end-of-file and one SPS-1UW name. The file holds
// nothing but dumps.
namespace SDSFileTransferCodec {

inline constexpr std::int64_t maximumMessageBytes = 16'777'216;
inline constexpr std::int64_t maximumMessages = 100'000;

// Nothing when the list is empty or does not begin with a dump; else every
// dump in file order. Throws SDSFileTransferError at the first violation.
std::optional<std::vector<SDSFileTransfer>> transfers(std::span<const Bytes> messages);

// The same for a whole file, split into messages first within the limits
// above; a SysExParseError is passed on unchanged.
std::optional<std::vector<SDSFileTransfer>> transfers(ByteSpan file);

} // namespace SDSFileTransferCodec
} // namespace q7
