#pragma once

#include "core/base/Bytes.hpp"
#include "platform/dispatch/MonotonicClock.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "platform/midi/MIDIPlatform.hpp"
#include "platform/midi/simulated/SimulatedMIDIEndpoint.hpp"
#include "platform/midi/simulated/SimulatedMIDIFault.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace q7 {

struct SimulatedMIDIOptions {
    // Input reaches read callbacks in lists of at most packetsPerList packets
    // of at most maximumPacketBytes bytes each, as a USB driver hands it on.
    std::size_t maximumPacketBytes = 256;
    std::size_t packetsPerList = 4;
    // SysEx sends leave in chunks of this many bytes, each after its wire time.
    std::size_t sysExChunkBytes = 256;
};

// An in-process MIDI service: virtual sources and destinations, one driver
// thread that runs every callback, SysEx sends paced at the destination's
// maximum SysEx speed on an injected clock, scriptable devices behind the
// destinations and injected faults.
//
// What reaches a destination (SysEx sends chunk by chunk, event lists as
// their MIDI 1 bytes) is recorded, split into SysEx messages for the device's
// answer hook and, with a loopback, sent back as input of a source.
class SimulatedMIDIPlatform final : public MIDIPlatform {
public:
    // Given each complete SysEx message that reached the destination; what it
    // returns arrives as input of the reply source, message after message.
    using AnswerHook = std::function<std::vector<Bytes>(const Bytes& message)>;

    // What becomes of SysEx sends to a destination that is removed.
    enum class PendingSends {
        neverComplete, // as when a device is unplugged mid-send and the driver goes quiet
        fail,          // completed with unknownEndpoint
    };

    // A recorded event list: its protocol and each packet's words.
    struct ReceivedEventList {
        MIDIProtocolID protocol = MIDIProtocolID::midi1;
        std::vector<std::vector<std::uint32_t>> packets;
    };

    explicit SimulatedMIDIPlatform(std::shared_ptr<MonotonicClock> clock = MonotonicClock::system(),
                                   SimulatedMIDIOptions options = {});
    // Stops the driver; must not run on the driver thread.
    ~SimulatedMIDIPlatform() override;

    MIDIStatus createClient(const std::string& name, MIDINotifyProc notify, MIDIClientRef& client) override;
    MIDIStatus disposeClient(MIDIClientRef client) override;
    MIDIStatus createInputPort(MIDIClientRef client, const std::string& name, MIDIReadProc readProc,
                               void* readReference, MIDIPortRef& port) override;
    MIDIStatus createOutputPort(MIDIClientRef client, const std::string& name, MIDIPortRef& port) override;
    MIDIStatus disposePort(MIDIPortRef port) override;
    MIDIStatus connectSource(MIDIPortRef inputPort, MIDIEndpointRef source, void* sourceReference) override;
    MIDIStatus disconnectSource(MIDIPortRef inputPort, MIDIEndpointRef source) override;
    std::size_t numberOfSources() override;
    MIDIEndpointRef source(std::size_t index) override;
    std::size_t numberOfDestinations() override;
    MIDIEndpointRef destination(std::size_t index) override;
    MIDIStatus getIntegerProperty(MIDIObjectRef object, MIDIIntegerProperty property, std::int32_t& value) override;
    MIDIStatus setIntegerProperty(MIDIObjectRef object, MIDIIntegerProperty property, std::int32_t value) override;
    MIDIStatus getStringProperty(MIDIObjectRef object, MIDIStringProperty property, std::string& value) override;
    MIDIStatus sendSysEx(const std::shared_ptr<MIDISysExSendRequest>& request) override;
    MIDIStatus sendEventList(MIDIPortRef outputPort, MIDIEndpointRef destination, const MIDIEventList& list) override;
    MIDIStatus flushOutput(MIDIEndpointRef destination) override;
    void stop() override;

    // The setup. Adding and removing notify every client.
    MIDIEndpointRef addSource(SimulatedMIDIEndpoint endpoint);
    MIDIEndpointRef addDestination(SimulatedMIDIEndpoint endpoint);
    // False when there is no such endpoint. A removed source's connections go.
    bool removeEndpoint(MIDIEndpointRef endpoint, PendingSends pendingSends = PendingSends::neverComplete);
    // Notifies every client of the changed property.
    void setOffline(MIDIEndpointRef endpoint, bool offline);
    // A zero reference at this position of the source list, as a platform
    // gives for an endpoint that vanished while the list was read.
    void addVanishedSourcePosition();

    // Input of a source: delivered after delay, in packet lists.
    void injectInput(MIDIEndpointRef source, ByteSpan bytes, std::chrono::nanoseconds delay = {});
    // Bytes given to injectInput so far, delivered or not: a test compares
    // them with what reached the receiver before it lets virtual time move.
    std::uint64_t injectedInputByteCount() const;
    // A list that reports lost input without a byte count, in its turn with
    // the input injected around it.
    void injectInputLoss(MIDIEndpointRef source, std::chrono::nanoseconds delay = {});

