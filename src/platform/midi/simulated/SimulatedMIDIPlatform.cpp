/*
 * Simulates the MIDI service in memory. Clients, ports and endpoints live in maps guarded by
 * mutex_, and every service call first passes check, which counts the call, fails it once stopped
 * and applies injected faults. SysEx requests queue per destination and leave in chunks on the
 * driver queue, each chunk timed by the endpoint's maxSysExSpeed. Bytes that arrive are recorded,
 * split into messages, and may loop back as input or trigger an answer hook that injects replies.
 * Notifications and input callbacks run on the driver under callbackMutex_; dispose calls wait on
 * that lock, and settle waits until the driver has run the work due now.
 */
#include "platform/midi/simulated/SimulatedMIDIPlatform.hpp"

#include "platform/ApplicationIdentifier.hpp"
#include "platform/midi/MIDIPacketListBuilder.hpp"
#include "platform/midi/MIDIPlatformFailure.hpp"

#include <algorithm>
#include <utility>

namespace q7 {
namespace {

constexpr std::uint8_t startOfExclusive = 0xF0;
constexpr std::uint8_t endOfExclusive = 0xF7;

// An instant before the clock's epoch clamps to 0, since the packet time stamp built from it is
// unsigned.
std::uint64_t nanosecondsOf(MonotonicInstant instant) {
    const auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// The MIDI 1 bytes that SysEx7 packets (message type 3) stand for; other
// packets carry nothing a MIDI 1 device would see here.
void appendSysEx7Bytes(std::span<const std::uint32_t> words, Bytes& bytes) {
    // Short packets and packets of other types are skipped rather than rejected, so sendEventList
    // still records the whole list.
    if (words.size() < 2 || (words[0] >> 28) != 0x3) {
        return;
    }
    const std::uint32_t status = (words[0] >> 20) & 0xF;
    // A count above 6 is clamped to the six slots, and data bytes are not range-checked here,
    // unlike the ALSA conversion.
    const std::size_t count = std::min<std::size_t>((words[0] >> 16) & 0xF, 6);
    const std::uint8_t data[6] = {
        static_cast<std::uint8_t>(words[0] >> 8), static_cast<std::uint8_t>(words[0]),
        static_cast<std::uint8_t>(words[1] >> 24), static_cast<std::uint8_t>(words[1] >> 16),
        static_cast<std::uint8_t>(words[1] >> 8), static_cast<std::uint8_t>(words[1]),
    };
    if (status == 0 || status == 1) {
        bytes.push_back(startOfExclusive);
    }
    bytes.insert(bytes.end(), data, data + count);
    if (status == 0 || status == 3) {
        bytes.push_back(endOfExclusive);
    }
}

} // namespace

// driver_ is the queue on which chunk sends, notifications, completions and input deliveries run.
SimulatedMIDIPlatform::SimulatedMIDIPlatform(std::shared_ptr<MonotonicClock> clock, SimulatedMIDIOptions options)
    : clock_(std::move(clock)),
      options_(options),
      driver_(std::make_shared<SerialQueue>(applicationScoped(".midi.simulated"), clock_)) {}

// Stopping first halts the driver, whose queued work captures this, before the members that work
// uses are destroyed.
SimulatedMIDIPlatform::~SimulatedMIDIPlatform() {
    stop();
}

// stopped_ is set first so that from then on every check returns serviceStopped and the
// enumerations read empty. The driver is stopped without mutex_ held, since work on the driver
// takes mutex_. The queued requests are then taken off every endpoint.
void SimulatedMIDIPlatform::stop() {
    std::vector<std::shared_ptr<MIDISysExSendRequest>> unsent;
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    driver_->stop();
    const std::lock_guard lock(mutex_);
    for (auto& [reference, endpoint] : endpoints_) {
        unsent.insert(unsent.end(), endpoint.sends.begin(), endpoint.sends.end());
        endpoint.sends.clear();
    }
}

// Called with mutex_ held by every service call. The call is counted even when it then fails, and
// the noted failure is cleared so that a note from an earlier call does not outlive it. An unset
// optional field of a fault matches any value. The first matching fault in insertion order wins.
MIDIStatus SimulatedMIDIPlatform::check(SimulatedMIDIOperation operation, MIDIObjectRef object,
                                        std::optional<MIDIIntegerProperty> integerProperty,
                                        std::optional<MIDIStringProperty> stringProperty) {
    ++callCounts_[operation];
    MIDIPlatformFailure::clear();
    if (stopped_) {
        return MIDIPlatformStatus::serviceStopped;
    }
    for (auto fault = faults_.begin(); fault != faults_.end(); ++fault) {
        const bool matches = fault->operation == operation && (!fault->object || *fault->object == object) &&
                             (!fault->integerProperty || fault->integerProperty == integerProperty) &&
                             (!fault->stringProperty || fault->stringProperty == stringProperty);
        if (!matches) {
            continue;
        }
        const MIDIStatus status = fault->status;
        if (!fault->call.empty()) {
            MIDIPlatformFailure::note(fault->call, status);
        }
        // Count 1 erases the fault and a larger count is decremented: count 2 fails two calls,
        // reaching 1 after the first and being erased at the second. Count 0 takes neither branch,
        // so the fault stays until clearFaults.
        if (fault->count == 1) {
            faults_.erase(fault);
        } else if (fault->count > 1) {
            --fault->count;
        }
        return status;
    }
    return MIDIPlatformStatus::noError;
}

// One counter serves clients, ports and endpoints alike, so no two objects of any kind share a
// reference.
MIDIObjectRef SimulatedMIDIPlatform::nextReference() {
    return ++lastReference_;
}

SimulatedMIDIPlatform::Endpoint* SimulatedMIDIPlatform::findEndpoint(MIDIObjectRef object) {
    const auto found = endpoints_.find(object);
    return found == endpoints_.end() ? nullptr : &found->second;
}

const SimulatedMIDIPlatform::Endpoint* SimulatedMIDIPlatform::findEndpoint(MIDIObjectRef object) const {
    const auto found = endpoints_.find(object);
    return found == endpoints_.end() ? nullptr : &found->second;
}

// Locking and at once releasing callbackMutex_ waits for a notification or input delivery that is
// running to finish. On the driver this is skipped, because the call may come from inside such a
// callback, which already holds the non-recursive mutex.
void SimulatedMIDIPlatform::waitForCallbacksUnlessOnDriver() {
    if (!driver_->isCurrent()) {
        const std::lock_guard wait(callbackMutex_);
    }
}

// Client and ports.

MIDIStatus SimulatedMIDIPlatform::createClient(const std::string&, MIDINotifyProc notify, MIDIClientRef& client) {
    const std::lock_guard lock(mutex_);
    // No object exists yet, so faults are matched against object 0.
    if (const MIDIStatus status = check(SimulatedMIDIOperation::createClient, 0)) {
        return status;
    }
    client = nextReference();
    clients_.emplace(client, Client{std::move(notify)});
    return MIDIPlatformStatus::noError;
}

MIDIStatus SimulatedMIDIPlatform::disposeClient(MIDIClientRef client) {
    // Keeps the client's notify procedure until return, so it is destroyed outside mutex_ and
    // after any running callback has finished.
    Client disposed;
    {
        const std::lock_guard lock(mutex_);
        if (const MIDIStatus status = check(SimulatedMIDIOperation::disposeClient, client)) {
            return status;
        }
        const auto found = clients_.find(client);
        if (found == clients_.end()) {
            return MIDIPlatformStatus::invalidClient;
        }
        disposed = std::move(found->second);
        clients_.erase(found);
        // The client's ports go with it, and so do their connections, so later deliveries and
        // notifications no longer reach it.
        std::erase_if(ports_, [client](const auto& entry) { return entry.second.client == client; });
    }
    waitForCallbacksUnlessOnDriver();
    return MIDIPlatformStatus::noError;
}

MIDIStatus SimulatedMIDIPlatform::createInputPort(MIDIClientRef client, const std::string&, MIDIReadProc readProc,
                                                  void* readReference, MIDIPortRef& port) {
    const std::lock_guard lock(mutex_);
    // Faults are keyed on the client and checked before it is looked up, so an injected fault can
    // fail a call for a client that does not exist.
    if (const MIDIStatus status = check(SimulatedMIDIOperation::createInputPort, client)) {
        return status;
    }
    if (!clients_.contains(client)) {
        return MIDIPlatformStatus::invalidClient;
    }
    port = nextReference();
    ports_.emplace(port, Port{.client = client, .isInput = true, .readProc = readProc, .readReference = readReference});
    return MIDIPlatformStatus::noError;
}

MIDIStatus SimulatedMIDIPlatform::createOutputPort(MIDIClientRef client, const std::string&, MIDIPortRef& port) {
    const std::lock_guard lock(mutex_);
    if (const MIDIStatus status = check(SimulatedMIDIOperation::createOutputPort, client)) {
        return status;
    }
    if (!clients_.contains(client)) {
        return MIDIPlatformStatus::invalidClient;
    }
    port = nextReference();
    ports_.emplace(port, Port{.client = client});
    return MIDIPlatformStatus::noError;
}

MIDIStatus SimulatedMIDIPlatform::disposePort(MIDIPortRef port) {
    {
        const std::lock_guard lock(mutex_);
        if (const MIDIStatus status = check(SimulatedMIDIOperation::disposePort, port)) {
            return status;
        }
        if (ports_.erase(port) == 0) {
            return MIDIPlatformStatus::invalidPort;
        }
    }
    waitForCallbacksUnlessOnDriver();
    return MIDIPlatformStatus::noError;
}

MIDIStatus SimulatedMIDIPlatform::connectSource(MIDIPortRef inputPort, MIDIEndpointRef source, void* sourceReference) {
    const std::lock_guard lock(mutex_);
    // Faults for connect and disconnect are keyed on the source, not on the port.
    if (const MIDIStatus status = check(SimulatedMIDIOperation::connectSource, source)) {
        return status;
    }
    const auto port = ports_.find(inputPort);
    if (port == ports_.end() || !port->second.isInput) {
        return MIDIPlatformStatus::invalidPort;
    }
    const Endpoint* endpoint = findEndpoint(source);
    if (endpoint == nullptr || !endpoint->isSource) {
        return MIDIPlatformStatus::unknownEndpoint;
    }
    // Connecting the same source again replaces its reference, so a port holds each source at most
    // once.
    port->second.connections[source] = sourceReference;
    return MIDIPlatformStatus::noError;
}

MIDIStatus SimulatedMIDIPlatform::disconnectSource(MIDIPortRef inputPort, MIDIEndpointRef source) {
    {
        const std::lock_guard lock(mutex_);
        if (const MIDIStatus status = check(SimulatedMIDIOperation::disconnectSource, source)) {
            return status;
        }
        const auto port = ports_.find(inputPort);
        if (port == ports_.end() || !port->second.isInput) {
            return MIDIPlatformStatus::invalidPort;
        }
        // A connection outlives its source, so that a vanished source can still be let go.
        if (port->second.connections.erase(source) == 0) {
            return MIDIPlatformStatus::noConnection;
        }
    }
    waitForCallbacksUnlessOnDriver();
    return MIDIPlatformStatus::noError;
}

// Endpoints and properties.

std::size_t SimulatedMIDIPlatform::numberOfSources() {
    const std::lock_guard lock(mutex_);
    // A stopped platform lists no endpoints.
    return stopped_ ? 0 : sourceOrder_.size();
}

MIDIEndpointRef SimulatedMIDIPlatform::source(std::size_t index) {
    const std::lock_guard lock(mutex_);
    // An index out of range gives 0, and so does a position added by addVanishedSourcePosition,
    // which numberOfSources still counts.
    return stopped_ || index >= sourceOrder_.size() ? 0 : sourceOrder_[index];
}

std::size_t SimulatedMIDIPlatform::numberOfDestinations() {
    const std::lock_guard lock(mutex_);
    return stopped_ ? 0 : destinationOrder_.size();
}

MIDIEndpointRef SimulatedMIDIPlatform::destination(std::size_t index) {
    const std::lock_guard lock(mutex_);
    return stopped_ || index >= destinationOrder_.size() ? 0 : destinationOrder_[index];
}

MIDIStatus SimulatedMIDIPlatform::getIntegerProperty(MIDIObjectRef object, MIDIIntegerProperty property,
                                                     std::int32_t& value) {
    const std::lock_guard lock(mutex_);
    if (const MIDIStatus status = check(SimulatedMIDIOperation::getIntegerProperty, object, property)) {
        return status;
    }
    const Endpoint* endpoint = findEndpoint(object);
    if (endpoint == nullptr) {
        return MIDIPlatformStatus::unknownEndpoint;
    }
    // Only uniqueID can be unset; offline reads as 1 or 0, and maxSysExSpeed always has a value.
    switch (property) {
    case MIDIIntegerProperty::uniqueID:
        if (!endpoint->description.uniqueID) {
            return MIDIPlatformStatus::unknownProperty;
        }
        value = *endpoint->description.uniqueID;
        return MIDIPlatformStatus::noError;
    case MIDIIntegerProperty::offline:
        value = endpoint->description.offline ? 1 : 0;
        return MIDIPlatformStatus::noError;
    case MIDIIntegerProperty::maxSysExSpeed:
        value = endpoint->description.maxSysExSpeed;
        return MIDIPlatformStatus::noError;
    }
    // Reached only for a value outside the enumerators.
    return MIDIPlatformStatus::unknownProperty;
}

MIDIStatus SimulatedMIDIPlatform::setIntegerProperty(MIDIObjectRef object, MIDIIntegerProperty property,
                                                     std::int32_t value) {
    bool changed = false;
    {
        const std::lock_guard lock(mutex_);
        if (const MIDIStatus status = check(SimulatedMIDIOperation::setIntegerProperty, object, property)) {
            return status;
        }
        Endpoint* endpoint = findEndpoint(object);
        if (endpoint == nullptr) {
            return MIDIPlatformStatus::unknownEndpoint;
        }
        SimulatedMIDIEndpoint& description = endpoint->description;
        const SimulatedMIDIEndpoint before = description;
        switch (property) {
        case MIDIIntegerProperty::uniqueID:
            description.uniqueID = value;
            break;
        case MIDIIntegerProperty::offline:
            description.offline = value != 0;
            break;
        case MIDIIntegerProperty::maxSysExSpeed:
            // The limit caps what is stored: with a limit of 3125, setting 31250 stores 3125. Zero
            // or negative values are stored as given; scheduleNextChunk paces them as 1 byte per
            // second.
            description.maxSysExSpeed =
                description.sysExSpeedLimit ? std::min(value, *description.sysExSpeedLimit) : value;
            break;
        }
        // A value set again changes nothing, so nobody is told: otherwise
        // every speed set would reach the model as a new endpoint list.
        changed = description.uniqueID != before.uniqueID || description.offline != before.offline ||
                  description.maxSysExSpeed != before.maxSysExSpeed;
    }
    // Notification waits until mutex_ is released, since notifyClients takes mutex_ itself.
    if (changed) {
        notifyClients({MIDINotification::Kind::propertyChanged, object});
    }
    return MIDIPlatformStatus::noError;
}

MIDIStatus SimulatedMIDIPlatform::getStringProperty(MIDIObjectRef object, MIDIStringProperty property,
                                                    std::string& value) {
    const std::lock_guard lock(mutex_);
    if (const MIDIStatus status =
            check(SimulatedMIDIOperation::getStringProperty, object, std::nullopt, property)) {
        return status;
    }
    const Endpoint* endpoint = findEndpoint(object);
    if (endpoint == nullptr) {
        return MIDIPlatformStatus::unknownEndpoint;
    }
    const SimulatedMIDIEndpoint& description = endpoint->description;
    const std::optional<std::string>* text = nullptr;
    switch (property) {
    case MIDIStringProperty::name:
        text = &description.name;
        break;
    case MIDIStringProperty::displayName:
        text = &description.displayName;
        break;
    case MIDIStringProperty::manufacturer:
        text = &description.manufacturer;
        break;
    case MIDIStringProperty::model:
        text = &description.model;
        break;
    }
    // text stays null only for a value outside the four enumerators.
    if (text == nullptr || !*text) {
        return MIDIPlatformStatus::unknownProperty;
    }
    value = **text;
    return MIDIPlatformStatus::noError;
}

// Output.

MIDIStatus SimulatedMIDIPlatform::sendSysEx(const std::shared_ptr<MIDISysExSendRequest>& request) {
    const std::lock_guard lock(mutex_);
    const MIDIEndpointRef target = request ? request->destination() : 0;
    if (const MIDIStatus status = check(SimulatedMIDIOperation::sendSysEx, target)) {
        return status;
    }
    Endpoint* endpoint = findEndpoint(target);
    // Sends go to destinations only; a source reference is refused like an unknown one.
    if (endpoint == nullptr || endpoint->isSource) {
        return MIDIPlatformStatus::unknownEndpoint;
    }
    endpoint->sends.push_back(request);
    // A request queues behind earlier ones on the same destination, and a schedule starts only
    // when none is pending, so a stream that is going out is not restarted.
    if (!endpoint->chunkScheduled) {
        scheduleNextChunk(target, *endpoint, false);
    }
    return MIDIPlatformStatus::noError;
}

// Called with mutex_ held. Clearing chunkScheduled first means an empty queue leaves it clear, so
// the next sendSysEx starts a new schedule.
void SimulatedMIDIPlatform::scheduleNextChunk(MIDIEndpointRef target, Endpoint& endpoint, bool continuing) {
    endpoint.chunkScheduled = false;
    if (endpoint.sends.empty()) {
        return;
    }
    const std::size_t remaining = endpoint.sends.front()->bytes().size() - endpoint.sendOffset;
    // Chunks hold sysExChunkBytes (at least 1) or whatever is left of the front request.
    const std::size_t chunk = std::min(remaining, std::max<std::size_t>(options_.sysExChunkBytes, 1));
    const std::int64_t speed = std::max<std::int32_t>(endpoint.description.maxSysExSpeed, 1);
    // The quotient is truncated: a 256-byte chunk at 3125 bytes per second takes 256 × 10⁹ / 3125
    // = 81,920,000 ns.
    const auto wireTime = std::chrono::nanoseconds(static_cast<std::int64_t>(chunk) * 1'000'000'000 / speed);
    const MonotonicInstant now = clock_->now();
    // When continuing, the due time advances from the previous one rather than from now, so a late
    // run of the driver does not push back later chunks. A chunk is handed over once its own wire
    // time has passed.
    endpoint.chunkDue = saturatingAdd(continuing ? endpoint.chunkDue : now, wireTime);
    driver_->asyncAfter(endpoint.chunkDue - now,
                        [this, target, epoch = endpoint.sendEpoch] { sendNextChunk(target, epoch); });
    endpoint.chunkScheduled = true;
}

// Runs on the driver. An abandoned front request completes with sendAbandoned at its next chunk
// time without sending more bytes, even in mid-stream. A request with no bytes gives an empty
// chunk, reaches its end at offset 0 and completes without any bytes arriving.
void SimulatedMIDIPlatform::sendNextChunk(MIDIEndpointRef target, std::uint64_t epoch) {
    std::shared_ptr<MIDISysExSendRequest> finished;
    MIDIStatus finishedStatus = MIDIPlatformStatus::noError;
    Bytes chunk;
    {
        const std::lock_guard lock(mutex_);
        Endpoint* endpoint = findEndpoint(target);
        // This covers an endpoint removed after scheduling, a flush that changed the epoch, and a
        // queue emptied by flush.
        if (endpoint == nullptr || endpoint->sendEpoch != epoch || endpoint->sends.empty()) {
            return;
        }
        const std::shared_ptr<MIDISysExSendRequest> request = endpoint->sends.front();
        if (request->isAbandoned()) {
            finished = request;
            finishedStatus = MIDIPlatformStatus::sendAbandoned;
        } else {
            const ByteSpan bytes = request->bytes();
            // The length is computed exactly as in scheduleNextChunk, so the bytes handed over
            // match the wire time that was waited.
            const std::size_t length =
                std::min(bytes.size() - endpoint->sendOffset, std::max<std::size_t>(options_.sysExChunkBytes, 1));
            chunk.assign(bytes.begin() + static_cast<std::ptrdiff_t>(endpoint->sendOffset),
                         bytes.begin() + static_cast<std::ptrdiff_t>(endpoint->sendOffset + length));
            endpoint->sendOffset += length;
            if (endpoint->sendOffset == bytes.size()) {
                finished = request;
            }
        }
        if (finished) {
            endpoint->sends.pop_front();
            endpoint->sendOffset = 0;
        }
        // The next chunk is scheduled under the same lock, so a sendSysEx that runs in between
        // sees chunkScheduled set and does not start a second schedule.
        scheduleNextChunk(target, *endpoint, true);
    }
    // Delivery happens outside mutex_, since arriveAtDestination takes it. Bytes arrive before
    // completion, so a completed request's last bytes are already recorded.
    if (!chunk.empty()) {
        arriveAtDestination(target, chunk);
    }
    if (finished) {
        finished->complete(finishedStatus);
    }
}

MIDIStatus SimulatedMIDIPlatform::sendEventList(MIDIPortRef outputPort, MIDIEndpointRef target,
                                                const MIDIEventList& list) {
    Bytes bytes;
    {
        const std::lock_guard lock(mutex_);
        if (const MIDIStatus status = check(SimulatedMIDIOperation::sendEventList, target)) {
            return status;
        }
        const auto port = ports_.find(outputPort);
        // The port must exist and be an output port, and the target must be a destination.
        if (port == ports_.end() || port->second.isInput) {
            return MIDIPlatformStatus::invalidPort;
        }
        Endpoint* endpoint = findEndpoint(target);
        if (endpoint == nullptr || endpoint->isSource) {
            return MIDIPlatformStatus::unknownEndpoint;
        }
        // Every packet is recorded as sent, with the list's protocol, whatever its type. Only
        // SysEx7 packets also produce bytes.
        ReceivedEventList& received = endpoint->eventLists.emplace_back();
        received.protocol = list.protocol();
        list.forEachPacket([&](std::uint64_t, std::span<const std::uint32_t> words) {
            received.packets.emplace_back(words.begin(), words.end());
            appendSysEx7Bytes(words, bytes);
        });
    }
    if (!bytes.empty()) {
        // Converted bytes arrive on the driver without pacing, so loopback input and answer
        // replies run there rather than on the caller's thread.
        driver_->async([this, target, bytes = std::move(bytes)] { arriveAtDestination(target, bytes); });
    }
    return MIDIPlatformStatus::noError;
}

// Target 0 means every endpoint. Only requests whose isAbandoned reports true are dropped; the
// rest stay queued in order.
MIDIStatus SimulatedMIDIPlatform::flushOutput(MIDIEndpointRef target) {
    std::vector<std::shared_ptr<MIDISysExSendRequest>> abandoned;
    {
        const std::lock_guard lock(mutex_);
        if (const MIDIStatus status = check(SimulatedMIDIOperation::flushOutput, target)) {
            return status;
        }
        if (target != 0 && findEndpoint(target) == nullptr) {
            return MIDIPlatformStatus::unknownEndpoint;
        }
        for (auto& [reference, endpoint] : endpoints_) {
            if ((target != 0 && reference != target) || endpoint.sends.empty()) {
                continue;
            }
            // This is read before the erase. Only an abandoned front request can be in mid-stream;
            // removing one further back does not disturb the chunk that is going out.
            const bool firstAbandoned = endpoint.sends.front()->isAbandoned();
            for (const auto& request : endpoint.sends) {
                if (request->isAbandoned()) {
                    abandoned.push_back(request);
                }
            }
            std::erase_if(endpoint.sends, [](const auto& request) { return request->isAbandoned(); });
            if (firstAbandoned) {
                // The epoch bump voids the chunk call already scheduled for the dropped request.
                // The offset restarts at 0, and a fresh schedule from now serves the next request,
                // if there is one.
                ++endpoint.sendEpoch;
                endpoint.sendOffset = 0;
                scheduleNextChunk(reference, endpoint, false);
            }
        }
    }
    if (!abandoned.empty()) {
        // Completions are posted to the driver, outside mutex_, as sendNextChunk completions are.
        driver_->async([abandoned = std::move(abandoned)] {
            for (const auto& request : abandoned) {
                request->complete(MIDIPlatformStatus::sendAbandoned);
            }
        });
    }
    return MIDIPlatformStatus::noError;
}

// The setup.

MIDIEndpointRef SimulatedMIDIPlatform::addEndpoint(SimulatedMIDIEndpoint description, bool isSource) {
    MIDIEndpointRef reference = 0;
    {
        const std::lock_guard lock(mutex_);
        reference = nextReference();
        // References are never reused, so each one here makes a new map entry. The order vectors
        // keep insertion order for source(index) and destination(index).
        Endpoint& endpoint = endpoints_[reference];
        endpoint.description = std::move(description);
        endpoint.isSource = isSource;
        (isSource ? sourceOrder_ : destinationOrder_).push_back(reference);
    }
    notifyClients({MIDINotification::Kind::objectAdded, reference});
    return reference;
}

MIDIEndpointRef SimulatedMIDIPlatform::addSource(SimulatedMIDIEndpoint endpoint) {
    return addEndpoint(std::move(endpoint), true);
}

MIDIEndpointRef SimulatedMIDIPlatform::addDestination(SimulatedMIDIEndpoint endpoint) {
    return addEndpoint(std::move(endpoint), false);
}

// Adds a position whose source reads as 0. removeEndpoint never erases it, since it erases only
// real references.
void SimulatedMIDIPlatform::addVanishedSourcePosition() {
    const std::lock_guard lock(mutex_);
    sourceOrder_.push_back(0);
}

bool SimulatedMIDIPlatform::removeEndpoint(MIDIEndpointRef reference, PendingSends pendingSends) {
    std::deque<std::shared_ptr<MIDISysExSendRequest>> sends;
    {
        const std::lock_guard lock(mutex_);
        const auto found = endpoints_.find(reference);
        if (found == endpoints_.end()) {
            return false;
        }
        // Queued requests leave with the endpoint, and a chunk call already scheduled then finds
        // no endpoint and returns. With PendingSends::fail they complete with unknownEndpoint on
        // the driver; otherwise they are not completed here.
        sends = std::move(found->second.sends);
        endpoints_.erase(found);
        // Ports keep their connections to a removed source; deliverInput simply stops reaching
        // them.
        std::erase(sourceOrder_, reference);
        std::erase(destinationOrder_, reference);
    }
    if (pendingSends == PendingSends::fail && !sends.empty()) {
        driver_->async([sends = std::move(sends)] {
            for (const auto& request : sends) {
                request->complete(MIDIPlatformStatus::unknownEndpoint);
            }
        });
    }
    notifyClients({MIDINotification::Kind::objectRemoved, reference});
    return true;
}

void SimulatedMIDIPlatform::setOffline(MIDIEndpointRef reference, bool offline) {
    {
        const std::lock_guard lock(mutex_);
        Endpoint* endpoint = findEndpoint(reference);
        if (endpoint == nullptr) {
            return;
        }
        endpoint->description.offline = offline;
    }
    // Notifies propertyChanged whether or not the value changed.
    notifyClients({MIDINotification::Kind::propertyChanged, reference});
}

void SimulatedMIDIPlatform::notifyClients(MIDINotification notification) {
    std::vector<MIDIClientRef> recipients;
    {
        const std::lock_guard lock(mutex_);
        // The recipients are the clients present now, so a client created later misses this
        // notification.
        for (const auto& [reference, client] : clients_) {
            recipients.push_back(reference);
        }
    }
    driver_->async([this, notification, recipients = std::move(recipients)] {
        const std::lock_guard callbacks(callbackMutex_);
        std::vector<MIDINotifyProc> procs;
        {
            // Each recipient is looked up again on the driver, so a client disposed in between is
            // skipped. Procedures are copied so they can be called without mutex_, since a notify
            // may call back into the platform. callbackMutex_ is held while they run, which is
            // what dispose calls wait on.
            const std::lock_guard lock(mutex_);
            for (const MIDIClientRef reference : recipients) {
                const auto client = clients_.find(reference);
                if (client != clients_.end() && client->second.notify) {
                    procs.push_back(client->second.notify);
                }
            }
        }
        for (const MIDINotifyProc& notify : procs) {
            notify(notification);
        }
    });
}

// Input and devices.

void SimulatedMIDIPlatform::injectInput(MIDIEndpointRef sourceReference, ByteSpan bytes,
                                        std::chrono::nanoseconds delay) {
    {
        const std::lock_guard lock(mutex_);
        // Counted at injection, before delivery, and under mutex_ so that injectedInputByteCount
        // reads it consistently.
        injectedInputBytes_ += bytes.size();
    }
    // The bytes are copied, since the span need not outlive this call.
    scheduleInput(delay, [this, sourceReference, bytes = Bytes(bytes.begin(), bytes.end())] {
        deliverInput(sourceReference, bytes, false);
    });
}

void SimulatedMIDIPlatform::scheduleInput(std::chrono::nanoseconds delay, std::function<void()> delivery) {
    // A positive delay goes to the driver's timer. Zero or a negative delay runs as soon as
    // possible and is counted in immediateInputPending_ until delivered, which is what settle
    // polls.
    if (delay > std::chrono::nanoseconds::zero()) {
        driver_->asyncAfter(delay, std::move(delivery));
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        ++immediateInputPending_;
    }
    driver_->async([this, delivery = std::move(delivery)] {
        delivery();
        const std::lock_guard lock(mutex_);
        --immediateInputPending_;
    });
}

std::uint64_t SimulatedMIDIPlatform::injectedInputByteCount() const {
    const std::lock_guard lock(mutex_);
    return injectedInputBytes_;
}

void SimulatedMIDIPlatform::injectInputLoss(MIDIEndpointRef sourceReference, std::chrono::nanoseconds delay) {
    // Input loss delivers one empty list marked as input overflow.
    scheduleInput(delay, [this, sourceReference] { deliverInput(sourceReference, {}, true); });
}

void SimulatedMIDIPlatform::deliverInput(MIDIEndpointRef sourceReference, const Bytes& bytes, bool loss) {
    struct Target {
        MIDIReadProc readProc;
        void* readReference;
        void* sourceReference;
    };
    // Each list holds packetsPerList packets of the clamped size. E.g. maximumPacketBytes 100 and
    // packetsPerList 2 give lists of 200 bytes, so 450 bytes go out as lists of 200, 200 and 50.
    const std::size_t packetBytes = std::clamp<std::size_t>(options_.maximumPacketBytes, 1, MIDIPacket::capacity);
    const std::size_t listBytes = packetBytes * std::max<std::size_t>(options_.packetsPerList, 1);
    MIDIPacketListBuilder builder(std::max<std::size_t>(options_.packetsPerList, 1));
    std::size_t offset = 0;
    std::vector<Target> targets;
    // The do–while delivers one list even for empty bytes, which is how a loss report gets out.
    do {
        const std::size_t length = std::min(bytes.size() - offset, listBytes);
        builder.clear();
        // Each list is stamped with the time it is built.
        builder.add(ByteSpan(bytes).subspan(offset, length), nanosecondsOf(clock_->now()), packetBytes);
        if (loss) {
            builder.markInputOverflow();
        }
        offset += length;
        // callbackMutex_ is taken per list and targets are read again each time, so a disconnect
        // or dispose between lists takes effect from the next list.
        const std::lock_guard callbacks(callbackMutex_);
        targets.clear();
        {
            const std::lock_guard lock(mutex_);
            if (findEndpoint(sourceReference) == nullptr) {
                // A removed source ends the delivery, and the lists not yet delivered are dropped.
                return;
            }
            for (const auto& [reference, port] : ports_) {
                const auto connection = port.connections.find(sourceReference);
                if (port.isInput && port.readProc != nullptr && connection != port.connections.end()) {
                    targets.push_back({port.readProc, port.readReference, connection->second});
                }
            }
        }
        const MIDIPacketList list = builder.list();
        for (const Target& target : targets) {
            target.readProc(&list, target.readReference, target.sourceReference);
        }
    } while (offset < bytes.size());
}

// Runs on the driver. Raw bytes are recorded, and a parser whose state persists across calls
// assembles messages split over chunks. F0 opens a message and drops any open one; F8 and above
// are ignored anywhere; F7 closes and stores the message; any other status byte discards the open
// message; data outside a message is ignored. E.g. F0 01 F8 02 F7 yields F0 01 02 F7.
void SimulatedMIDIPlatform::arriveAtDestination(MIDIEndpointRef target, ByteSpan bytes) {
    std::vector<Bytes> messages;
    std::optional<MIDIEndpointRef> loopback;
    std::optional<MIDIEndpointRef> replySource;
    AnswerHook answer;
    {
        const std::lock_guard lock(mutex_);
        Endpoint* endpoint = findEndpoint(target);
        if (endpoint == nullptr) {
            return;
        }
        endpoint->received.insert(endpoint->received.end(), bytes.begin(), bytes.end());
        for (const std::uint8_t byte : bytes) {
            if (byte == startOfExclusive) {
                endpoint->openMessage.assign(1, byte);
                endpoint->insideMessage = true;
            } else if (!endpoint->insideMessage || byte >= 0xF8) {
                continue;
            } else if (byte == endOfExclusive) {
                endpoint->openMessage.push_back(byte);
                messages.push_back(std::move(endpoint->openMessage));
                // A moved-from vector is valid but unspecified, so it is cleared before reuse.
                endpoint->openMessage.clear();
                endpoint->insideMessage = false;
            } else if (byte >= 0x80) {
                endpoint->insideMessage = false;
            } else {
                endpoint->openMessage.push_back(byte);
            }
        }
        endpoint->messages.insert(endpoint->messages.end(), messages.begin(), messages.end());
        loopback = endpoint->loopbackSource;
        replySource = endpoint->replySource;
        answer = endpoint->answer;
    }
    // Loopback hands the raw bytes, partial messages included, straight to the source's ports on
    // this thread.
    if (loopback) {
        deliverInput(*loopback, Bytes(bytes.begin(), bytes.end()), false);
    }
    // The answer hook sees only messages completed by these bytes, and each reply is injected as
    // input from replySource.
    if (answer && replySource) {
        for (const Bytes& message : messages) {
            for (const Bytes& reply : answer(message)) {
                injectInput(*replySource, reply);
            }
        }
    }
}

// An unknown target is ignored. The source is not checked here; deliverInput checks it when input
// is delivered.
void SimulatedMIDIPlatform::connectLoopback(MIDIEndpointRef target, MIDIEndpointRef sourceReference) {
    const std::lock_guard lock(mutex_);
    if (Endpoint* endpoint = findEndpoint(target)) {
        endpoint->loopbackSource = sourceReference;
    }
}

void SimulatedMIDIPlatform::setAnswerHook(MIDIEndpointRef target, MIDIEndpointRef replySource, AnswerHook hook) {
    const std::lock_guard lock(mutex_);
    if (Endpoint* endpoint = findEndpoint(target)) {
        endpoint->replySource = replySource;
        endpoint->answer = std::move(hook);
    }
}

// Faults and observation.

void SimulatedMIDIPlatform::injectFault(SimulatedMIDIFault fault) {
    const std::lock_guard lock(mutex_);
    // Faults are appended, so an earlier fault for the same call takes precedence, since check
    // uses the first match.
    faults_.push_back(fault);
}

void SimulatedMIDIPlatform::clearFaults() {
    const std::lock_guard lock(mutex_);
    faults_.clear();
}

// Observation calls return copies, and an unknown endpoint reads as empty.
Bytes SimulatedMIDIPlatform::receivedBytes(MIDIEndpointRef target) const {
    const std::lock_guard lock(mutex_);
    const Endpoint* endpoint = findEndpoint(target);
    return endpoint == nullptr ? Bytes{} : endpoint->received;
}

std::vector<Bytes> SimulatedMIDIPlatform::receivedMessages(MIDIEndpointRef target) const {
    const std::lock_guard lock(mutex_);
    const Endpoint* endpoint = findEndpoint(target);
    return endpoint == nullptr ? std::vector<Bytes>{} : endpoint->messages;
}

std::vector<SimulatedMIDIPlatform::ReceivedEventList>
SimulatedMIDIPlatform::receivedEventLists(MIDIEndpointRef target) const {
    const std::lock_guard lock(mutex_);
    const Endpoint* endpoint = findEndpoint(target);
    return endpoint == nullptr ? std::vector<ReceivedEventList>{} : endpoint->eventLists;
}

// The count includes the request that is going out.
std::size_t SimulatedMIDIPlatform::pendingSysExSendCount(MIDIEndpointRef target) const {
    const std::lock_guard lock(mutex_);
    const Endpoint* endpoint = findEndpoint(target);
    return endpoint == nullptr ? 0 : endpoint->sends.size();
}

// Counts include calls that failed or came after stop, since check counts a call before testing
// anything.
std::size_t SimulatedMIDIPlatform::callCount(SimulatedMIDIOperation operation) const {
    const std::lock_guard lock(mutex_);
    const auto found = callCounts_.find(operation);
    return found == callCounts_.end() ? 0 : found->second;
}

std::size_t SimulatedMIDIPlatform::connectionCount() const {
    const std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [reference, port] : ports_) {
        count += port.connections.size();
    }
    return count;
}

void SimulatedMIDIPlatform::settle() {
    // On the driver itself this returns at once rather than waiting on the queue it runs on.
    if (driver_->isCurrent()) {
        return;
    }
    // Work that runs now may inject input at this instant (a device's answer
    // to a message that has just arrived) behind the marker of one round:
    // rounds follow until no such input waits. Once stopped the driver has
    // dropped what it had not run.
    while (true) {
        // An empty sync returns once the work queued before it has run. Delayed input and chunks
        // due later are not waited for; only immediateInputPending_ is polled.
        driver_->sync([] {});
        const std::lock_guard lock(mutex_);
        if (stopped_ || immediateInputPending_ == 0) {
            return;
        }
    }
}

} // namespace q7
