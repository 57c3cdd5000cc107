#pragma once

#include "platform/midi/MIDIEventList.hpp"
#include "platform/midi/MIDIPacketList.hpp"
#include "platform/midi/MIDIPlatformFailure.hpp"
#include "platform/midi/MIDIPlatformStatus.hpp"
#include "platform/midi/MIDISysExSendRequest.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace q7 {

// References to the platform's objects; 0 is none. A reference stays the same
// for the life of its object and is not reused while the platform runs.
using MIDIObjectRef = std::uint32_t;
using MIDIClientRef = MIDIObjectRef;
using MIDIPortRef = MIDIObjectRef;
// MIDIEndpointRef (a source or destination) is declared with the send request.

// Integer properties of an endpoint.
enum class MIDIIntegerProperty {
    uniqueID,       // signed 32-bit, stable across runs where the backend can make it so
    offline,        // non-zero while the device is absent
    maxSysExSpeed,  // bytes per second at which SysEx sends are paced; writable
};

// Text properties of an endpoint, UTF-8.
enum class MIDIStringProperty {
    name,
    displayName,
    manufacturer,
    model,
};

// A change of the platform's MIDI setup, as the client's notification callback
// gets it.
struct MIDINotification {
    enum class Kind {
        setupChanged,    // something changed that the backend cannot name
        objectAdded,
        objectRemoved,
        propertyChanged,
    };
    Kind kind = Kind::setupChanged;
    MIDIObjectRef object = 0; // the endpoint concerned; 0 for setupChanged

    friend bool operator==(const MIDINotification&, const MIDINotification&) = default;
};

// Called on the service's own thread, one notification at a time per client.
using MIDINotifyProc = std::function<void(const MIDINotification&)>;

// The operations of the platform's MIDI service that the transport uses: a
// client with its ports, the endpoints with their properties, input through
// a read callback and output as SysEx requests or universal packets.
//
// Every call returns a MIDIStatus (noError on success) and writes its results
// through reference parameters only on success. A failure that comes from a
// call of the backend's own is noted with that call's name on the calling
// thread (MIDIPlatformFailure). Any thread may call; a backend
// guards its own state. Callbacks run on the service's own threads, never on
// the caller's, and never with a lock of the backend held that a call of this
// interface would take, so a callback may call the platform.
//
// Dispose calls wait for callbacks of that client or port that are running on
// another thread, so that once they return no callback of the disposed object
// starts or is still running; called from one of the service's own threads
// they cannot wait for the callback they run in, and return after cutting it off.
class MIDIPlatform {
public:
    virtual ~MIDIPlatform() = default;
    MIDIPlatform(const MIDIPlatform&) = delete;
    MIDIPlatform& operator=(const MIDIPlatform&) = delete;

    // Client and ports.
    virtual MIDIStatus createClient(const std::string& name, MIDINotifyProc notify, MIDIClientRef& client) = 0;
    virtual MIDIStatus disposeClient(MIDIClientRef client) = 0; // disposes its ports too
    // readProc gets the packets that arrived from a connected source, with
    // readReference and the reference given when that source was connected.
    virtual MIDIStatus createInputPort(MIDIClientRef client, const std::string& name, MIDIReadProc readProc,
                                       void* readReference, MIDIPortRef& port) = 0;
    virtual MIDIStatus createOutputPort(MIDIClientRef client, const std::string& name, MIDIPortRef& port) = 0;
    virtual MIDIStatus disposePort(MIDIPortRef port) = 0;
    virtual MIDIStatus connectSource(MIDIPortRef inputPort, MIDIEndpointRef source, void* sourceReference) = 0;
    virtual MIDIStatus disconnectSource(MIDIPortRef inputPort, MIDIEndpointRef source) = 0;

    // Endpoints, in the platform's order. A position past the end gives 0, and
    // so may an endpoint that vanished between the count and the lookup.
    virtual std::size_t numberOfSources() = 0;
    virtual MIDIEndpointRef source(std::size_t index) = 0;
    virtual std::size_t numberOfDestinations() = 0;
    virtual MIDIEndpointRef destination(std::size_t index) = 0;

    // Properties of an endpoint: unknownEndpoint for a reference that is not
    // (or no longer) there, unknownProperty for one the endpoint does not
    // have, unsupported for one the backend cannot give or change.
    virtual MIDIStatus getIntegerProperty(MIDIObjectRef object, MIDIIntegerProperty property,
                                          std::int32_t& value) = 0;
    virtual MIDIStatus setIntegerProperty(MIDIObjectRef object, MIDIIntegerProperty property,
                                          std::int32_t value) = 0;
    virtual MIDIStatus getStringProperty(MIDIObjectRef object, MIDIStringProperty property, std::string& value) = 0;

    // Output. sendSysEx queues the request and returns at once; the platform
    // paces it at the destination's maximum SysEx speed and completes it on
    // its own thread. A refused request is never completed.
    virtual MIDIStatus sendSysEx(const std::shared_ptr<MIDISysExSendRequest>& request) = 0;
    // Sends universal packets through an output port; the list is copied
    // before the call returns.
    virtual MIDIStatus sendEventList(MIDIPortRef outputPort, MIDIEndpointRef destination,
                                     const MIDIEventList& list) = 0;
    // Drops output queued for destination (0: every destination) that has
    // not yet left; SysEx requests marked abandoned complete at once instead
    // of at their next chunk.
    virtual MIDIStatus flushOutput(MIDIEndpointRef destination) = 0;

    // Stops the service's threads and joins them: once it returns no callback
    // of this platform runs, and every later call fails with serviceStopped.
    // Call it from a thread of the caller's own, never from a callback. A
    // second call does nothing.
    virtual void stop() = 0;

protected:
    MIDIPlatform() = default;
};

} // namespace q7
