#pragma once

#include "midi/transport/MIDITransporting.hpp"

#include <deque>
#include <mutex>
#include <vector>

namespace q7 {

// The transport that needs no MIDI hardware: fixed endpoint lists, every sent
// message recorded, selections and the requested speed remembered,
// cancellations and drain requests counted. Received messages, raw batches,
// issues and diagnostic events arrive only when injected; with loopback on,
// every sent message also comes back as a received one. Handlers run on the
// thread of the call that causes them.
class MockMIDITransport final : public MIDITransporting {
public:
    explicit MockMIDITransport(MIDIEndpointSnapshot snapshot);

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
    void selectInput(std::optional<std::int32_t> id) override;
    // Selecting another output, or none, forgets the configured speed.
    void selectOutput(std::optional<std::int32_t> id) override;
    using MIDITransporting::send;
    // Checks the framing and the payload as a SysEx7 encoding would, then
    // needs an output; records the message and, with loopback on, delivers it.
    void send(ByteSpan sysEx) override;
    void cancelPendingSends() override;
    void cancelPendingReceives() override;
    // The durations are ignored; the drain completes at once, or waits for
    // completeNextReceiveDrain when automatic completion is off.
    void drainPendingReceives(double quietFor, double timeout, ReceiveDrainCompletion completion) override;
    // None forgets the speed; a value from 1 to 2,147,483,647 needs an output.
    void configureMaximumSysExSpeed(std::optional<std::int64_t> bytesPerSecond) override;

    // Replaces the endpoint lists and reports them; selections stay as they are.
    void replaceEndpoints(MIDIEndpointSnapshot snapshot);
    void injectReceived(const Bytes& message);
    void injectRawReceiveBatch(const MIDIRawReceiveBatch& batch);
    void injectIssue(const MIDITransportIssue& issue);
    void injectDiagnostic(const MIDITransportDiagnosticEvent& event);
    // Completes the oldest waiting drain with result; nothing when none waits.
    void completeNextReceiveDrain(const MIDIReceiveDrainResult& result);

    std::vector<Bytes> sentMessages() const;
    std::optional<std::int32_t> selectedInputID() const;
    std::optional<std::int32_t> selectedOutputID() const;
    std::int64_t cancellationCount() const;
    std::int64_t receiveCancellationCount() const;
    std::int64_t receiveDrainRequestCount() const;
    std::optional<std::int64_t> configuredMaximumSysExSpeed() const;
    bool automaticallyCompletesReceiveDrains() const;
    void setAutomaticallyCompletesReceiveDrains(bool value);
    bool loopbackEnabled() const;
    void setLoopbackEnabled(bool value);

private:
    template <typename T>
    T read(const T& field) const {
        const std::lock_guard lock(mutex_);
        return field;
    }
    template <typename T>
    void replace(T& field, T value) {
        const std::lock_guard lock(mutex_);
        std::swap(field, value); // the old value is destroyed after the lock is released
    }

    mutable std::mutex mutex_;
    MIDIEndpointSnapshot snapshot_;
    ReceiveBytesHandler receiveCallback_;
    RawReceiveBatchHandler rawReceiveCallback_;
    EndpointsChangedHandler endpointsCallback_;
    TransportIssueHandler transportIssueCallback_;
    TransportDiagnosticHandler transportDiagnosticCallback_;
    std::vector<Bytes> sentMessages_;
    std::optional<std::int32_t> selectedInput_;
    std::optional<std::int32_t> selectedOutput_;
    std::int64_t cancellationCount_ = 0;
    std::int64_t receiveCancellationCount_ = 0;
    std::int64_t receiveDrainRequestCount_ = 0;
    bool automaticallyCompletesReceiveDrains_ = true;
    std::deque<ReceiveDrainCompletion> receiveDrainCompletions_;
    std::optional<std::int64_t> speed_;
    bool loopback_ = false;
};

} // namespace q7
