/*
 * A hardware-free transport that keeps every effect in fields guarded by the single mutex_.
 * Getters copy under the lock through read, and setters swap through replace. Each method that
 * calls out copies the handler under the lock and calls it only after releasing it, so a handler
 * may call back into this object without deadlocking. Drains either complete at once or wait in a
 * queue until completeNextReceiveDrain releases them, oldest first.
 */
#include "midi/transport/MockMIDITransport.hpp"

#include "midi/transport/SysEx7UMPCodec.hpp"

#include <algorithm>
#include <limits>

namespace q7 {
namespace {

// Linear scan by id; a duplicated id in the list still counts as listed.
bool lists(const std::vector<MIDIEndpoint>& endpoints, std::int32_t id) {
    return std::any_of(endpoints.begin(), endpoints.end(), [id](const MIDIEndpoint& e) { return e.id == id; });
}

} // namespace

MockMIDITransport::MockMIDITransport(MIDIEndpointSnapshot snapshot) : snapshot_(std::move(snapshot)) {}

MIDITransporting::ReceiveBytesHandler MockMIDITransport::onReceiveBytes() const { return read(receiveCallback_); }
void MockMIDITransport::setOnReceiveBytes(ReceiveBytesHandler handler) { replace(receiveCallback_, std::move(handler)); }
MIDITransporting::RawReceiveBatchHandler MockMIDITransport::onRawReceiveBatch() const {
    return read(rawReceiveCallback_);
}
void MockMIDITransport::setOnRawReceiveBatch(RawReceiveBatchHandler handler) {
    replace(rawReceiveCallback_, std::move(handler));
}
MIDITransporting::EndpointsChangedHandler MockMIDITransport::onEndpointsChanged() const {
    return read(endpointsCallback_);
}
void MockMIDITransport::setOnEndpointsChanged(EndpointsChangedHandler handler) {
    replace(endpointsCallback_, std::move(handler));
}
MIDITransporting::TransportIssueHandler MockMIDITransport::onTransportIssue() const {
    return read(transportIssueCallback_);
}
void MockMIDITransport::setOnTransportIssue(TransportIssueHandler handler) {
    replace(transportIssueCallback_, std::move(handler));
}
MIDITransporting::TransportDiagnosticHandler MockMIDITransport::onTransportDiagnostic() const {
    return read(transportDiagnosticCallback_);
}
void MockMIDITransport::setOnTransportDiagnostic(TransportDiagnosticHandler handler) {
    replace(transportDiagnosticCallback_, std::move(handler));
}

MIDIEndpointSnapshot MockMIDITransport::endpointSnapshot() { return read(snapshot_); }

// The check and the store happen under one lock, so replaceEndpoints cannot change the lists
// between them.
void MockMIDITransport::selectInput(std::optional<std::int32_t> id) {
    const std::lock_guard lock(mutex_);
    if (id && !lists(snapshot_.inputs, *id)) {
        throw MIDITransportError::endpointUnavailable(*id);
    }
    selectedInput_ = id;
}

void MockMIDITransport::selectOutput(std::optional<std::int32_t> id) {
    const std::lock_guard lock(mutex_);
    if (id && !lists(snapshot_.outputs, *id)) {
        throw MIDITransportError::endpointUnavailable(*id);
    }
    if (id == selectedOutput_) {
        return; // the same output, or still none: the configured speed stays
    }
    selectedOutput_ = id;
    // Example: with output 3 selected and speed 3125 configured, selecting output 4 clears speed_,
    // and configuredMaximumSysExSpeed then returns none.
    speed_.reset();
}

// Encoding runs before the output check and before the lock. A badly framed message therefore
// fails in the codec even when no output is selected, and it is never recorded.
void MockMIDITransport::send(ByteSpan sysEx) {
    // Only the validation of the encoding matters here; the packets are dropped.
    SysEx7UMPCodec::encode(sysEx, 0);
    ReceiveBytesHandler loopbackReceiver;
    // The copy is made outside the lock. The recorded entry and the message delivered by loopback
    // come from this one copy.
    Bytes message(sysEx.begin(), sysEx.end());
    {
        const std::lock_guard lock(mutex_);
        if (!selectedOutput_) {
            throw MIDITransportError::noOutputSelected();
        }
        sentMessages_.push_back(message);
        if (loopback_) {
            loopbackReceiver = receiveCallback_;
        }
    }
    // The loopback handler runs after the lock is released, so it may call send or any other
    // member again.
    if (loopbackReceiver) {
        loopbackReceiver(message);
    }
}

void MockMIDITransport::cancelPendingSends() {
    const std::lock_guard lock(mutex_);
    ++cancellationCount_;
}

void MockMIDITransport::cancelPendingReceives() {
    const std::lock_guard lock(mutex_);
    ++receiveCancellationCount_;
}

// Both durations are ignored. The request is counted even when it completes at once.
void MockMIDITransport::drainPendingReceives(double, double, ReceiveDrainCompletion completion) {
    {
        const std::lock_guard lock(mutex_);
        ++receiveDrainRequestCount_;
        // The completion is queued even when it is empty; completeNextReceiveDrain later skips
        // calling an empty one.
        if (!automaticallyCompletesReceiveDrains_) {
            receiveDrainCompletions_.push_back(std::move(completion));
            return;
        }
    }
    // Automatic completion reports quiet with zero incomplete bytes, on the caller's thread and
    // outside the lock.
    if (completion) {
        completion(MIDIReceiveDrainResult(true, 0));
    }
}

// The oldest completion is taken out of the queue under the lock and called outside it, so the
// completion may queue another drain.
void MockMIDITransport::completeNextReceiveDrain(const MIDIReceiveDrainResult& result) {
    ReceiveDrainCompletion completion;
    {
        const std::lock_guard lock(mutex_);
        if (receiveDrainCompletions_.empty()) {
            return;
        }
        completion = std::move(receiveDrainCompletions_.front());
        receiveDrainCompletions_.pop_front();
    }
    if (completion) {
        completion(result);
    }
}

// Clearing the speed with none always succeeds, even with no output selected. The range is checked
// before the output. For example, 0 or 2,147,483,648 with no output fails with
// invalidMaximumSysExSpeed, not noOutputSelected.
void MockMIDITransport::configureMaximumSysExSpeed(std::optional<std::int64_t> bytesPerSecond) {
    const std::lock_guard lock(mutex_);
    if (!bytesPerSecond) {
        speed_.reset();
        return;
    }
    if (*bytesPerSecond < 1 || *bytesPerSecond > std::numeric_limits<std::int32_t>::max()) {
        throw MIDITransportError::invalidMaximumSysExSpeed(*bytesPerSecond);
    }
    if (!selectedOutput_) {
        throw MIDITransportError::noOutputSelected();
    }
    speed_ = bytesPerSecond;
}

// The handler receives the local snapshot rather than snapshot_, so it sees this call's lists even
// if another replacement lands meanwhile. Selections are not checked against the new lists.
void MockMIDITransport::replaceEndpoints(MIDIEndpointSnapshot snapshot) {
    EndpointsChangedHandler handler;
    {
        const std::lock_guard lock(mutex_);
        snapshot_ = snapshot;
        handler = endpointsCallback_;
    }
    if (handler) {
        handler(snapshot);
    }
}

// Each inject method copies the handler through its getter and calls it unlocked; when no handler
// is set, the injected value is dropped.
void MockMIDITransport::injectReceived(const Bytes& message) {
    if (const ReceiveBytesHandler handler = onReceiveBytes()) {
        handler(message);
    }
}

void MockMIDITransport::injectRawReceiveBatch(const MIDIRawReceiveBatch& batch) {
    if (const RawReceiveBatchHandler handler = onRawReceiveBatch()) {
        handler(batch);
    }
}

void MockMIDITransport::injectIssue(const MIDITransportIssue& issue) {
    if (const TransportIssueHandler handler = onTransportIssue()) {
        handler(issue);
    }
}

void MockMIDITransport::injectDiagnostic(const MIDITransportDiagnosticEvent& event) {
    if (const TransportDiagnosticHandler handler = onTransportDiagnostic()) {
        handler(event);
    }
}

// Each getter returns a copy taken under the lock, so later sends do not change a vector that has
// already been returned.
std::vector<Bytes> MockMIDITransport::sentMessages() const { return read(sentMessages_); }
std::optional<std::int32_t> MockMIDITransport::selectedInputID() const { return read(selectedInput_); }
std::optional<std::int32_t> MockMIDITransport::selectedOutputID() const { return read(selectedOutput_); }
std::int64_t MockMIDITransport::cancellationCount() const { return read(cancellationCount_); }
std::int64_t MockMIDITransport::receiveCancellationCount() const { return read(receiveCancellationCount_); }
std::int64_t MockMIDITransport::receiveDrainRequestCount() const { return read(receiveDrainRequestCount_); }
std::optional<std::int64_t> MockMIDITransport::configuredMaximumSysExSpeed() const { return read(speed_); }
bool MockMIDITransport::automaticallyCompletesReceiveDrains() const {
    return read(automaticallyCompletesReceiveDrains_);
}
// Turning automatic completion back on does not release drains already queued; they still wait for
// completeNextReceiveDrain.
void MockMIDITransport::setAutomaticallyCompletesReceiveDrains(bool value) {
    replace(automaticallyCompletesReceiveDrains_, value);
}
bool MockMIDITransport::loopbackEnabled() const { return read(loopback_); }
// Loopback is read inside each send's locked section, so a change takes effect from the next send.
void MockMIDITransport::setLoopbackEnabled(bool value) { replace(loopback_, value); }

} // namespace q7
