#pragma once

#include "core/sds/SDSDeviceMatchPolicy.hpp"
#include "core/sds/SDSTransferMode.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace q7 {

// How an SDS sender runs one dump.
class SDSSenderConfiguration final {
public:
    // A negative maximumRetries is stored as 0. An absent acknowledgementTimeout
    // waits for a reply without limit; an absent waitTimeout holds a frame
    // after a WAIT without limit.
    SDSSenderConfiguration(SDSTransferMode mode, std::int64_t maximumRetries,
                           std::optional<std::chrono::nanoseconds> acknowledgementTimeout,
                           std::optional<std::chrono::nanoseconds> waitTimeout,
                           std::chrono::nanoseconds openLoopInterMessageDelay, bool emitEndOfFile,
                           SDSDeviceMatchPolicy deviceMatchPolicy)
        : mode_(mode), maximumRetries_(std::max<std::int64_t>(maximumRetries, 0)),
          acknowledgementTimeout_(acknowledgementTimeout), waitTimeout_(waitTimeout),
          openLoopInterMessageDelay_(openLoopInterMessageDelay), emitEndOfFile_(emitEndOfFile),
          deviceMatchPolicy_(deviceMatchPolicy) {}

    SDSTransferMode mode() const noexcept { return mode_; }
    // Sendings of one frame allowed after its first.
    std::int64_t maximumRetries() const noexcept { return maximumRetries_; }
    std::optional<std::chrono::nanoseconds> acknowledgementTimeout() const noexcept { return acknowledgementTimeout_; }
    std::optional<std::chrono::nanoseconds> waitTimeout() const noexcept { return waitTimeout_; }
    std::chrono::nanoseconds openLoopInterMessageDelay() const noexcept { return openLoopInterMessageDelay_; }
    // Whether the sender closes the dump with its own end-of-file message.
    bool emitEndOfFile() const noexcept { return emitEndOfFile_; }
    // Which incoming control messages count as addressed to this dump.
    SDSDeviceMatchPolicy deviceMatchPolicy() const noexcept { return deviceMatchPolicy_; }

    friend bool operator==(const SDSSenderConfiguration&, const SDSSenderConfiguration&) = default;

private:
    SDSTransferMode mode_;
    std::int64_t maximumRetries_;
    std::optional<std::chrono::nanoseconds> acknowledgementTimeout_;
    std::optional<std::chrono::nanoseconds> waitTimeout_;
    std::chrono::nanoseconds openLoopInterMessageDelay_;
    bool emitEndOfFile_;
    SDSDeviceMatchPolicy deviceMatchPolicy_;
};

} // namespace q7
