/*
 * Wraps a base MIDI transport so that each operation and each callback also goes to an optional
 * diagnostic recorder and then on to the client's own handlers. Outgoing calls first check for a
 * remembered trace failure, record the request, call the base and record the outcome; incoming
 * callbacks arrive through weak-pointer lambdas installed by create, are recorded, then forwarded.
 * stateMutex_ guards the recorder, the selected endpoints and the remembered failure,
 * callbackMutex_ guards the client handlers, and refreshMutex_ serialises reinstalling the
 * optional raw and diagnostic paths. A recorder that is swapped out is finished outside the lock.
 */
#include "midi/capture/MIDITracingTransport.hpp"

#include "midi/capture/MIDIDiagnosticTraceError.hpp"
#include "midi/capture/MIDITraceEventFields.hpp"

#include <algorithm>
#include <exception>

namespace q7 {
namespace {

void finishIgnoringFailure(const std::shared_ptr<MIDIDiagnosticRecorder>& recorder) {
    try {
        recorder->finish();
    } catch (const std::exception&) {
        // A capture that is being let go has nobody left to report to.
    }
}

// The exception's what() text becomes the "error" field; the map is taken by value, so the
// caller's copy stays unchanged.
MIDIDiagnosticFields withError(MIDIDiagnosticFields fields, const std::exception& error) {
    fields["error"] = error.what();
    return fields;
}

std::string joined(std::string_view prefix, std::string_view suffix) {
    std::string text(prefix);
    text += suffix;
    return text;
}

} // namespace

// What differs between selecting the input and selecting the output.
struct MIDITracingTransport::Selection {
    // Member pointers let one select() serve both directions: the base method to call, the
    // snapshot list to search, and which selected-endpoint field of this transport to set.
    void (MIDITransporting::*select)(std::optional<std::int32_t>);
    std::vector<MIDIEndpoint> MIDIEndpointSnapshot::*endpoints;
    std::optional<MIDIEndpoint> MIDITracingTransport::*selected;
    const char* selectedEvent;
    const char* failedEvent;
};

const MIDITracingTransport::Selection MIDITracingTransport::inputSelection{
    &MIDITransporting::selectInput, &MIDIEndpointSnapshot::inputs, &MIDITracingTransport::selectedInput_,
    "midi.input.selected", "midi.input.selectionFailed"};

const MIDITracingTransport::Selection MIDITracingTransport::outputSelection{
    &MIDITransporting::selectOutput, &MIDIEndpointSnapshot::outputs, &MIDITracingTransport::selectedOutput_,
    "midi.output.selected", "midi.output.selectionFailed"};

// Construction and callback installation are split because weak_from_this only yields a usable
// pointer once a shared_ptr owns the object, which make_shared has done by the next line.
std::shared_ptr<MIDITracingTransport> MIDITracingTransport::create(std::shared_ptr<MIDITransporting> base,
                                                                   std::shared_ptr<MonotonicClock> clock) {
    auto transport = std::make_shared<MIDITracingTransport>(PrivateTag{}, std::move(base), std::move(clock));
    transport->installBaseCallbacks();
    return transport;
}

std::shared_ptr<MIDITracingTransport> MIDITracingTransport::create(std::shared_ptr<MIDITransporting> base,
                                                                   std::shared_ptr<MIDIDiagnosticRecorder> recorder,
                                                                   std::shared_ptr<MonotonicClock> clock) {
    // Recording starts after the callbacks are installed, so refreshOptionalBaseCallbacks can take
    // weak_from_this and the opening snapshot line follows.
    auto transport = create(std::move(base), std::move(clock));
    transport->startRecording(std::move(recorder));
    return transport;
}

MIDITracingTransport::MIDITracingTransport(PrivateTag, std::shared_ptr<MIDITransporting> base,
                                           std::shared_ptr<MonotonicClock> clock)
    : base_(std::move(base)), clock_(std::move(clock)) {}

// The lambdas hold only a weak pointer, so the base keeping them does not keep this transport
// alive, and a callback arriving after its release does nothing.
void MIDITracingTransport::installBaseCallbacks() {
    const std::weak_ptr<MIDITracingTransport> weak = weak_from_this();
    base_->setOnReceiveBytes([weak](const Bytes& message) {
        if (const auto self = weak.lock()) {
            self->receive(message);
        }
    });
    base_->setOnEndpointsChanged([weak](const MIDIEndpointSnapshot& snapshot) {
        if (const auto self = weak.lock()) {
            self->endpointsChanged(snapshot);
        }
    });
    base_->setOnTransportIssue([weak](const MIDITransportIssue& issue) {
        if (const auto self = weak.lock()) {
            self->transportIssue(issue);
        }
    });
}

// Installs the raw and diagnostic paths on the base only while the recorder or a client handler
// wants them, otherwise an empty handler; e.g. not recording with no raw handler set passes an
// empty RawReceiveBatchHandler. refreshMutex_ keeps two refreshes from interleaving, so the last
// set calls match the last state read.
void MIDITracingTransport::refreshOptionalBaseCallbacks() {
    const std::lock_guard refresh(refreshMutex_);
    const bool recording = isRecording();
    bool wantsRaw = false;
    bool wantsDiagnostics = false;
    {
        // The client handlers are only tested, not called, under callbackMutex_, and the lock is
        // released before calling into the base.
        const std::lock_guard lock(callbackMutex_);
        wantsRaw = static_cast<bool>(rawReceiveCallback_);
        wantsDiagnostics = static_cast<bool>(transportDiagnosticCallback_);
    }
    const std::weak_ptr<MIDITracingTransport> weak = weak_from_this();
    RawReceiveBatchHandler rawPath;
    if (recording || wantsRaw) {
        rawPath = [weak](const MIDIRawReceiveBatch& batch) {
            if (const auto self = weak.lock()) {
                self->receiveRaw(batch);
            }
        };
    }
    TransportDiagnosticHandler diagnosticPath;
    if (recording || wantsDiagnostics) {
        diagnosticPath = [weak](const MIDITransportDiagnosticEvent& event) {
            if (const auto self = weak.lock()) {
                self->transportDiagnostic(event);
            }
        };
    }
    base_->setOnRawReceiveBatch(std::move(rawPath));
    base_->setOnTransportDiagnostic(std::move(diagnosticPath));
}

void MIDITracingTransport::startRecording(std::shared_ptr<MIDIDiagnosticRecorder> recorder) {
    // A null recorder means stop.
    if (!recorder) {
        stopRecording();
        return;
    }
    std::shared_ptr<MIDIDiagnosticRecorder> previous;
    {
        const std::lock_guard lock(stateMutex_);
        // Swapped under the lock together with clearing the remembered failure, which belonged to
        // the previous capture.
        previous = std::exchange(recorder_, recorder);
        traceFailure_.reset();
    }
    // The old recorder is finished outside stateMutex_, and not when the same recorder is passed
    // again, since that would finish the capture being kept.
    if (previous && previous != recorder) {
        finishIgnoringFailure(previous);
    }
    refreshOptionalBaseCallbacks();
    // Each capture opens with the endpoints as they are now; a failure to write it is remembered,
    // not thrown.
    recordIgnoringFailure("midi.endpoints.snapshot", MIDITraceEventFields::endpoints(base_->endpointSnapshot()));
}

void MIDITracingTransport::stopRecording() {
    std::shared_ptr<MIDIDiagnosticRecorder> removed;
    {
        const std::lock_guard lock(stateMutex_);
        // Detached first, so callbacks that read the recorder from now on no longer write to it;
        // the optional base paths are then dropped unless a client handler still wants them, and
        // only after that is the capture finished.
        removed = std::exchange(recorder_, nullptr);
        traceFailure_.reset();
    }
    refreshOptionalBaseCallbacks();
    if (removed) {
        finishIgnoringFailure(removed);
    }
}

bool MIDITracingTransport::isRecording() const {
    const std::lock_guard lock(stateMutex_);
    return recorder_ != nullptr;
}

MIDITransporting::ReceiveBytesHandler MIDITracingTransport::onReceiveBytes() const {
    return readCallback(receiveCallback_);
}
void MIDITracingTransport::setOnReceiveBytes(ReceiveBytesHandler handler) {
    storeCallback(receiveCallback_, std::move(handler));
}
MIDITransporting::RawReceiveBatchHandler MIDITracingTransport::onRawReceiveBatch() const {
    return readCallback(rawReceiveCallback_);
}
void MIDITracingTransport::setOnRawReceiveBatch(RawReceiveBatchHandler handler) {
    // Storing a raw or diagnostic handler can change whether the base path is needed, so the base
    // callbacks are refreshed; the other handlers always have a base path from
    // installBaseCallbacks.
    storeCallback(rawReceiveCallback_, std::move(handler));
    refreshOptionalBaseCallbacks();
}
MIDITransporting::EndpointsChangedHandler MIDITracingTransport::onEndpointsChanged() const {
    return readCallback(endpointsCallback_);
}
void MIDITracingTransport::setOnEndpointsChanged(EndpointsChangedHandler handler) {
    storeCallback(endpointsCallback_, std::move(handler));
}
MIDITransporting::TransportIssueHandler MIDITracingTransport::onTransportIssue() const {
    return readCallback(transportIssueCallback_);
}
void MIDITracingTransport::setOnTransportIssue(TransportIssueHandler handler) {
    storeCallback(transportIssueCallback_, std::move(handler));
}
MIDITransporting::TransportDiagnosticHandler MIDITracingTransport::onTransportDiagnostic() const {
    return readCallback(transportDiagnosticCallback_);
}
void MIDITracingTransport::setOnTransportDiagnostic(TransportDiagnosticHandler handler) {
    storeCallback(transportDiagnosticCallback_, std::move(handler));
    refreshOptionalBaseCallbacks();
}

MIDIEndpointSnapshot MIDITracingTransport::endpointSnapshot() {
    MIDIEndpointSnapshot snapshot = base_->endpointSnapshot();
    // Each snapshot a client asks for is also traced.
    recordIgnoringFailure("midi.endpoints.snapshot", MIDITraceEventFields::endpoints(snapshot));
    return snapshot;
}

void MIDITracingTransport::selectInput(std::optional<std::int32_t> id) { select(inputSelection, id); }
void MIDITracingTransport::selectOutput(std::optional<std::int32_t> id) { select(outputSelection, id); }

void MIDITracingTransport::select(const Selection& selection, std::optional<std::int32_t> id) {
    // A remembered trace failure stops the selection before it reaches the base.
    guardTraceFailure();
    try {
        (base_.get()->*selection.select)(id);
        // An identifier the base accepts but does not list selects no endpoint here.
        std::optional<MIDIEndpoint> endpoint;
        if (id) {
            // The base is asked again after selecting because the identifier carries no name; e.g.
            // an id absent from the list records "endpoint" = "none".
            const MIDIEndpointSnapshot snapshot = base_->endpointSnapshot();
            const std::vector<MIDIEndpoint>& listed = snapshot.*selection.endpoints;
            const auto found = std::find_if(listed.begin(), listed.end(),
                                            [&](const MIDIEndpoint& candidate) { return candidate.id == *id; });
            if (found != listed.end()) {
                endpoint = *found;
            }
        }
        std::shared_ptr<MIDIDiagnosticRecorder> recorder;
        {
            const std::lock_guard lock(stateMutex_);
            // Stored even when not recording, so SysEx lines of a later capture still carry the
            // current endpoint.
            this->*selection.selected = endpoint;
            recorder = recorder_;
        }
        if (recorder) {
            // A failure to write the selection line throws only while this recorder is still
            // attached; it then reaches the catch below, which writes the failed event and
            // rethrows even though the base call succeeded.
            recordUnlessDetached(recorder, selection.selectedEvent, MIDITraceEventFields::endpoint(endpoint));
        }
    } catch (const std::exception& error) {
        // The failure line never throws, so the base's exception is what propagates.
        recordIgnoringFailure(selection.failedEvent, withError({}, error));
        throw;
    }
}

void MIDITracingTransport::send(ByteSpan sysEx) { send(sysEx, SendProgressHandler{}); }

void MIDITracingTransport::send(ByteSpan sysEx, const SendProgressHandler& progress) {
    guardTraceFailure();
    std::shared_ptr<MIDIDiagnosticRecorder> recorder;
    std::optional<MIDIEndpoint> output;
    {
        const std::lock_guard lock(stateMutex_);
        // The recorder and output are copied under the lock and used without it, so a concurrent
        // stopRecording does not change this send halfway.
        recorder = recorder_;
        output = selectedOutput_;
    }
    // Read before the SysEx file and request line are written, so the submitted duration includes
    // those writes as well as the base send.
    const MonotonicInstant start = clock_->now();
    const MIDIDiagnosticFields length{{"messageLength", std::to_string(sysEx.size())}};
    if (recorder) {
        try {
            recorder->recordSysEx("out", output ? std::optional(output->id) : std::nullopt,
                                  output ? std::optional(output->name) : std::nullopt, sysEx);
            recorder->record("midi.send.requested", length);
        } catch (const std::exception& error) {
            // While the recorder is still attached, its failure is remembered and the send fails
            // before reaching the base; if it was detached meanwhile, the send goes on without it.
            if (isAttached(recorder)) {
                noteFailure(recorder, error.what());
                throw;
            }
            recorder.reset(); // its capture is over: the message goes out unrecorded
        }
    }
    try {
        base_->send(sysEx, progress);
    } catch (const std::exception& error) {
        // Uses the copy taken at the start, null when it was detached above, so the outcome lands
        // in the same capture as the request or in none.
        recordIgnoringFailure(recorder, "midi.send.failed", withError(length, error));
        throw;
    }
    const auto duration = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->now() - start).count();
    MIDIDiagnosticFields submitted = length;
    // Clamped to 0 should the clock read earlier than start; e.g. a 2.5 ms submission is written
    // as 2500000.
    submitted["localSubmissionDurationNanoseconds"] = std::to_string(std::max<std::int64_t>(duration, 0));
    recordIgnoringFailure(recorder, "midi.send.submitted", submitted);
}

