/*
 * Builds the receiver configuration, clamping its counts and checking the device ID.
 */
#include "core/sds/SDSReceiverConfiguration.hpp"

#include "core/sds/SDSWire.hpp"

#include <algorithm>

namespace q7 {

// Clamping happens in the initializers. A maximumRetries of -1 becomes 0, so the first bad or
// missing packet fails. A maximumSampleWords of 0 admits only a dump that announces no words.
SDSReceiverConfiguration::SDSReceiverConfiguration(SDSTransferMode mode, std::uint8_t deviceID,
                                                   SDSDeviceMatchPolicy deviceMatchPolicy, std::int64_t maximumRetries,
                                                   std::optional<std::chrono::nanoseconds> packetTimeout,
                                                   bool emitEndOfFile, std::int64_t maximumSampleWords)
    : mode_(mode), deviceID_(deviceID), deviceMatchPolicy_(deviceMatchPolicy),
      maximumRetries_(std::max<std::int64_t>(maximumRetries, 0)), packetTimeout_(packetTimeout),
      emitEndOfFile_(emitEndOfFile), maximumSampleWords_(std::max<std::int64_t>(maximumSampleWords, 0)) {
    // Checked after the members are set; a throw here means no configuration object exists.
    SDSWire::requireAtMost("deviceID", deviceID, SDSWire::maximumDataByte);
}

} // namespace q7
