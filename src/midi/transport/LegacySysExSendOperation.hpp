#pragma once

#include "core/base/Bytes.hpp"
#include "platform/dispatch/MonotonicClock.hpp"
#include "platform/midi/MIDISysExSendRequest.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace q7 {

// One SysEx message on its way out through the platform's SysEx send: the
// request (which owns a copy of the message) and the wait for its completion.
// The request's completion holds the operation weakly, so an operation whose
// sender has given up goes away even if the platform never completes it.
class LegacySysExSendOperation final {
    struct Passkey {};

public:
    // deadline: when the sender gives up waiting for the completion.
    static std::shared_ptr<LegacySysExSendOperation> make(MIDIEndpointRef destination, ByteSpan message,
                                                          MonotonicInstant deadline);

    explicit LegacySysExSendOperation(Passkey) {}

    const std::shared_ptr<MIDISysExSendRequest>& request() const noexcept { return request_; }

    // The platform's completion, on its thread.
    void completed(MIDIStatus status);

    // Waits until the platform completed the request or clock reaches
    // deadline: the completion's status, or none when the time ran out.
    std::optional<MIDIStatus> waitUntil(MonotonicClock& clock, MonotonicInstant deadline);

private:
    std::shared_ptr<MIDISysExSendRequest> request_;
    std::mutex mutex_;
    std::condition_variable condition_;
    std::optional<MIDIStatus> status_;
};

} // namespace q7