// Shared by the operations that record a request, then a failure or completion under one prefix:
// e.g. "midi.cancel" gives "midi.cancel.requested", then "midi.cancel.failed" or
// "midi.cancel.completed".
template <typename Call>
void MIDITracingTransport::guardedCall(std::string_view eventPrefix, const MIDIDiagnosticFields& fields, Call call) {
    guardTraceFailure();
    // A failure to record the request fails the operation but is not kept:
    // nothing has reached the base yet.
    if (const auto recorder = currentRecorder()) {
        recordUnlessDetached(recorder, joined(eventPrefix, ".requested"), fields);
    }
    try {
        call();
    } catch (const std::exception& error) {
        // The failure and completion lines go to whichever recorder is current then, which may
        // differ from the one that took the request.
        recordIgnoringFailure(joined(eventPrefix, ".failed"), withError(fields, error));
        throw;
    }
    recordIgnoringFailure(joined(eventPrefix, ".completed"), fields);
}

void MIDITracingTransport::cancelPendingSends() {
    guardedCall("midi.cancel", {}, [this] { base_->cancelPendingSends(); });
}

void MIDITracingTransport::configureMaximumSysExSpeed(std::optional<std::int64_t> bytesPerSecond) {
    // An empty speed is traced as "restore".
    const MIDIDiagnosticFields value{{"value", bytesPerSecond ? std::to_string(*bytesPerSecond) : "restore"}};
    guardedCall("midi.maximumSysExSpeed", value, [&] { base_->configureMaximumSysExSpeed(bytesPerSecond); });
}

