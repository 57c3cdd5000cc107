#pragma once

#include "core/sds/SDSDeviceMatchPolicy.hpp"
#include "core/sds/SDSTransferMode.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace q7 {

// How an SDS receiver answers and which dumps it takes.
class SDSReceiverConfiguration final {
public:
    // Throws SDSError::valueOutOfRange("deviceID", deviceID, 127) at or above
    // 0x80. Negative maximumRetries and maximumSampleWords are stored as 0.
    // An absent packetTimeout arms no timer at all.
    SDSReceiverConfiguration(SDSTransferMode mode, std::uint8_t deviceID, SDSDeviceMatchPolicy deviceMatchPolicy,
                             std::int64_t maximumRetries, std::optional<std::chrono::nanoseconds> packetTimeout,
                             bool emitEndOfFile, std::int64_t maximumSampleWords);

    SDSTransferMode mode() const noexcept { return mode_; }
    // The device ID this receiver answers to.
    std::uint8_t deviceID() const noexcept { return deviceID_; }
    SDSDeviceMatchPolicy deviceMatchPolicy() const noexcept { return deviceMatchPolicy_; }
    // NAKs allowed per expected packet.
    std::int64_t maximumRetries() const noexcept { return maximumRetries_; }
    // How long to wait for the next packet, and after a WAIT.
    std::optional<std::chrono::nanoseconds> packetTimeout() const noexcept { return packetTimeout_; }
    // Whether a completed dump is answered with an end-of-file message.
    bool emitEndOfFile() const noexcept { return emitEndOfFile_; }
    // The largest dump accepted, in sample words of all channels.
    std::int64_t maximumSampleWords() const noexcept { return maximumSampleWords_; }

    friend bool operator==(const SDSReceiverConfiguration&, const SDSReceiverConfiguration&) = default;

private:
    SDSTransferMode mode_;
    std::uint8_t deviceID_;
    SDSDeviceMatchPolicy deviceMatchPolicy_;
    std::int64_t maximumRetries_;
    std::optional<std::chrono::nanoseconds> packetTimeout_;
    bool emitEndOfFile_;
    std::int64_t maximumSampleWords_;
};

} // namespace q7
