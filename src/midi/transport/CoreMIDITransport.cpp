/*
 * Implements the transport over MIDIPlatform. create() builds the object and runs initialise(),
 * which makes one client, an input port and an output port, and undoes the earlier steps when a
 * later one fails. Selecting an input tears down the old connection, stamps a new receive
 * generation and connects the source through a fresh ingress, whose batches are decoded on the
 * worker queue. Selecting an output first restores any SysEx speed changed on the old destination.
 * Handlers are stored under callbackLock_ and copied out, so they run with no lock held. stop()
 * ends the sends, joins the send queue, releases the connections, ports and client, and then joins
 * the worker queue.
 */
#include "midi/transport/CoreMIDITransport.hpp"

#include "core/base/Stamp.hpp"
#include "ingress/Q7MIDIIngress.hpp"
#include "midi/transport/LegacySysExSendOperation.hpp"
#include "platform/ApplicationIdentifier.hpp"
#include "platform/midi/MIDIPlatformFailure.hpp"

#include <utility>

namespace q7 {
namespace {

// Shared by initialise() and ensureInputPort(), so a port that is made again after an input change
// has the same name as the first one.
constexpr const char* inputPortName = "Input port";

} // namespace

// Construction and initialise() are split because initialise() needs weak_from_this(), which is
// empty until a shared_ptr owns the object. The private Passkey stops callers from constructing
// the object without going through create().
std::shared_ptr<CoreMIDITransport> CoreMIDITransport::create(std::shared_ptr<MIDIPlatform> platform, Options options) {
    auto transport = std::make_shared<CoreMIDITransport>(Passkey{}, std::move(platform), std::move(options));
    transport->initialise();
    return transport;
}

// Same as the two-argument form with default Options: the system clock, default ingress capacities
// and a two-second send margin.
std::shared_ptr<CoreMIDITransport> CoreMIDITransport::create(std::shared_ptr<MIDIPlatform> platform) {
    return create(std::move(platform), Options{});
}

// Both queues run on the options' clock. The client and the ports stay 0 until initialise()
// creates them.
CoreMIDITransport::CoreMIDITransport(Passkey, std::shared_ptr<MIDIPlatform> platform, Options options)
    : platform_(std::move(platform)),
      options_(std::move(options)),
      workerQueue_(std::make_shared<SerialQueue>(applicationScoped(".midi.receive"), options_.clock)),
      sendQueue_(std::make_shared<SerialQueue>(applicationScoped(".midi.send"), options_.clock)) {}

void CoreMIDITransport::initialise() {
    // The notification only queues work that holds the transport weakly, so
    // the platform's thread never ends the transport.
    MIDINotifyProc notify = [queue = workerQueue_, weak = weak_from_this()](const MIDINotification&) {
        queue->async([weak] {
            // lock() fails once the last owner has let go of the transport, and the endpoint
            // update is then skipped.
            if (const auto transport = weak.lock()) {
                transport->deliverEndpointUpdate();
            }
        });
    };
    // Each failure is taken before the clean-up calls, which would replace
    // the platform's note of the call that failed.
    if (const MIDIStatus status = platform_->createClient("Q7", std::move(notify), client_)) {
        // The reference is zeroed because, when initialise() throws, the destructor still runs
        // stop(). releasePlatformObjects() then finds no client to dispose.
        client_ = 0;
        throw platformFailure("MIDIClientCreate", status);
    }
    if (const MIDIStatus status =
            platform_->createInputPort(client_, inputPortName, Q7MIDIIngressReadProc, nullptr, inputPort_)) {
        const MIDITransportError failure = platformFailure("MIDIInputPortCreate", status);
        // The port reference is zeroed and the client disposed here, so the destructor that runs
        // when create() lets go of the object has nothing left to release.
        inputPort_ = 0;
        platform_->disposeClient(std::exchange(client_, 0));
        throw failure;
    }
    if (const MIDIStatus status = platform_->createOutputPort(client_, "Output port", outputPort_)) {
        const MIDITransportError failure = platformFailure("MIDIOutputPortCreate", status);
        outputPort_ = 0;
        // The objects are disposed in reverse order of creation: the input port first, then the
        // client.
        platform_->disposePort(std::exchange(inputPort_, 0));
        platform_->disposeClient(std::exchange(client_, 0));
        throw failure;
    }
}

MIDITransportError CoreMIDITransport::platformFailure(std::string operation, MIDIStatus status) {
    return MIDITransportError::coreMIDI(std::move(operation), status, MIDIPlatformFailure::takeCall(status));
}

// Runs the full stop sequence, so the same thread rules as stop() apply to the last release. After
// an earlier stop() this does nothing.
CoreMIDITransport::~CoreMIDITransport() {
    stop();
}

void CoreMIDITransport::stop() {
    {
        // stopped_ is set while the selection lock is held. A selectInput() already running
        // therefore finishes first, and any later one sees stopped_ and returns.
        const std::lock_guard selection(inputSelectionLock_);
        // False on a second call, which then does nothing further.
        if (!endSends()) {
            return;
        }
    }
    // Without the selection lock: work on the queues may still take it. A
    // Turbo send in flight ends here, before the port it sends through goes.
    sendQueue_->stop();
    {
        // Taken again so that no input selection or handler setter runs while the connections,
        // ports and client are torn down.
        const std::lock_guard selection(inputSelectionLock_);
        releasePlatformObjects();
    }
    // Joined only after the client is disposed and the ingresses are stopped, so nothing can still
    // queue notification or decode work on it.
    workerQueue_->stop();
}

bool CoreMIDITransport::endSends() {
    MIDIEndpointRef output = 0;
    {
        const std::lock_guard state(stateLock_);
        if (stopped_) {
            return false;
        }
        stopped_ = true;
        // Puts back the speed the endpoint had before the transport changed it; the returned
        // status is ignored.
        if (maximumSysExSpeedSnapshot_) {
            platform_->setIntegerProperty(maximumSysExSpeedSnapshot_->endpoint, MIDIIntegerProperty::maxSysExSpeed,
                                          maximumSysExSpeedSnapshot_->value);
        }
        maximumSysExSpeedSnapshot_.reset();
        configuredMaximumSysExSpeed_.reset();
        // Sends started under the old generation can then tell that they are no longer current.
        ++sendGeneration_;
        if (activeSysExSend_) {
            // Abandoned while the state lock still guards activeSysExSend_.
            activeSysExSend_->request()->abandon();
        }
        // Read under the lock but flushed after it, so the platform call runs without the state
        // lock held.
        output = selectedOutput_;
    }
    // Drops what is still queued for the output and wakes a send that waits on it.
    if (output != 0) {
        platform_->flushOutput(output);
    }
    return true;
}

void CoreMIDITransport::releasePlatformObjects() {
    MIDIEndpointRef source = 0;
    std::vector<std::shared_ptr<NativeMIDIReceiveIngress>> ingresses;
    {
        const std::lock_guard state(stateLock_);
        source = std::exchange(selectedInput_, 0);
        for (auto& [reference, ingress] : inputConnections_) {
            ingresses.push_back(std::move(ingress));
        }
        inputConnections_.clear();
        // Ingresses whose port could not be disposed on an earlier input change are stopped and
        // released here as well.
        for (auto& ingress : unreapedInputConnections_) {
            ingresses.push_back(std::move(ingress));
        }
        unreapedInputConnections_.clear();
    }
    if (source != 0 && inputPort_ != 0) {
        platform_->disconnectSource(inputPort_, source);
    }
    for (const auto& ingress : ingresses) {
        ingress->stop();
    }
    // Disposing waits for running read callbacks, so the connection cells
    // that the platform was given are freed only after it.
    if (inputPort_ != 0) {
        // Each reference is exchanged with 0 as it is disposed. The ports go before the client
        // that owns them.
        platform_->disposePort(std::exchange(inputPort_, 0));
    }
    if (outputPort_ != 0) {
        platform_->disposePort(std::exchange(outputPort_, 0));
    }
    if (client_ != 0) {
        platform_->disposeClient(std::exchange(client_, 0));
    }
}

// Reads the transport's clock, so an injected clock governs this value. A negative count is
// clamped to 0 rather than wrapping in the unsigned result.
std::uint64_t CoreMIDITransport::uptimeNanoseconds() const {
    const auto count =
        std::chrono::duration_cast<std::chrono::nanoseconds>(options_.clock->now().time_since_epoch()).count();
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// Callbacks.

MIDITransporting::ReceiveBytesHandler CoreMIDITransport::onReceiveBytes() const {
    // Returns a copy made under the lock. The caller can then invoke it with no lock held while a
    // setter replaces the stored handler.
    const std::lock_guard lock(callbackLock_);
    return receiveCallback_;
}

void CoreMIDITransport::setOnReceiveBytes(ReceiveBytesHandler handler) {
    const std::lock_guard lock(callbackLock_);
    // After the swap, the previous handler sits in the parameter. It is destroyed only after the
    // lock guard is gone, so its destruction never runs under callbackLock_.
    std::swap(receiveCallback_, handler);
}

MIDITransporting::RawReceiveBatchHandler CoreMIDITransport::onRawReceiveBatch() const {
    const std::lock_guard lock(callbackLock_);
    return rawReceiveCallback_;
}

void CoreMIDITransport::setOnRawReceiveBatch(RawReceiveBatchHandler handler) {
    // The selection lock is held around both steps, so the set of connections cannot change
    // between storing the handler and updating the ingresses.
    const std::lock_guard selection(inputSelectionLock_);
    {
        const std::lock_guard lock(callbackLock_);
        std::swap(rawReceiveCallback_, handler);
    }
    // Called after callbackLock_ is released, because it takes stateLock_ and the lock order puts
    // state before callbacks.
    refreshIngressDiagnosticsState();
}

MIDITransporting::EndpointsChangedHandler CoreMIDITransport::onEndpointsChanged() const {
    const std::lock_guard lock(callbackLock_);
    return endpointsCallback_;
}

void CoreMIDITransport::setOnEndpointsChanged(EndpointsChangedHandler handler) {
    const std::lock_guard lock(callbackLock_);
    std::swap(endpointsCallback_, handler);
}

MIDITransporting::TransportIssueHandler CoreMIDITransport::onTransportIssue() const {
    const std::lock_guard lock(callbackLock_);
    return transportIssueCallback_;
}

void CoreMIDITransport::setOnTransportIssue(TransportIssueHandler handler) {
    const std::lock_guard lock(callbackLock_);
    std::swap(transportIssueCallback_, handler);
}

MIDITransporting::TransportDiagnosticHandler CoreMIDITransport::onTransportDiagnostic() const {
    const std::lock_guard lock(callbackLock_);
    return transportDiagnosticCallback_;
}

void CoreMIDITransport::setOnTransportDiagnostic(TransportDiagnosticHandler handler) {
    const std::lock_guard selection(inputSelectionLock_);
    {
        const std::lock_guard lock(callbackLock_);
        std::swap(transportDiagnosticCallback_, handler);
    }
    refreshIngressDiagnosticsState();
}

bool CoreMIDITransport::diagnosticsWanted() const {
    const std::lock_guard lock(callbackLock_);
    // This flag is handed to each ingress, both when it opens and whenever either handler changes.
    return rawReceiveCallback_ || transportDiagnosticCallback_;
}

void CoreMIDITransport::refreshIngressDiagnosticsState() {
    // Ingresses are copied out under the state lock and updated after it, so setDiagnosticsEnabled
    // never runs with the state lock held.
    const bool enabled = diagnosticsWanted();
    std::vector<std::shared_ptr<NativeMIDIReceiveIngress>> ingresses;
    {
        const std::lock_guard state(stateLock_);
        for (const auto& [source, ingress] : inputConnections_) {
            ingresses.push_back(ingress);
        }
    }
    for (const auto& ingress : ingresses) {
        ingress->setDiagnosticsEnabled(enabled);
    }
}

std::uint64_t CoreMIDITransport::receiveMalformedEventCount() const {
    const std::lock_guard state(stateLock_);
    return receiveIssueCount_;
}

std::uint64_t CoreMIDITransport::receiveGeneration() const {
    const std::lock_guard state(stateLock_);
    return receiveGeneration_;
}

// Endpoints.

MIDIEndpoint CoreMIDITransport::endpointFor(MIDIEndpointRef endpoint, std::string fallbackName) {
    MIDIEndpointProperties properties;
    std::int32_t integer = 0;
    // Each property is read on its own and left unset when the platform returns a nonzero status.
    // An endpoint that lacks some properties still yields an entry, with fallbackName passed to
    // fromProperties.
    if (platform_->getIntegerProperty(endpoint, MIDIIntegerProperty::uniqueID, integer) == 0) {
        properties.uniqueID = integer;
    }
    if (platform_->getIntegerProperty(endpoint, MIDIIntegerProperty::offline, integer) == 0) {
        properties.offline = integer;
    }
    const auto readText = [&](MIDIStringProperty property, std::optional<std::string>& field) {
        std::string text;
        if (platform_->getStringProperty(endpoint, property, text) == 0) {
            field = std::move(text);
        }
    };
    readText(MIDIStringProperty::displayName, properties.displayName);
    readText(MIDIStringProperty::name, properties.name);
    readText(MIDIStringProperty::manufacturer, properties.manufacturer);
    readText(MIDIStringProperty::model, properties.model);
    return MIDIEndpoint::fromProperties(properties, std::move(fallbackName));
}

std::vector<MIDIEndpoint> CoreMIDITransport::enumerateEndpoints(bool sources) {
    const std::size_t count = sources ? platform_->numberOfSources() : platform_->numberOfDestinations();
    const char* prefix = sources ? "MIDI Input " : "MIDI Output ";
    std::vector<MIDIEndpoint> endpoints;
    // Endpoints that read as 0 are skipped, but fallback names follow the platform index. Index 0
    // becomes "MIDI Input 1", and a skipped index leaves a gap in the numbers.
    for (std::size_t index = 0; index < count; ++index) {
        const MIDIEndpointRef endpoint = sources ? platform_->source(index) : platform_->destination(index);
        if (endpoint != 0) {
            endpoints.push_back(endpointFor(endpoint, prefix + std::to_string(index + 1)));
        }
    }
    return endpoints;
}

// Matches by unique ID rather than index, so an id stays valid while other endpoints come and go.
// The first match wins; no match throws endpointUnavailable with the id.
MIDIEndpointRef CoreMIDITransport::findEndpoint(std::int32_t id, bool sources) {
    const std::size_t count = sources ? platform_->numberOfSources() : platform_->numberOfDestinations();
    for (std::size_t index = 0; index < count; ++index) {
        const MIDIEndpointRef endpoint = sources ? platform_->source(index) : platform_->destination(index);
        std::int32_t uniqueID = 0;
        if (endpoint != 0 && platform_->getIntegerProperty(endpoint, MIDIIntegerProperty::uniqueID, uniqueID) == 0 &&
            uniqueID == id) {
            return endpoint;
        }
    }
    throw MIDITransportError::endpointUnavailable(id);
}

// A linear scan of the current destinations by reference: true only while the platform still lists
// this one.
bool CoreMIDITransport::destinationExists(MIDIEndpointRef endpoint) {
    const std::size_t count = platform_->numberOfDestinations();
    for (std::size_t index = 0; index < count; ++index) {
        if (platform_->destination(index) == endpoint) {
            return true;
        }
    }
    return false;
}

MIDIEndpointSnapshot CoreMIDITransport::endpointSnapshot() {
    return MIDIEndpointSnapshot{.inputs = enumerateEndpoints(true), .outputs = enumerateEndpoints(false)};
}

// Runs on the worker queue. The snapshot is built before the handler is fetched, and the handler
// runs with no lock held.
void CoreMIDITransport::deliverEndpointUpdate() {
    MIDIEndpointSnapshot snapshot = endpointSnapshot();
    if (const EndpointsChangedHandler callback = onEndpointsChanged()) {
        callback(snapshot);
    }
}

CoreMIDITransport::Fields CoreMIDITransport::sourceFields(MIDIEndpointRef source) {
    // A missing source gives one placeholder field instead of a property read on reference 0.
    if (source == 0) {
        return {{"sourceEndpointRef", "unavailable"}};
    }
    // Properties are read afresh on each call, with "MIDI input" as the fallback name.
    const MIDIEndpoint endpoint = endpointFor(source, "MIDI input");
    return {{"sourceEndpointRef", std::to_string(source)},
            {"sourceEndpointID", std::to_string(endpoint.id)},
            {"sourceEndpointName", endpoint.name}};
}

std::shared_ptr<NativeMIDIReceiveIngress> CoreMIDITransport::selectedIngress(std::uint64_t generation) const {
    const std::lock_guard state(stateLock_);
    // Every input change stamps a new generation. Work queued for an earlier selection therefore
    // finds no ingress, even if the same source was chosen again.
    if (generation != receiveGeneration_) {
        return nullptr;
    }
    const auto found = inputConnections_.find(selectedInput_);
    return found == inputConnections_.end() ? nullptr : found->second;
}

// Selection.

void CoreMIDITransport::ensureInputPort() {
    // The input port is disposed whenever the transport moves away from a connected source, so it
    // is made again here on demand.
    if (inputPort_ != 0) {
        return;
    }
    MIDIPortRef port = 0;
    if (const MIDIStatus status =
            platform_->createInputPort(client_, inputPortName, Q7MIDIIngressReadProc, nullptr, port)) {
        const MIDITransportError failure = platformFailure("MIDIInputPortCreate", status);
        // A reference that the failed call left behind is disposed after the error has been taken.
        if (port != 0) {
            platform_->disposePort(port);
        }
        throw failure;
    }
    inputPort_ = port;
}

void CoreMIDITransport::selectInput(std::optional<std::int32_t> id) {
    // The lookup runs before any lock is taken. An unknown id throws and leaves the current
    // selection untouched, while nullopt clears the selection.
    const MIDIEndpointRef source = id ? findEndpoint(*id, true) : 0;

    const std::lock_guard selection(inputSelectionLock_);
    MIDIEndpointRef old = 0;
    std::shared_ptr<NativeMIDIReceiveIngress> oldIngress;
    {
        const std::lock_guard state(stateLock_);
        // A stopped transport ignores selection rather than making ports again.
        if (stopped_) {
            return;
        }
        old = selectedInput_;
        if (const auto found = inputConnections_.find(old); found != inputConnections_.end()) {
            oldIngress = found->second;
        }
    }
    if (old != 0) {
        // A failed disconnect throws while the old source is still selected and its ingress is
        // still running.
        if (const MIDIStatus status = platform_->disconnectSource(inputPort_, old)) {
            throw platformFailure("MIDIPortDisconnectSource", status);
        }
    }
    std::uint64_t generation = 0;
    {
        const std::lock_guard state(stateLock_);
        // The old connection is forgotten and a new generation stamped before the ingress stops.
        // Batches and resets still in flight from the old source are then seen as stale.
        selectedInput_ = 0;
        inputConnections_.erase(old);
        receiveGeneration_ = nextStamp(receiveGeneration_);
        generation = receiveGeneration_;
    }
    if (oldIngress) {
        // Stopped outside the state lock, because stopping joins the ingress.
        oldIngress->stop();
    }
    if (old != 0 && inputPort_ != 0) {
        // If disposal fails, the port may still reach the old ingress's connection cell. The
        // ingress is therefore kept alive in unreapedInputConnections_ until
        // releasePlatformObjects() disposes the port, and inputPort_ stays set.
        if (const MIDIStatus status = platform_->disposePort(inputPort_)) {
            const MIDITransportError failure = platformFailure("MIDIPortDispose", status);
            if (oldIngress) {
                const std::lock_guard state(stateLock_);
                unreapedInputConnections_.push_back(oldIngress);
            }
            throw failure;
        }
        inputPort_ = 0;
    }
    // Queued on the worker queue for the new generation. It runs even when the input is only being
    // cleared.
    scheduleReceiveStateReset(generation, "MIDI input endpoint changed");
    if (source == 0) {
        return;
    }

    // Connecting needs a port, and the step above may have disposed it.
    ensureInputPort();
    NativeMIDIReceiveIngress::BatchHandler handler = [queue = workerQueue_, weak = weak_from_this(),
                                                      queued = queuedDecodeCount_](NativeMIDIReceiveBatch batch) {
        // Never holds the transport strongly here: the ingress's worker must not end it.
        queued->fetch_add(1, std::memory_order_acq_rel);
        queue->async([weak, queued, batch = std::move(batch)] {
            if (const auto transport = weak.lock()) {
                transport->decode(batch);
            }
            // Decremented whether or not the transport was still alive, so the count falls back as
            // soon as the job has run.
            queued->fetch_sub(1, std::memory_order_acq_rel);
        });
    };
    // The ingress carries the new generation and starts with the current diagnostics setting.
    const std::shared_ptr<NativeMIDIReceiveIngress> ingress = NativeMIDIReceiveIngress::open(
        source, generation, std::move(handler), diagnosticsWanted(), options_.ingressCapacities);
    // The ingress's source connection is the value the platform hands back to the read procedure
    // for this source.
    if (const MIDIStatus status = platform_->connectSource(inputPort_, source, ingress->sourceConnection())) {
        const MIDITransportError failure = platformFailure("MIDIPortConnectSource", status);
        // On failure the ingress is stopped and dropped, and the selection stays cleared under the
        // new generation.
        ingress->stop();
        throw failure;
    }
    const std::lock_guard state(stateLock_);
    // Recorded only after the platform has accepted the connection.
    selectedInput_ = source;
    inputConnections_[source] = ingress;
}

void CoreMIDITransport::selectOutput(std::optional<std::int32_t> id) {
    // Looked up before the lock, so an unknown id throws with the output unchanged.
    const MIDIEndpointRef destination = id ? findEndpoint(*id, false) : 0;
    // Read once outside the state lock and passed down, so the speed restore knows whether to
    // queue diagnostic events.
    const bool diagnostics = static_cast<bool>(onTransportDiagnostic());
    PendingEvents events;
    std::optional<MIDITransportError> failure;
    {
        const std::lock_guard state(stateLock_);
        // Selecting the same destination again keeps its changed speed. Switching away first
        // restores the speed on the old endpoint.
        if (destination != selectedOutput_) {
            try {
                restoreMaximumSysExSpeed(events, diagnostics);
            } catch (const MIDITransportError& error) {
                // A failed restore keeps the old output selected, and the error is rethrown once
                // the queued events have been emitted.
                failure = error;
            }
        }
        if (!failure) {
            selectedOutput_ = destination;
        }
    }
    // Events are emitted after the state lock is released, because callbacks run with no locks
    // held.
    emitAll(events);
    if (failure) {
        throw *failure;
    }
}

} // namespace q7
