#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace q7 {

// How many bytes of a raw SysEx item have gone out at a moment: finished
// messages plus the modelled part of the one on the wire. The send queue
// begins and completes messages while the main thread reads.
class RawSysExProgressClock final {
public:
    RawSysExProgressClock(std::int64_t totalBytes, double bytesPerSecond);

    // The message of byteCount bytes (at least 1, at most what is still
    // missing) went on the wire at uptime seconds startedAt.
    void beginMessage(std::int64_t byteCount, double startedAt);
    // The message on the wire has been taken by the transport.
    void completeActiveMessage();
    // Bytes out at uptime seconds t. The message on the wire never counts as
    // finished until it is completed.
    std::int64_t completedBytes(double t) const;

private:
    struct ActiveMessage {
        std::int64_t byteCount = 0;
        double startedAt = 0;
    };

    mutable std::mutex lock_;
    const std::int64_t totalBytes_;
    const double bytesPerSecond_;
    std::int64_t completedBytesStorage_ = 0;
    std::optional<ActiveMessage> activeMessage_;
};

} // namespace q7
