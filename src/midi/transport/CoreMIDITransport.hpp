#pragma once

#include "midi/transport/MIDI1SysExStreamDecoder.hpp"
#include "midi/transport/MIDITransporting.hpp"
#include "midi/transport/NativeMIDIReceiveBatch.hpp"
#include "midi/transport/NativeMIDIReceiveIngress.hpp"
#include "platform/dispatch/MonotonicClock.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "platform/midi/MIDIPlatform.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace q7 {

class LegacySysExSendOperation;

// The transport that talks to the platform's MIDI service through
// MIDIPlatform: one client with an input and an output port, one selected
// source received through a receive ingress, one selected destination.
//
// Threads: receive work, endpoint updates and drain steps run on the receive
// queue; Turbo sends run on the send queue while the sender waits. Lock
// order: input selection before state, input selection before callbacks, the
// send lock before state, state before callbacks; every callback is called
// with none of the transport's locks held.
//
// stop() (also run by the destructor) ends the sends, joins the send queue,
// then ends the platform's callbacks for this client and joins the receive
// ingress and the receive queue before anything of the transport is destroyed.
class CoreMIDITransport final : public MIDITransporting, public std::enable_shared_from_this<CoreMIDITransport> {
    struct Passkey {};

public:
    // The largest message sent, and the limit of every receive decoder.
    static constexpr std::int64_t maximumMessageBytes = 16'777'216;
    // Standard MIDI 1.0 carries 3,125 bytes per second; above it sends take the Turbo way.
    static constexpr std::int32_t standardMIDISpeed = 3'125;

    struct Options {
        std::shared_ptr<MonotonicClock> clock = MonotonicClock::system();
        NativeMIDIReceiveIngressCapacities ingressCapacities{};
        // Added to a legacy send's modelled wire time (and a quarter of it)
        // to bound the wait for the platform's completion.
        std::chrono::nanoseconds sendCompletionMargin = std::chrono::seconds(2);
    };

    // Creates the client and both ports; throws MIDITransportError::coreMIDI
    // naming the refused call, leaving nothing alive in the platform.
    static std::shared_ptr<CoreMIDITransport> create(std::shared_ptr<MIDIPlatform> platform, Options options);
    static std::shared_ptr<CoreMIDITransport> create(std::shared_ptr<MIDIPlatform> platform);

    CoreMIDITransport(Passkey, std::shared_ptr<MIDIPlatform> platform, Options options);
    ~CoreMIDITransport() override;

    // Restores a changed output speed (status ignored), cancels the sends and
    // flushes the output, waits for a Turbo send in flight, lets the input go,
    // disposes the ports and the client (which waits for running platform
    // callbacks), and stops the ingress and the receive queue. Later sends fail
    // with cancelled, drains complete at once; a drain still waiting completes
    // as not quiet with nothing held. A second call does nothing. Never call it
    // from a callback of the platform or of the ingress.
    void stop();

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
    void selectOutput(std::optional<std::int32_t> id) override;
    void send(ByteSpan sysEx) override;
    void send(ByteSpan sysEx, const SendProgressHandler& progress) override;
    void cancelPendingSends() override;
    void cancelPendingReceives() override;
    void drainPendingReceives(double quietFor, double timeout, ReceiveDrainCompletion completion) override;
    void configureMaximumSysExSpeed(std::optional<std::int64_t> bytesPerSecond) override;

    // Malformed receives reported so far.
    std::uint64_t receiveMalformedEventCount() const;
    // The generation that current receive work carries.
    std::uint64_t receiveGeneration() const;
    // Puts one decode job for batch on the receive queue; the ingress's batch
    // handler calls it.
    void enqueueDecode(NativeMIDIReceiveBatch batch);
    // Returns once the input that every read callback which has returned so
    // far carried has been decoded and its complete messages handed to the
    // receive callback: each ingress has delivered every batch it published,
    // then the receive queue has run the work given to it before. An
    // unfinished message stays held. For callers that move a virtual clock
    // and must not let it run ahead of input on its way; never call it on the
    // receive queue or from a callback of the platform or the ingress.
    void settleReceivedInput();

private:
    struct ReceiveStreamKey {
        MIDIEndpointRef source = 0;
        std::uint64_t generation = 0;
        friend auto operator<=>(const ReceiveStreamKey&, const ReceiveStreamKey&) = default;
    };
    struct SpeedSnapshot {
        MIDIEndpointRef endpoint = 0;
        std::int32_t value = 0;
    };
    using Fields = std::map<std::string, std::string>;
    using PendingEvents = std::vector<MIDITransportDiagnosticEvent>;
    struct DrainState;

    void initialise();
    // The error of a platform call that returned status, naming the backend's
    // call that failed when the platform noted one. Made right after the call,
    // before any other platform call replaces the note.
    static MIDITransportError platformFailure(std::string operation, MIDIStatus status);
    // The parts of stop(), each under the selection lock. The first ends every
    // send (false when already stopped); the second runs once no send runs.
    bool endSends();
    void releasePlatformObjects();
    std::uint64_t uptimeNanoseconds() const;