void MIDITracingTransport::cancelPendingReceives() {
    // No trace guard here: cancelling receives goes ahead even after a trace failure, and a
    // failure to record it is only remembered.
    recordIgnoringFailure("midi.receive.cancelRequested", {});
    base_->cancelPendingReceives();
    recordIgnoringFailure("midi.receive.cancelCompleted", {});
}

void MIDITracingTransport::drainPendingReceives(double quietFor, double timeout, ReceiveDrainCompletion completion) {
    recordIgnoringFailure("midi.receive.drainRequested",
                          {{"quietIntervalSeconds", MIDITraceEventFields::seconds(quietFor)},
                           {"timeoutSeconds", MIDITraceEventFields::seconds(timeout)}});
    // The request is recorded now and the outcome from the base's completion, which may run later.
    base_->drainPendingReceives(
        quietFor, timeout,
        [weak = weak_from_this(), completion = std::move(completion)](const MIDIReceiveDrainResult& result) {
            if (const auto self = weak.lock()) {
                self->recordIgnoringFailure(
                    "midi.receive.drainCompleted",
                    {{"didReachQuiescence", result.didReachQuiescence ? "true" : "false"},
                     {"incompleteMessageByteCount", std::to_string(result.incompleteMessageByteCount)}});
            }
            if (completion) {
                completion(result);
            }
        });
}

