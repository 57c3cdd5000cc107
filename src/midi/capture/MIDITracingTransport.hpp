#pragma once

#include "midi/capture/MIDIDiagnosticFields.hpp"
#include "midi/capture/MIDIDiagnosticRecorder.hpp"
#include "midi/transport/MIDITransporting.hpp"
#include "platform/dispatch/MonotonicClock.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace q7 {

// A transport that forwards every operation and every callback to its base
// and, while a recorder is attached, records what passes through: "midi."
// events around operations and callbacks, one .syx file per complete message
// in either direction, and the raw input batches. Without a recorder it writes
// nothing and only adds a lock-and-copy step per call.
//
// Once a capture write has failed, the operations that change MIDI state
// (selections, sends, cancelling sends, the speed) fail at once with
// MIDIDiagnosticTraceError::previousWriteFailed until the capture is stopped or
// replaced; every other path keeps forwarding. A send reaches the base only
// after its message is on disk, so no message leaves unrecorded while its
// capture runs; one that meets a capture stopped or replaced under it goes out
// unrecorded, since the capture is only a side record of the user's transfer.
//
// The callbacks installed on the base hold the decorator weakly and do nothing
// once it is gone. The base's raw-batch and diagnostic callbacks are set only
// while a recorder is attached or the decorator's own are set, so that the
// receive ingress counts nothing it does not have to. The decorator never
// holds two of its state and callback locks at once, and calls its base, its
// recorder's finish and every callback with neither held.
class MIDITracingTransport final : public MIDITransporting,
                                   public std::enable_shared_from_this<MIDITracingTransport> {
    struct PrivateTag {};

public:
    // Wraps base, installing the message, endpoint and issue paths on it.
    static std::shared_ptr<MIDITracingTransport> create(std::shared_ptr<MIDITransporting> base,
                                                        std::shared_ptr<MonotonicClock> clock = MonotonicClock::system());
    // create(base) followed by startRecording(recorder).
    static std::shared_ptr<MIDITracingTransport> create(std::shared_ptr<MIDITransporting> base,
                                                        std::shared_ptr<MIDIDiagnosticRecorder> recorder,
                                                        std::shared_ptr<MonotonicClock> clock = MonotonicClock::system());

    MIDITracingTransport(PrivateTag, std::shared_ptr<MIDITransporting> base, std::shared_ptr<MonotonicClock> clock);

    // Attaches recorder and clears an earlier write failure; a different
    // recorder attached before is finished (a failure of that is ignored).
    // Records "midi.endpoints.snapshot". A null recorder stops recording.
    void startRecording(std::shared_ptr<MIDIDiagnosticRecorder> recorder);
    // Detaches and finishes the recorder, ignoring a failure, and clears an
    // earlier write failure.
    void stopRecording();
    bool isRecording() const;
    // The transport every operation is forwarded to.
    const std::shared_ptr<MIDITransporting>& base() const noexcept { return base_; }

    ReceiveBytesHandler onReceiveBytes() const override;
    void setOnReceiveBytes(ReceiveBytesHandler handler) override;
    RawReceiveBatchHandler onRawReceiveBatch() const override;
    void setOnRawReceiveBatch(RawReceiveBatchHandler handler) override;
    EndpointsChangedHandler onEndpointsChanged() const override;
    void setOnEndpointsChanged(EndpointsChangedHandler handler) override;
    TransportIssueHandler onTransportIssue() const override;
    void setOnTransportIssue(TransportIssueHandler handler) override;
    TransportDiagnosticHandler onTransportDiagnostic() const override;
    void setOnTransportDiagnostic(TransportDiagnosticHandler handler) override;

    MIDIEndpointSnapshot endpointSnapshot() override;
    // Besides the base's errors these throw previousWriteFailed, or the
    // capture's own error when the selection could not be recorded (the base's
    // selection has then taken effect).
    void selectInput(std::optional<std::int32_t> id) override;
    void selectOutput(std::optional<std::int32_t> id) override;
    // Besides the base's errors, throws previousWriteFailed or the capture's
    // error when the message could not be recorded; the base then never sees it.
    void send(ByteSpan sysEx) override;
    void send(ByteSpan sysEx, const SendProgressHandler& progress) override;
    void cancelPendingSends() override;
    void cancelPendingReceives() override;
    // The completion is called with the base's result even when the decorator
    // is gone by then.
    void drainPendingReceives(double quietFor, double timeout, ReceiveDrainCompletion completion) override;
    void configureMaximumSysExSpeed(std::optional<std::int64_t> bytesPerSecond) override;

private:
    struct Selection;
    static const Selection inputSelection;
    static const Selection outputSelection;

    void installBaseCallbacks();
    void refreshOptionalBaseCallbacks();

    void receive(const Bytes& message);
    void receiveRaw(const MIDIRawReceiveBatch& batch);
    void endpointsChanged(const MIDIEndpointSnapshot& snapshot);
    void transportIssue(const MIDITransportIssue& issue);
    void transportDiagnostic(const MIDITransportDiagnosticEvent& event);

    void select(const Selection& selection, std::optional<std::int32_t> id);
    template <typename Call>
    void guardedCall(std::string_view eventPrefix, const MIDIDiagnosticFields& fields, Call call);

    std::shared_ptr<MIDIDiagnosticRecorder> currentRecorder() const;
    // Fails with previousWriteFailed while a recorder is attached and one of
    // its writes has failed.
    void guardTraceFailure() const;
    // A write that read the recorder just before the capture was stopped or
    // replaced meets a recorder that has left: its capture is over, so the
    // write records nothing and fails nothing.
    bool isAttached(const std::shared_ptr<MIDIDiagnosticRecorder>& recorder) const;
    // Keeps the first failure since the last attach or detach, and only while
    // the recorder that failed is still the one attached.
    void noteFailure(const std::shared_ptr<MIDIDiagnosticRecorder>& recorder, std::string description);
    // Throws what the write threw unless recorder has left by then.
    void recordUnlessDetached(const std::shared_ptr<MIDIDiagnosticRecorder>& recorder, std::string_view event,
                              const MIDIDiagnosticFields& fields);
    // On the attached recorder, or on the one a send started with.
    void recordIgnoringFailure(std::string_view event, const MIDIDiagnosticFields& fields);
    void recordIgnoringFailure(const std::shared_ptr<MIDIDiagnosticRecorder>& recorder, std::string_view event,
                               const MIDIDiagnosticFields& fields);

    template <typename T>
    T readCallback(const T& slot) const {
        const std::lock_guard lock(callbackMutex_);
        return slot;
    }
    template <typename T>
    void storeCallback(T& slot, T handler) {
        {
            const std::lock_guard lock(callbackMutex_);
            std::swap(slot, handler);
        }
        // The replaced handler is destroyed here, outside the lock.
    }

    const std::shared_ptr<MIDITransporting> base_;
    const std::shared_ptr<MonotonicClock> clock_;

    mutable std::mutex callbackMutex_;
    ReceiveBytesHandler receiveCallback_;
    RawReceiveBatchHandler rawReceiveCallback_;
    EndpointsChangedHandler endpointsCallback_;
    TransportIssueHandler transportIssueCallback_;
    TransportDiagnosticHandler transportDiagnosticCallback_;

    mutable std::mutex stateMutex_;
    std::shared_ptr<MIDIDiagnosticRecorder> recorder_;
    std::optional<MIDIEndpoint> selectedInput_;
    std::optional<MIDIEndpoint> selectedOutput_;
    std::optional<std::string> traceFailure_;

    // Held for a whole refresh of the base's optional callbacks, so that the
    // last refresh always sets what the latest state asks for: two refreshes
    // that overlapped could otherwise leave the raw path unset while recording.
    std::mutex refreshMutex_;
};

} // namespace q7
