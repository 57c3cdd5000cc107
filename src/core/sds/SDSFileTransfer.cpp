#include "core/sds/SDSFileTransfer.hpp"

#include <numeric>

namespace q7 {
namespace {

std::int64_t byteCount(const std::vector<Bytes>& messages) {
    return std::accumulate(messages.begin(), messages.end(), std::int64_t{0},
                           [](std::int64_t sum, const Bytes& m) { return sum + static_cast<std::int64_t>(m.size()); });
}

} // namespace

// Neither sum can overflow: a file that parses holds at most 100,000 messages
// of at most 16 MiB each.
std::int64_t SDSFileTransfer::totalSampleWords() const noexcept {
    return std::accumulate(packetSampleWordCounts.begin(), packetSampleWordCounts.end(), std::int64_t{0});
}

std::int64_t SDSFileTransfer::wireByteCount() const noexcept {
    return byteCount(preambleMessages) + byteCount(packetMessages) + byteCount(completionMessages);
}

} // namespace q7
