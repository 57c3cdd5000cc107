#pragma once

#include "core/base/Bytes.hpp"
#include "platform/dispatch/MonotonicClock.hpp"
#include "platform/midi/MIDIPlatformStatus.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace q7 {

using MIDIEndpointRef = std::uint32_t;

// One SysEx message handed to the platform to send at the destination's pace.
// The platform keeps the request (by shared_ptr) until it has sent all of it
// or given up, then completes it once, on its own thread.
class MIDISysExSendRequest final {
public:
    // Called once with noError when every byte went out, else with the reason
    // (sendAbandoned after abandon(), or the backend's status, for example
    // when the destination went away).
    using Completion = std::function<void(MIDIStatus status)>;

    // deadline: when the sender stops waiting, on the platform's clock. A
    // platform that is held up by a receiver that cannot take more waits for
    // it until then and no longer; none waits until the request is abandoned.
    MIDISysExSendRequest(MIDIEndpointRef destination, Bytes bytes, Completion completion,
                         std::optional<MonotonicInstant> deadline = std::nullopt);
    MIDISysExSendRequest(const MIDISysExSendRequest&) = delete;
    MIDISysExSendRequest& operator=(const MIDISysExSendRequest&) = delete;

    MIDIEndpointRef destination() const noexcept { return destination_; }
    ByteSpan bytes() const noexcept { return bytes_; }
    std::optional<MonotonicInstant> deadline() const noexcept { return deadline_; }

    // Asks the platform to stop sending this request; it then completes it
    // with sendAbandoned (or noError if the last byte already went out).
    void abandon() noexcept { abandoned_.store(true, std::memory_order_release); }
    bool isAbandoned() const noexcept { return abandoned_.load(std::memory_order_acquire); }

    // For the platform: runs the completion the first time; later calls do
    // nothing. The completion runs without any lock of the request held. A
    // failing status takes the failure that the backend noted on this thread
    // for it (MIDIPlatformFailure), so that failedCall() can name the call.
    void complete(MIDIStatus status);
    bool isCompleted() const noexcept { return completed_.load(std::memory_order_acquire); }
    // The backend call that failed the request ("snd_seq_event_output_direct"),
    // empty when none was noted. Read it once the completion has run.
    const std::string& failedCall() const noexcept { return failedCall_; }

private:
    MIDIEndpointRef destination_;
    Bytes bytes_;
    Completion completion_;
    std::optional<MonotonicInstant> deadline_;
    std::string failedCall_;
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> completed_{false};
};

} // namespace q7