    // Set-up, endpoints and selection.
    std::vector<MIDIEndpoint> enumerateEndpoints(bool sources);
    MIDIEndpointRef findEndpoint(std::int32_t id, bool sources);
    bool destinationExists(MIDIEndpointRef endpoint);
    MIDIEndpoint endpointFor(MIDIEndpointRef endpoint, std::string fallbackName);
    Fields sourceFields(MIDIEndpointRef source);
    std::shared_ptr<NativeMIDIReceiveIngress> selectedIngress(std::uint64_t generation) const;
    void ensureInputPort();
    void refreshIngressDiagnosticsState();
    bool diagnosticsWanted() const;
    void deliverEndpointUpdate();

    // Receive path.
    void decode(const NativeMIDIReceiveBatch& batch);
    void emitCallbackEvent(const NativeMIDIReceiveBatch& batch, const TransportDiagnosticHandler& diagnostic);
    // False once generation is no longer current; the remaining events are dropped.
    bool handleDecoderEvents(const std::vector<MIDI1SysExStreamDecoder::Event>& events, MIDIEndpointRef source,
                             std::uint64_t generation);
    void deliverReceivedMessage(const Bytes& message, MIDIEndpointRef source, std::uint64_t generation);
    void reportMalformedReceive(const std::string& reason, std::int64_t discardedByteCount, MIDIEndpointRef source);
    void scheduleReceiveStateReset(std::uint64_t keepingGeneration, std::string reason);
    void resetReceiveState(std::uint64_t keepingGeneration, const std::string& reason);
    void emit(const std::string& name, Fields fields) const;
    void emitAll(const PendingEvents& events) const;

    // Sends and speed.
    void sendLegacyAndWaitForCompletion(ByteSpan message, MIDIEndpointRef destination, std::uint64_t generation,
                                        const SendProgressHandler& progress);
    void sendTurboUMP(ByteSpan message, MIDIEndpointRef destination, std::uint64_t generation,
                      const SendProgressHandler& progress);
    std::chrono::nanoseconds sendCompletionBound(std::size_t length, MIDIEndpointRef destination);
    bool sendIsCurrent(std::uint64_t generation) const;
    // Both run with stateLock_ held and queue their events in events.
    void restoreMaximumSysExSpeed(PendingEvents& events, bool diagnostics);
    void applyMaximumSysExSpeed(std::int64_t bytesPerSecond, PendingEvents& events, bool diagnostics);

    // Drain.
    void startReceiveDrain(std::shared_ptr<DrainState> drain, std::uint64_t timeoutNanoseconds);
    void pollReceiveDrain(std::shared_ptr<DrainState> drain);
    void scheduleReceiveDrainPoll(std::uint64_t afterNanoseconds, std::shared_ptr<DrainState> drain);
    void confirmReceiveDrain(std::shared_ptr<DrainState> drain, std::uint64_t activitySequence);
    void completeReceiveDrain(DrainState& drain, bool didReachQuiescence);

    const std::shared_ptr<MIDIPlatform> platform_;
    const Options options_;

    mutable std::mutex callbackLock_;
    ReceiveBytesHandler receiveCallback_;
    RawReceiveBatchHandler rawReceiveCallback_;
    EndpointsChangedHandler endpointsCallback_;
    TransportIssueHandler transportIssueCallback_;
    TransportDiagnosticHandler transportDiagnosticCallback_;

    mutable std::mutex stateLock_;
    std::mutex inputSelectionLock_;
    const std::shared_ptr<SerialQueue> workerQueue_;
    const std::shared_ptr<SerialQueue> sendQueue_;
    std::mutex sysExSendLock_;

    // Written while the transport is made and stopped (under the input
    // selection lock for the input port); read by selection and sends. The
    // output port goes only after the send queue has been joined, so a Turbo
    // send reads it without a lock.
    MIDIClientRef client_ = 0;
    MIDIPortRef inputPort_ = 0;
    MIDIPortRef outputPort_ = 0;
    bool stopped_ = false; // under stateLock_

    // Under stateLock_.
    MIDIEndpointRef selectedInput_ = 0;
    std::map<MIDIEndpointRef, std::shared_ptr<NativeMIDIReceiveIngress>> inputConnections_;
    std::vector<std::shared_ptr<NativeMIDIReceiveIngress>> unreapedInputConnections_;
    MIDIEndpointRef selectedOutput_ = 0;
    std::optional<SpeedSnapshot> maximumSysExSpeedSnapshot_;
    std::optional<std::int32_t> configuredMaximumSysExSpeed_;
    std::uint64_t sendGeneration_ = 0;
    std::shared_ptr<LegacySysExSendOperation> activeSysExSend_;
    std::uint64_t receiveGeneration_ = 1;
    std::uint64_t receiveIssueCount_ = 0;

    // Decode jobs handed to the receive queue that have not yet run; shared
    // with the ingresses' batch handlers, which must not hold the transport.
    const std::shared_ptr<std::atomic<std::uint64_t>> queuedDecodeCount_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);

    // Receive queue only.
    std::map<ReceiveStreamKey, MIDI1SysExStreamDecoder> receiveDecoders_;
    std::uint64_t receiveActivitySequence_ = 0;
    std::uint64_t lastReceiveActivityNanoseconds_ = 0;
};

} // namespace q7