void MIDITracingTransport::receive(const Bytes& message) {
    std::shared_ptr<MIDIDiagnosticRecorder> recorder;
    std::optional<MIDIEndpoint> input;
    {
        const std::lock_guard lock(stateMutex_);
        recorder = recorder_;
        input = selectedInput_;
    }
    // Incoming SysEx is written to a .syx file before the client sees it; a write failure is
    // remembered rather than thrown, so the message still reaches the client from within the
    // base's callback.
    if (recorder) {
        try {
            recorder->recordSysEx("in", input ? std::optional(input->id) : std::nullopt,
                                  input ? std::optional(input->name) : std::nullopt, message);
        } catch (const std::exception& error) {
            noteFailure(recorder, error.what());
        }
    }
    if (const auto handler = readCallback(receiveCallback_)) {
        handler(message);
    }
}

void MIDITracingTransport::receiveRaw(const MIDIRawReceiveBatch& batch) {
    // A batch is written to the raw file before the client's handler gets it; as with SysEx, a
    // write failure is remembered, not thrown.
    if (const auto recorder = currentRecorder()) {
        try {
            recorder->recordRawReceiveBatch(batch);
        } catch (const std::exception& error) {
            noteFailure(recorder, error.what());
        }
    }
    if (const auto handler = readCallback(rawReceiveCallback_)) {
        handler(batch);
    }
}

