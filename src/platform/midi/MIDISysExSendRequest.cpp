/*
 * Completes a SysEx send request at most once: an atomic flag lets only the first caller through,
 * a failing status picks up the call noted for it, and the completion is moved out before it runs.
 */
#include "platform/midi/MIDISysExSendRequest.hpp"

#include "platform/midi/MIDIPlatformFailure.hpp"

#include <utility>

namespace q7 {

MIDISysExSendRequest::MIDISysExSendRequest(MIDIEndpointRef destination, Bytes bytes, Completion completion,
                                           std::optional<MonotonicInstant> deadline)
    : destination_(destination), bytes_(std::move(bytes)), completion_(std::move(completion)), deadline_(deadline) {}

void MIDISysExSendRequest::complete(MIDIStatus status) {
    if (completed_.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    if (status != MIDIPlatformStatus::noError) {
        // takeCall reads a thread-local note, so it only finds a failure noted on this same
        // thread.
        failedCall_ = MIDIPlatformFailure::takeCall(status);
    }
    if (completion_) {
        // Moved out so that whatever the completion holds goes with the call.
        Completion completion = std::move(completion_);
        completion(status);
    }
}

} // namespace q7
