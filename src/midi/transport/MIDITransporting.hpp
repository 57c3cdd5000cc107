#pragma once

#include "core/base/Bytes.hpp"
#include "midi/transport/MIDIEndpoint.hpp"
#include "midi/transport/MIDIRawReceiveBatch.hpp"
#include "midi/transport/MIDIReceiveDrainResult.hpp"
#include "midi/transport/MIDITransportDiagnosticEvent.hpp"
#include "midi/transport/MIDITransportError.hpp"
#include "midi/transport/MIDITransportIssue.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace q7 {

// One MIDI input and one MIDI output, carrying complete SysEx messages
// (F0 ... F7) both ways. Implementations are shared objects held by
// shared_ptr; any thread may call any operation.
//
// Every implementation stores its handlers under its own lock, copies a
// handler under the lock and calls it after releasing it, so a handler may call
// back into the transport. Handlers may run on any thread. Operations that fail
// throw MIDITransportError.
//
// The members marked "default" have a behaviour here for implementations that
// do not supply their own.
class MIDITransporting {
public:
    using ReceiveBytesHandler = std::function<void(const Bytes&)>;
    using RawReceiveBatchHandler = std::function<void(const MIDIRawReceiveBatch&)>;
    using EndpointsChangedHandler = std::function<void(const MIDIEndpointSnapshot&)>;
    using TransportIssueHandler = std::function<void(const MIDITransportIssue&)>;
    using TransportDiagnosticHandler = std::function<void(const MIDITransportDiagnosticEvent&)>;
    using SendProgressHandler = std::function<void(std::int64_t bytesSent, std::int64_t totalBytes)>;
    using ReceiveDrainCompletion = std::function<void(const MIDIReceiveDrainResult&)>;

    virtual ~MIDITransporting() = default;

    // Called once for every complete received message, F0 through F7, in arrival order.
    virtual ReceiveBytesHandler onReceiveBytes() const = 0;
    virtual void setOnReceiveBytes(ReceiveBytesHandler handler) = 0;
    // Called for every raw receive batch; setting or clearing it turns the
    // ingress's diagnostic counting on or off. Default: always absent.
    virtual RawReceiveBatchHandler onRawReceiveBatch() const { return {}; }
    virtual void setOnRawReceiveBatch(RawReceiveBatchHandler) {}
    // Called with fresh lists after any change of the platform's MIDI setup.
    virtual EndpointsChangedHandler onEndpointsChanged() const = 0;
    virtual void setOnEndpointsChanged(EndpointsChangedHandler handler) = 0;
    // Called for each receive problem. Default: always absent.
    virtual TransportIssueHandler onTransportIssue() const { return {}; }
    virtual void setOnTransportIssue(TransportIssueHandler) {}
    // Called for each diagnostic event. Default: always absent.
    virtual TransportDiagnosticHandler onTransportDiagnostic() const { return {}; }
    virtual void setOnTransportDiagnostic(TransportDiagnosticHandler) {}

    virtual MIDIEndpointSnapshot endpointSnapshot() = 0;
    // Chooses the one source to receive from, or none; an identifier that is
    // not listed fails with endpointUnavailable.
    virtual void selectInput(std::optional<std::int32_t> id) = 0;
    // Chooses the one destination to send to, or none; an identifier that is
    // not listed fails with endpointUnavailable.
    virtual void selectOutput(std::optional<std::int32_t> id) = 0;
    // Sends one complete message to the selected output and returns when the
    // platform has taken all of it; one send at a time.
    virtual void send(ByteSpan sysEx) = 0;
    // As send(sysEx), reporting (bytes sent, total bytes) on the sending
    // thread. Default: send(sysEx), then one report of the whole length.
    virtual void send(ByteSpan sysEx, const SendProgressHandler& progress);
    // Ends a send in progress (it fails with cancelled) and flushes the output.
    // Default: nothing.
    virtual void cancelPendingSends() {}
    // Drops input not yet delivered and any partly received message. Default: nothing.
    virtual void cancelPendingReceives() {}
    // Waits until no input has arrived for quietFor seconds, or until timeout
    // seconds have passed, then calls completion exactly once, on any thread.
    // Default: completes at once on the caller's thread, quiet, no incomplete bytes.
    virtual void drainPendingReceives(double quietFor, double timeout, ReceiveDrainCompletion completion);
    // A value sets the selected output's maximum SysEx speed in bytes per
    // second, saving the old one; none restores the saved one. Default: none
    // succeeds and does nothing, any value fails with maximumSysExSpeedUnsupported.
    virtual void configureMaximumSysExSpeed(std::optional<std::int64_t> bytesPerSecond);

protected:
    MIDITransporting() = default;
    MIDITransporting(const MIDITransporting&) = delete;
    MIDITransporting& operator=(const MIDITransporting&) = delete;
};

} // namespace q7