void MIDITracingTransport::endpointsChanged(const MIDIEndpointSnapshot& snapshot) {
    recordIgnoringFailure("midi.endpoints.changed", MIDITraceEventFields::endpoints(snapshot));
    if (const auto handler = readCallback(endpointsCallback_)) {
        handler(snapshot);
    }
}

void MIDITracingTransport::transportIssue(const MIDITransportIssue& issue) {
    recordIgnoringFailure("midi.transport.issue", MIDITraceEventFields::issue(issue));
    if (const auto handler = readCallback(transportIssueCallback_)) {
        handler(issue);
    }
}

void MIDITracingTransport::transportDiagnostic(const MIDITransportDiagnosticEvent& event) {
    // Diagnostic events are traced under their own name with a fixed prefix, e.g. name "x" becomes
    // "midi.transport.x", carrying the event's fields unchanged.
    recordIgnoringFailure(joined("midi.transport.", event.name), event.fields);
    if (const auto handler = readCallback(transportDiagnosticCallback_)) {
        handler(event);
    }
}

std::shared_ptr<MIDIDiagnosticRecorder> MIDITracingTransport::currentRecorder() const {
    const std::lock_guard lock(stateMutex_);
    return recorder_;
}

void MIDITracingTransport::guardTraceFailure() const {
    // Copied under the lock and thrown outside it; with no recorder attached nothing is thrown.
    std::optional<std::string> failure;
    {
        const std::lock_guard lock(stateMutex_);
        if (recorder_) {
            failure = traceFailure_;
        }
    }
    if (failure) {
        throw MIDIDiagnosticTraceError::previousWriteFailed(std::move(*failure));
    }
}

void MIDITracingTransport::noteFailure(const std::shared_ptr<MIDIDiagnosticRecorder>& recorder,
                                       std::string description) {
    const std::lock_guard lock(stateMutex_);
    // Only the first failure of the attached recorder is kept; a failure from a recorder already
    // swapped out is dropped, so it cannot block a newer capture.
    if (recorder_ == recorder && !traceFailure_) {
        traceFailure_ = std::move(description);
    }
}

bool MIDITracingTransport::isAttached(const std::shared_ptr<MIDIDiagnosticRecorder>& recorder) const {
    const std::lock_guard lock(stateMutex_);
    return recorder_ == recorder;
}

void MIDITracingTransport::recordUnlessDetached(const std::shared_ptr<MIDIDiagnosticRecorder>& recorder,
                                                std::string_view event, const MIDIDiagnosticFields& fields) {
    // A failure from a recorder detached meanwhile is swallowed since its capture has ended; for
    // the attached one the error propagates to the caller without being remembered.
    try {
        recorder->record(event, fields);
    } catch (const std::exception&) {
        if (isAttached(recorder)) {
            throw;
        }
    }
}

void MIDITracingTransport::recordIgnoringFailure(std::string_view event, const MIDIDiagnosticFields& fields) {
    recordIgnoringFailure(currentRecorder(), event, fields);
}

void MIDITracingTransport::recordIgnoringFailure(const std::shared_ptr<MIDIDiagnosticRecorder>& recorder,
                                                 std::string_view event, const MIDIDiagnosticFields& fields) {
    // Lets callers pass a recorder that was never set or was cleared before the call.
    if (!recorder) {
        return;
    }
    try {
        recorder->record(event, fields);
    } catch (const std::exception& error) {
        noteFailure(recorder, error.what());
    }
}

} // namespace q7