    // Devices behind destinations.
    void connectLoopback(MIDIEndpointRef destination, MIDIEndpointRef source);
    void setAnswerHook(MIDIEndpointRef destination, MIDIEndpointRef replySource, AnswerHook hook);

    // Faults: each later call that matches fails with the fault's status.
    void injectFault(SimulatedMIDIFault fault);
    void clearFaults();

    // What arrived at a destination.
    Bytes receivedBytes(MIDIEndpointRef destination) const;
    std::vector<Bytes> receivedMessages(MIDIEndpointRef destination) const;
    std::vector<ReceivedEventList> receivedEventLists(MIDIEndpointRef destination) const;
    // SysEx requests queued or in flight for a destination.
    std::size_t pendingSysExSendCount(MIDIEndpointRef destination) const;
    // Calls made of an operation, failed ones included.
    std::size_t callCount(SimulatedMIDIOperation operation) const;
    // Sources connected to any input port.
    std::size_t connectionCount() const;

    // Waits until the driver has run every piece of work that is due now,
    // input injected without a delay meanwhile included: every such byte has
    // then passed through the read callbacks. Does nothing on the driver thread.
    void settle();

private:
    struct Endpoint {
        SimulatedMIDIEndpoint description;
        bool isSource = false;
        // Destinations: the device behind it.
        Bytes received;
        Bytes openMessage;
        bool insideMessage = false;
        std::vector<Bytes> messages;
        std::vector<ReceivedEventList> eventLists;
        std::optional<MIDIEndpointRef> loopbackSource;
        std::optional<MIDIEndpointRef> replySource;
        AnswerHook answer;
        std::deque<std::shared_ptr<MIDISysExSendRequest>> sends;
        std::size_t sendOffset = 0;       // bytes of the first request already out
        std::uint64_t sendEpoch = 0;      // bumped by a flush, so that stale chunk work stops
        bool chunkScheduled = false;
        // When the chunk in flight has left: chunks follow each other
        // without gaps, even when the driver runs one late.
        MonotonicInstant chunkDue{};
    };
    struct Client {
        MIDINotifyProc notify;
    };
    struct Port {
        MIDIClientRef client = 0;
        bool isInput = false;
        MIDIReadProc readProc = nullptr;
        void* readReference = nullptr;
        std::map<MIDIEndpointRef, void*> connections{}; // source -> its reference
    };

    MIDIStatus check(SimulatedMIDIOperation operation, MIDIObjectRef object,
                     std::optional<MIDIIntegerProperty> integerProperty = std::nullopt,
                     std::optional<MIDIStringProperty> stringProperty = std::nullopt);
    MIDIObjectRef nextReference();
    MIDIEndpointRef addEndpoint(SimulatedMIDIEndpoint description, bool isSource);
    Endpoint* findEndpoint(MIDIObjectRef object);
    const Endpoint* findEndpoint(MIDIObjectRef object) const;
    // Notifies the clients that exist now and still exist at delivery.
    void notifyClients(MIDINotification notification);
    void waitForCallbacksUnlessOnDriver();
    void deliverInput(MIDIEndpointRef source, const Bytes& bytes, bool lossBefore);
    // Puts an input delivery on the driver; one without a delay is counted
    // until it has run, so that settle() can wait for it.
    void scheduleInput(std::chrono::nanoseconds delay, std::function<void()> delivery);
    void arriveAtDestination(MIDIEndpointRef destination, ByteSpan bytes);
    void scheduleNextChunk(MIDIEndpointRef destination, Endpoint& endpoint, bool continuing);
    void sendNextChunk(MIDIEndpointRef destination, std::uint64_t epoch);

    const std::shared_ptr<MonotonicClock> clock_;
    const SimulatedMIDIOptions options_;
    const std::shared_ptr<SerialQueue> driver_;

    // Held while a client's or port's callback runs, so that a dispose on
    // another thread can wait for it. Taken before mutex_, never after.
    std::mutex callbackMutex_;
    mutable std::mutex mutex_;
    bool stopped_ = false;
    MIDIObjectRef lastReference_ = 0x1000;
    std::map<MIDIObjectRef, Endpoint> endpoints_;
    std::vector<MIDIEndpointRef> sourceOrder_;       // 0 marks a vanished position
    std::vector<MIDIEndpointRef> destinationOrder_;
    std::map<MIDIClientRef, Client> clients_;
    std::map<MIDIPortRef, Port> ports_;
    std::uint64_t injectedInputBytes_ = 0; // under mutex_
    std::uint64_t immediateInputPending_ = 0; // under mutex_: deliveries without a delay not yet run
    std::vector<SimulatedMIDIFault> faults_;
    std::map<SimulatedMIDIOperation, std::size_t> callCounts_;
};

} // namespace q7
