#pragma once

#include "platform/dispatch/MonotonicClock.hpp"
#include "platform/midi/MIDIPlatform.hpp"
#include "platform/midi/alsa/AlsaEndpointTable.hpp"
#include "platform/midi/alsa/AlsaError.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

struct _snd_seq;
struct snd_midi_event;

namespace q7 {

class AlsaPacedOutput;

// The MIDI platform on the ALSA sequencer.
//
// The first client opens one sequencer client for the whole platform (its
// name is that client's); every client and port of ours lives in it. A
// sequencer port that can be read and subscribed is a source, one that can be
// written and subscribed a destination; our own client, the system client and
// ports that are not exported are left out. Where there is no sequencer
// device, createClient fails with alsa-lib's status.
//
// Two threads of its own: a reader that hands input to the read callbacks as
// packet lists and watches the system announce port for hot-plug, and the
// paced output (AlsaPacedOutput) that sends SysEx. A change of endpoints is
// announced with one setupChanged notification once the announcements have
// settled, and only when the endpoints the user sees really changed, so that
// subscriptions (ours included) never cause one.
//
// Universal packets: alsa-lib has no MIDI 2.0 sends here, so an event list of
// SysEx7 packets goes out as the MIDI 1 SysEx bytes it stands for, through the
// same paced path; other packet types answer unsupported.
class AlsaMIDIPlatform final : public MIDIPlatform {
public:
    struct Options {
        std::string sequencerName = "default";
        std::shared_ptr<MonotonicClock> clock = MonotonicClock::system(); // paces the output
        // Quiet time after the last announcement before the endpoints are compared.
        std::chrono::milliseconds announcementSettle{150};
    };

    AlsaMIDIPlatform();
    explicit AlsaMIDIPlatform(Options options);
    ~AlsaMIDIPlatform() override;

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

    // The last alsa-lib call that failed, with its name and status.
    std::optional<AlsaError> lastError() const;
    // Our sequencer client's number; -1 while none is open.
    int sequencerClient() const;

private:
    struct Client {
        std::string name;
        MIDINotifyProc notify;
    };
    struct Port {
        MIDIClientRef client = 0;
        int alsaPort = -1;
        bool input = false;
        MIDIReadProc readProc = nullptr;
        void* readReference = nullptr;
    };
    struct Connection {
        int alsaPort = -1;
        int client = 0;
        int port = 0;
        void* sourceReference = nullptr;
    };
    // What the reader hands one read callback.
    struct Delivery {
        MIDIReadProc readProc = nullptr;
        void* readReference = nullptr;
        void* sourceReference = nullptr;
        friend bool operator==(const Delivery&, const Delivery&) = default;
    };

    template <typename Body>
    MIDIStatus guarded(Body&& body);
    void remember(const AlsaError& error);

    // All of these run with stateMutex_ held.
    void open(const std::string& clientName);
    void refreshEndpoints();
    // The sources or the destinations of the endpoint table.
    using EndpointList = const std::vector<MIDIEndpointRef>& (AlsaEndpointTable::*)() const noexcept;
    std::size_t refreshedEndpointCount(EndpointList list);
    MIDIEndpointRef endpointAt(EndpointList list, std::size_t index);
    void ensureOutputSubscription(int alsaPort, MIDIEndpointRef destination);
    int createAlsaPort(const std::string& name, unsigned capability);
    const AlsaEndpoint* liveEndpoint(MIDIEndpointRef ref, AlsaEndpointDirection direction, MIDIStatus& status) const;

    // The reader thread.
    void readLoop();
    void drainInput(std::optional<std::chrono::steady_clock::time_point>& settleAt);
    void handleAnnouncement(int type, int client, int port);
    std::optional<Delivery> deliveryFor(int alsaPort, int client, int port);
    void deliverOverflow();
    void announceIfEndpointsChanged();
    // Waits for read and notification callbacks running on the reader thread.
    void waitForCallbacks();

    // The paced output's hooks, on the output thread.
    MIDIStatus writeEvent(int sourcePort, MIDIEndpointRef destination, ByteSpan bytes);
    std::int32_t speedOf(MIDIEndpointRef destination);

    Options options_;

    mutable std::mutex stateMutex_;
    _snd_seq* sequencer_ = nullptr;
    int clientNumber_ = -1;
    int servicePort_ = -1; // receives the announcements, sends the SysEx requests
    bool stopped_ = false;
    MIDIObjectRef nextRef_ = 1;
    AlsaEndpointTable endpoints_;
    std::map<MIDIClientRef, Client> clients_;
    std::map<MIDIPortRef, Port> ports_;
    std::map<std::pair<MIDIPortRef, MIDIEndpointRef>, Connection> connections_;
    std::set<std::pair<int, MIDIEndpointRef>> outputSubscriptions_; // (our port, destination)
    std::string announcedSignature_;
    std::optional<AlsaError> lastError_;

    std::mutex dispatchMutex_; // held by the reader while it runs callbacks
    snd_midi_event* decoder_ = nullptr; // reader thread only
    int wakeDescriptor_ = -1;
    std::thread reader_;
    std::unique_ptr<AlsaPacedOutput> output_;
};

} // namespace q7
