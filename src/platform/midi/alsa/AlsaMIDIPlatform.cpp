/*
 * Implements the MIDI platform on the ALSA sequencer. The first createClient opens one sequencer
 * client with a private service port that receives the system announcements; clients, ports, input
 * connections and output subscriptions live in maps guarded by stateMutex_. A reader thread polls
 * the sequencer and an eventfd, hands input to read procs in packet lists and, once announcements
 * have settled, refreshes the endpoint table and notifies clients when the visible listing
 * changed. Output goes through AlsaPacedOutput, which calls back writeEvent and speedOf. Public
 * calls run inside guarded; stop ends the thread and frees everything.
 */
#include "platform/midi/alsa/AlsaMIDIPlatform.hpp"

#include "platform/midi/MIDIPacketListBuilder.hpp"
#include "platform/midi/MIDIPlatformFailure.hpp"
#include "platform/midi/alsa/AlsaPacedOutput.hpp"
#include "platform/midi/alsa/SysEx7PacketBytes.hpp"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>
#include <vector>

namespace q7 {
namespace {

constexpr int inputPoolEvents = 2'000;   // the kernel's largest input pool, about 200 SysEx events of 256 bytes
constexpr int inputBufferBytes = 65'536; // alsa-lib's read buffer: room for events far above 256 bytes
// AlsaEndpointTable skips NO_EXPORT ports, so no listing built by this code shows the ports this
// platform creates.
constexpr unsigned privatePort = SND_SEQ_PORT_CAP_NO_EXPORT;
constexpr unsigned portType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;

// Received packets are stamped with the time they are read, not with any time carried by the
// event.
std::uint64_t monotonicNanoseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Only these announcements start the settle timer in drainInput; the others pass without a
// refresh.
bool isAnnouncementOfSetup(int type) {
    switch (type) {
    case SND_SEQ_EVENT_CLIENT_START:
    case SND_SEQ_EVENT_CLIENT_EXIT:
    case SND_SEQ_EVENT_CLIENT_CHANGE:
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_EXIT:
    case SND_SEQ_EVENT_PORT_CHANGE:
        return true;
    default:
        return false; // subscriptions and the rest change no endpoint
    }
}

std::vector<AlsaPortInfo> listPorts(snd_seq_t* sequencer) {
    std::vector<AlsaPortInfo> ports;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    // Starting from client -1, each query yields the next client; -ENOENT ends the walk and any
    // other negative status throws.
    while (Q7_ALSA_EXPECTING((-ENOENT), snd_seq_query_next_client, sequencer, client) != -ENOENT) {
        const int number = snd_seq_client_info_get_client(client);
        snd_seq_port_info_set_client(port, number);
        // Port -1 restarts the walk at the first port of this client.
        snd_seq_port_info_set_port(port, -1);
        while (Q7_ALSA_EXPECTING((-ENOENT), snd_seq_query_next_port, sequencer, port) != -ENOENT) {
            ports.push_back(AlsaPortInfo{number, snd_seq_port_info_get_port(port), snd_seq_client_info_get_name(client),
                                         snd_seq_port_info_get_name(port), snd_seq_port_info_get_capability(port)});
        }
    }
    return ports;
}

} // namespace

AlsaMIDIPlatform::AlsaMIDIPlatform() : AlsaMIDIPlatform(Options{}) {}

AlsaMIDIPlatform::AlsaMIDIPlatform(Options options)
    : options_(std::move(options)), endpoints_([this] { return nextRef_++; }) {
    // Installed before any other ALSA call, so alsa-lib never prints to standard error.
    installSilentAlsaErrorHandler();
}

AlsaMIDIPlatform::~AlsaMIDIPlatform() { stop(); }

// An AlsaError becomes its negative errno, remembered in lastError_ and noted for
// MIDIPlatformFailure::takeCall; a failed allocation becomes -ENOMEM and a system_error its
// negated code. Any other exception passes through. A body's lock_guard is released by the
// unwinding before a handler runs, so remember can lock stateMutex_ again.
template <typename Body>
MIDIStatus AlsaMIDIPlatform::guarded(Body&& body) {
    // Clearing first keeps a note from an earlier call on this thread from being taken for this
    // call's status.
    MIDIPlatformFailure::clear();
    try {
        return body();
    } catch (const AlsaError& error) {
        remember(error);
        MIDIPlatformFailure::note(error.call(), error.status());
        return error.status();
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    } catch (const std::system_error& error) { // a thread that could not be started
        return -error.code().value();
    }
}

void AlsaMIDIPlatform::remember(const AlsaError& error) {
    const std::lock_guard lock(stateMutex_);
    lastError_ = error;
}

std::optional<AlsaError> AlsaMIDIPlatform::lastError() const {
    const std::lock_guard lock(stateMutex_);
    return lastError_;
}

int AlsaMIDIPlatform::sequencerClient() const {
    const std::lock_guard lock(stateMutex_);
    return clientNumber_;
}

// --- Client and ports

void AlsaMIDIPlatform::open(const std::string& clientName) {
    // Runs with stateMutex_ held, from createClient. Nonblocking, so a read returns -EAGAIN when
    // nothing waits and a write -EAGAIN when the receiver is full.
    snd_seq_t* sequencer = nullptr;
    Q7_ALSA(snd_seq_open, &sequencer, options_.sequencerName.c_str(), SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    snd_midi_event_t* decoder = nullptr;
    int wake = -1;
    try {
        Q7_ALSA(snd_seq_set_client_name, sequencer, clientName.c_str());
        Q7_ALSA(snd_seq_set_client_pool_input, sequencer, inputPoolEvents);
        Q7_ALSA(snd_seq_set_input_buffer_size, sequencer, inputBufferBytes);
        const int client = Q7_ALSA(snd_seq_client_id, sequencer);
        const int service = Q7_ALSA(snd_seq_create_simple_port, sequencer, "Service",
                                    SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE |
                                        SND_SEQ_PORT_CAP_SUBS_WRITE | privatePort,
                                    SND_SEQ_PORT_TYPE_APPLICATION);
        // Subscribes the service port to the system announce port, so client and port changes
        // arrive as events that drainInput hands to handleAnnouncement.
        Q7_ALSA(snd_seq_connect_from, sequencer, service, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
        Q7_ALSA(snd_midi_event_new, 256, &decoder);
        snd_midi_event_no_status(decoder, 1); // every event decodes with its own status byte
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // eventfd fails with -1 and errno; negating errno sends it through the same check, under
        // the name "eventfd".
        alsaCheck("eventfd", wake < 0 ? -errno : wake);
        // Members are set only after every fallible setup step; refreshEndpoints, the paced output
        // and the reader thread below all read them.
        sequencer_ = sequencer;
        clientNumber_ = client;
        servicePort_ = service;
        decoder_ = decoder;
        wakeDescriptor_ = wake;
        refreshEndpoints();
        // The listing at open is the baseline, so the first settled announcement notifies only on
        // a real change.
        announcedSignature_ = endpoints_.signature();
        output_ = std::make_unique<AlsaPacedOutput>(
            options_.clock,
            [this](int sourcePort, MIDIEndpointRef destination, ByteSpan bytes) {
                return writeEvent(sourcePort, destination, bytes);
            },
            [this](MIDIEndpointRef destination) { return speedOf(destination); });
        // Started last, so readLoop finds every member in place; a failure to start throws a
        // system_error that guarded turns into a status.
        reader_ = std::thread([this] { readLoop(); });
    } catch (...) {
        if (output_ != nullptr) {
            output_->stop();
            output_.reset();
        }
        if (decoder != nullptr) {
            snd_midi_event_free(decoder);
        }
        if (wake >= 0) {
            ::close(wake);
        }
        try {
            Q7_ALSA(snd_seq_close, sequencer);
        } catch (const AlsaError&) {
            // The failure that brought us here is the one to report.
        }
        // The members are reset because a later step such as refreshEndpoints may throw after they
        // were set.
        sequencer_ = nullptr;
        clientNumber_ = -1;
        servicePort_ = -1;
        decoder_ = nullptr;
        wakeDescriptor_ = -1;
        throw;
    }
}

MIDIStatus AlsaMIDIPlatform::createClient(const std::string& name, MIDINotifyProc notify, MIDIClientRef& client) {
    // Only the first client opens the sequencer, and its name becomes the sequencer client's name;
    // later names are only stored. After stop, stopped_ keeps the sequencer from being opened
    // again.
    return guarded([&] {
        const std::lock_guard lock(stateMutex_);
        if (stopped_) {
            return MIDIPlatformStatus::serviceStopped;
        }
        if (sequencer_ == nullptr) {
            open(name);
        }
        const MIDIClientRef ref = nextRef_++;
        clients_.emplace(ref, Client{name, std::move(notify)});
        client = ref;
        return MIDIPlatformStatus::noError;
    });
}

MIDIStatus AlsaMIDIPlatform::disposeClient(MIDIClientRef client) {
    const MIDIStatus status = guarded([&] {
        const std::lock_guard lock(stateMutex_);
        if (stopped_) {
            return MIDIPlatformStatus::serviceStopped;
        }
        if (clients_.count(client) == 0) {
            return MIDIPlatformStatus::invalidClient;
        }
        for (auto it = ports_.begin(); it != ports_.end();) {
            if (it->second.client != client) {
                ++it;
                continue;
            }
            // A failing delete ends the loop and returns its status: ports deleted so far are
            // gone, the rest and the client stay.
            Q7_ALSA(snd_seq_delete_simple_port, sequencer_, it->second.alsaPort);
            const MIDIPortRef portRef = it->first;
            const int alsaPort = it->second.alsaPort;
            // Connections are keyed by (port reference, source reference) and output subscriptions
            // by (ALSA port, destination), hence the two different tests.
            std::erase_if(connections_, [&](const auto& entry) { return entry.first.first == portRef; });
            std::erase_if(outputSubscriptions_, [&](const auto& entry) { return entry.first == alsaPort; });
            it = ports_.erase(it);
        }
        clients_.erase(client);
        return MIDIPlatformStatus::noError;
    });
    // Called after the state lock is released: it takes dispatchMutex_, and stateMutex_ is never
    // held while that is taken. Once it returns, any drain that might still call a removed port's
    // read proc has finished.
    waitForCallbacks();
    return status;
}

// Needs stateMutex_ held; callers check for a registered client, which implies the sequencer is
// open.
int AlsaMIDIPlatform::createAlsaPort(const std::string& name, unsigned capability) {
    return Q7_ALSA(snd_seq_create_simple_port, sequencer_, name.c_str(), capability | privatePort, portType);
}

MIDIStatus AlsaMIDIPlatform::createInputPort(MIDIClientRef client, const std::string& name, MIDIReadProc readProc,
                                             void* readReference, MIDIPortRef& port) {
    return guarded([&] {
        const std::lock_guard lock(stateMutex_);
        if (stopped_) {
            return MIDIPlatformStatus::serviceStopped;
        }
        if (clients_.count(client) == 0) {
            return MIDIPlatformStatus::invalidClient;
        }
        // Sources write into an input port through their subscription, hence WRITE; an output port
        // gets READ.
        const int alsaPort = createAlsaPort(name, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
        const MIDIPortRef ref = nextRef_++;
        ports_.emplace(ref, Port{client, alsaPort, true, readProc, readReference});
        port = ref;
        return MIDIPlatformStatus::noError;
    });
}

MIDIStatus AlsaMIDIPlatform::createOutputPort(MIDIClientRef client, const std::string& name, MIDIPortRef& port) {
    return guarded([&] {
        const std::lock_guard lock(stateMutex_);
        if (stopped_) {
            return MIDIPlatformStatus::serviceStopped;
        }
        if (clients_.count(client) == 0) {
            return MIDIPlatformStatus::invalidClient;
        }
        const int alsaPort = createAlsaPort(name, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
        const MIDIPortRef ref = nextRef_++;
        ports_.emplace(ref, Port{client, alsaPort, false, nullptr, nullptr});
        port = ref;
        return MIDIPlatformStatus::noError;
    });
}

MIDIStatus AlsaMIDIPlatform::disposePort(MIDIPortRef port) {
    const MIDIStatus status = guarded([&] {
        const std::lock_guard lock(stateMutex_);
        if (stopped_) {
            return MIDIPlatformStatus::serviceStopped;
        }
        const auto found = ports_.find(port);
        if (found == ports_.end()) {
            return MIDIPlatformStatus::invalidPort;
        }
        // Deleting the port ends its subscriptions in the kernel.
        const int alsaPort = found->second.alsaPort;
        Q7_ALSA(snd_seq_delete_simple_port, sequencer_, alsaPort);
        std::erase_if(connections_, [&](const auto& entry) { return entry.first.first == port; });
        std::erase_if(outputSubscriptions_, [&](const auto& entry) { return entry.first == alsaPort; });
        ports_.erase(found);
        return MIDIPlatformStatus::noError;
    });
    // Same wait as in disposeClient.
    waitForCallbacks();
    return status;
}

// Caller holds stateMutex_. Gives unknownEndpoint for a reference not in the table,
// wrongEndpointType for the other direction, else noError with the endpoint.
const AlsaEndpoint* AlsaMIDIPlatform::liveEndpoint(MIDIEndpointRef ref, AlsaEndpointDirection direction,
                                                   MIDIStatus& status) const {
    const AlsaEndpoint* endpoint = endpoints_.find(ref);
    if (endpoint == nullptr) {
        status = MIDIPlatformStatus::unknownEndpoint;
        return nullptr;
    }
    if (endpoint->direction != direction) {
        status = MIDIPlatformStatus::wrongEndpointType;
        return nullptr;
    }
    status = MIDIPlatformStatus::noError;
    return endpoint;
}

MIDIStatus AlsaMIDIPlatform::connectSource(MIDIPortRef inputPort, MIDIEndpointRef source, void* sourceReference) {
    return guarded([&] {
        const std::lock_guard lock(stateMutex_);
        if (stopped_) {
            return MIDIPlatformStatus::serviceStopped;
        }
        const auto port = ports_.find(inputPort);
        if (port == ports_.end() || !port->second.input) {
            return MIDIPlatformStatus::invalidPort;
        }
        MIDIStatus status = MIDIPlatformStatus::noError;
        const AlsaEndpoint* endpoint = liveEndpoint(source, AlsaEndpointDirection::source, status);
        if (endpoint == nullptr) {
            return status;
        }
        const auto key = std::make_pair(inputPort, source);
        // Connecting the same pair again only replaces the reference passed to the read proc; the
        // kernel subscription is made once.
        if (const auto existing = connections_.find(key); existing != connections_.end()) {
            existing->second.sourceReference = sourceReference;
            return MIDIPlatformStatus::noError;
        }
        Q7_ALSA(snd_seq_connect_from, sequencer_, port->second.alsaPort, endpoint->client, endpoint->port);
        connections_.emplace(key, Connection{port->second.alsaPort, endpoint->client, endpoint->port, sourceReference});
        return MIDIPlatformStatus::noError;
    });
}

MIDIStatus AlsaMIDIPlatform::disconnectSource(MIDIPortRef inputPort, MIDIEndpointRef source) {
    const MIDIStatus status = guarded([&] {
        const std::lock_guard lock(stateMutex_);
        if (stopped_) {
            return MIDIPlatformStatus::serviceStopped;
        }
        const auto found = connections_.find(std::make_pair(inputPort, source));
        if (found == connections_.end()) {
            return MIDIPlatformStatus::noConnection;
        }
        // A source that went away took the subscription with it: it is
        // disconnected already, and saying so must not keep the caller from
        // choosing another input.
        if (endpoints_.find(source) != nullptr) {
            const Connection& connection = found->second;
            // -ENOENT and -ENXIO are taken as answers, so the entry is erased even then.
            Q7_ALSA_EXPECTING((-ENOENT, -ENXIO), snd_seq_disconnect_from, sequencer_, connection.alsaPort,
                              connection.client, connection.port);
        }
        connections_.erase(found);
        return MIDIPlatformStatus::noError;
    });
    waitForCallbacks();
    return status;
}

// --- Endpoints

void AlsaMIDIPlatform::refreshEndpoints() {
    // Caller holds stateMutex_. Output subscriptions to destinations no longer listed are
    // forgotten, so one that comes back is subscribed again.
    const std::vector<AlsaPortInfo> ports = listPorts(sequencer_);
    const int own[] = {clientNumber_};
    endpoints_.update(ports, own);
    std::erase_if(outputSubscriptions_, [&](const auto& entry) { return endpoints_.find(entry.second) == nullptr; });
}

std::size_t AlsaMIDIPlatform::refreshedEndpointCount(EndpointList list) {
    std::size_t count = 0;
    // The status is dropped: before open, after stop, or on any failure the count stays 0.
    guarded([&] {
        const std::lock_guard lock(stateMutex_);
        if (sequencer_ != nullptr && !stopped_) {
            refreshEndpoints();
            // list is a member function pointer that picks sources() or destinations().
            count = (endpoints_.*list)().size();
        }
        return MIDIPlatformStatus::noError;
    });
    return count;
}

// Reads the listing of the last refresh without refreshing, so indexes follow the preceding count;
// an index past the end gives 0.
MIDIEndpointRef AlsaMIDIPlatform::endpointAt(EndpointList list, std::size_t index) {
    const std::lock_guard lock(stateMutex_);
    const auto& endpoints = (endpoints_.*list)();
    return index < endpoints.size() ? endpoints[index] : 0;
}

std::size_t AlsaMIDIPlatform::numberOfSources() {
    return refreshedEndpointCount(&AlsaEndpointTable::sources);
}

MIDIEndpointRef AlsaMIDIPlatform::source(std::size_t index) {
    return endpointAt(&AlsaEndpointTable::sources, index);
}

std::size_t AlsaMIDIPlatform::numberOfDestinations() {
    return refreshedEndpointCount(&AlsaEndpointTable::destinations);
}

MIDIEndpointRef AlsaMIDIPlatform::destination(std::size_t index) {
    return endpointAt(&AlsaEndpointTable::destinations, index);
}

MIDIStatus AlsaMIDIPlatform::getIntegerProperty(MIDIObjectRef object, MIDIIntegerProperty property,
                                                std::int32_t& value) {
    // Reads only the table and makes no ALSA call, so it runs without guarded.
    const std::lock_guard lock(stateMutex_);
    const AlsaEndpoint* endpoint = endpoints_.find(object);
    if (endpoint == nullptr) {
        return MIDIPlatformStatus::unknownEndpoint;
    }
    switch (property) {
    case MIDIIntegerProperty::uniqueID:
        value = endpoint->uniqueID;
        return MIDIPlatformStatus::noError;
    case MIDIIntegerProperty::offline:
        value = 0; // a listed port is there; one that goes away leaves the listing
        return MIDIPlatformStatus::noError;
    case MIDIIntegerProperty::maxSysExSpeed:
        value = endpoint->maxSysExSpeed;
        return MIDIPlatformStatus::noError;
    }
    // Reached only for a property value outside the cases above.
    return MIDIPlatformStatus::unknownProperty;
}

MIDIStatus AlsaMIDIPlatform::setIntegerProperty(MIDIObjectRef object, MIDIIntegerProperty property,
                                                std::int32_t value) {
    const std::lock_guard lock(stateMutex_);
    AlsaEndpoint* endpoint = endpoints_.find(object);
    if (endpoint == nullptr) {
        return MIDIPlatformStatus::unknownEndpoint;
    }
    if (property != MIDIIntegerProperty::maxSysExSpeed) {
        return MIDIPlatformStatus::unsupported;
    }
    // Zero or negative is refused, since speedOf hands this value to the paced output as its byte
    // rate.
    if (value <= 0) {
        return -EINVAL;
    }
    endpoint->maxSysExSpeed = value;
    return MIDIPlatformStatus::noError;
}

MIDIStatus AlsaMIDIPlatform::getStringProperty(MIDIObjectRef object, MIDIStringProperty property,
                                               std::string& value) {
    const std::lock_guard lock(stateMutex_);
    const AlsaEndpoint* endpoint = endpoints_.find(object);
    if (endpoint == nullptr) {
        return MIDIPlatformStatus::unknownEndpoint;
    }
    switch (property) {
    case MIDIStringProperty::name:
        value = endpoint->portName;
        return MIDIPlatformStatus::noError;
    case MIDIStringProperty::displayName:
        value = endpoint->displayName();
        return MIDIPlatformStatus::noError;
    case MIDIStringProperty::manufacturer:
    case MIDIStringProperty::model:
        return MIDIPlatformStatus::unknownProperty; // the sequencer does not know them
    }
    return MIDIPlatformStatus::unknownProperty;
}

// --- Output

void AlsaMIDIPlatform::ensureOutputSubscription(int alsaPort, MIDIEndpointRef destination) {
    // The kernel's bridge to a hardware port opens the device only for a
    // subscriber, so each destination we send to is subscribed once.
    if (outputSubscriptions_.count({alsaPort, destination}) != 0) {
        return;
    }
    // The caller has checked the destination with liveEndpoint under the same lock, so endpoint is
    // not null here.
    const AlsaEndpoint* endpoint = endpoints_.find(destination);
    Q7_ALSA(snd_seq_connect_to, sequencer_, alsaPort, endpoint->client, endpoint->port);
    // Recorded only after the connect succeeded, so a failed one is tried again on the next send.
    outputSubscriptions_.insert({alsaPort, destination});
}

MIDIStatus AlsaMIDIPlatform::sendSysEx(const std::shared_ptr<MIDISysExSendRequest>& request) {
    // Rejected before guarded, so this thread's failure note is not cleared.
    if (request == nullptr) {
        return -EINVAL;
    }
    int sourcePort = -1;
    const MIDIStatus status = guarded([&] {
        const std::lock_guard lock(stateMutex_);
        if (stopped_) {
            return MIDIPlatformStatus::serviceStopped;
        }
        MIDIStatus found = MIDIPlatformStatus::noError;
        if (liveEndpoint(request->destination(), AlsaEndpointDirection::destination, found) == nullptr) {
            return found;
        }
        // SysEx requests go out from the private service port rather than a client's output port.
        ensureOutputSubscription(servicePort_, request->destination());
        sourcePort = servicePort_;
        return MIDIPlatformStatus::noError;
    });
    if (status == MIDIPlatformStatus::noError) {
        // Handed over after the lock is released; the paced output writes the request later
        // through writeEvent and completes it.
        output_->send(request, sourcePort);
    }
    return status;
}

MIDIStatus AlsaMIDIPlatform::sendEventList(MIDIPortRef outputPort, MIDIEndpointRef destination,
                                           const MIDIEventList& list) {
    std::optional<Bytes> bytes = midi1BytesOfSysEx7Packets(list);
    // When the list yields no MIDI 1.0 bytes, nothing is checked or sent.
    if (!bytes) {
        return MIDIPlatformStatus::unsupported;
    }
    int sourcePort = -1;
    const MIDIStatus status = guarded([&] {
        const std::lock_guard lock(stateMutex_);
        if (stopped_) {
            return MIDIPlatformStatus::serviceStopped;
        }
        const auto port = ports_.find(outputPort);
        if (port == ports_.end() || port->second.input) {
            return MIDIPlatformStatus::invalidPort;
        }
        MIDIStatus found = MIDIPlatformStatus::noError;
        if (liveEndpoint(destination, AlsaEndpointDirection::destination, found) == nullptr) {
            return found;
        }
        ensureOutputSubscription(port->second.alsaPort, destination);
        sourcePort = port->second.alsaPort;
        return MIDIPlatformStatus::noError;
    });
    // A list that converts to no bytes still succeeds, with nothing queued.
    if (status == MIDIPlatformStatus::noError && !bytes->empty()) {
        output_->send(destination, sourcePort, std::move(*bytes));
    }
    return status;
}

MIDIStatus AlsaMIDIPlatform::flushOutput(MIDIEndpointRef destination) {
    {
        const std::lock_guard lock(stateMutex_);
        if (stopped_) {
            return MIDIPlatformStatus::serviceStopped;
        }
        if (output_ == nullptr) {
            return MIDIPlatformStatus::noError;
        }
    }
    // Called without stateMutex_, because the paced output's callbacks writeEvent and speedOf take
    // it.
    output_->flush(destination);
    return MIDIPlatformStatus::noError;
}

MIDIStatus AlsaMIDIPlatform::writeEvent(int sourcePort, MIDIEndpointRef destination, ByteSpan bytes) {
    // Runs for the paced output. Each write looks the destination up again, and guarded notes a
    // failing snd_seq_event_output_direct on this thread, so a request completed on it can name
    // the call.
    return guarded([&] {
        snd_seq_addr_t address{};
        {
            // A destination that went away fails the send here, even where a
            // new client has taken its address.
            const std::lock_guard lock(stateMutex_);
            const AlsaEndpoint* endpoint = endpoints_.find(destination);
            if (endpoint == nullptr) {
                return MIDIPlatformStatus::unknownEndpoint;
            }
            // The sequencer's address fields are one byte wide, so the numbers are narrowed to
            // unsigned char.
            address.client = static_cast<unsigned char>(endpoint->client);
            address.port = static_cast<unsigned char>(endpoint->port);
        }
        snd_seq_event_t event{};
        event.type = SND_SEQ_EVENT_SYSEX;
        event.flags = SND_SEQ_EVENT_LENGTH_VARIABLE;
        // Sent at once rather than scheduled on a sequencer queue.
        event.queue = SND_SEQ_QUEUE_DIRECT;
        event.source.port = static_cast<unsigned char>(sourcePort);
        event.dest = address;
        event.data.ext.len = static_cast<unsigned int>(bytes.size());
        event.data.ext.ptr = const_cast<std::uint8_t*>(bytes.data()); // alsa-lib only reads it
        // Only this thread writes events, so alsa-lib's output buffer is never shared.
        // -EAGAIN: the receiving client's input pool is full for now; the
        // paced output tries the event again.
        const int status = Q7_ALSA_EXPECTING((-EAGAIN), snd_seq_event_output_direct, sequencer_, &event);
        // refused makes the paced output retry the same bytes; any other failure has thrown and
        // become the status.
        return status == -EAGAIN ? AlsaPacedOutput::refused : MIDIPlatformStatus::noError;
    });
}

std::int32_t AlsaMIDIPlatform::speedOf(MIDIEndpointRef destination) {
    const std::lock_guard lock(stateMutex_);
    const AlsaEndpoint* endpoint = endpoints_.find(destination);
    // A destination already gone is paced at the MIDI 1.0 default of 3125 bytes per second.
    return endpoint == nullptr ? AlsaEndpointTable::defaultMaxSysExSpeed : endpoint->maxSysExSpeed;
}

// --- The reader thread

void AlsaMIDIPlatform::readLoop() {
    std::vector<pollfd> descriptors;
    try {
        const int count = Q7_ALSA(snd_seq_poll_descriptors_count, sequencer_, POLLIN);
        // One slot more than the sequencer needs, for the eventfd, which is always the last entry.
        descriptors.resize(static_cast<std::size_t>(count) + 1);
        Q7_ALSA(snd_seq_poll_descriptors, sequencer_, descriptors.data(), static_cast<unsigned>(count), POLLIN);
    } catch (const AlsaError& error) {
        remember(error);
        // Without the sequencer's descriptors the thread only waits for stop.
        descriptors.resize(1);
    }
    descriptors.back() = pollfd{wakeDescriptor_, POLLIN, 0};

    std::optional<std::chrono::steady_clock::time_point> settleAt;
    for (;;) {
        int timeout = -1;
        if (settleAt) {
            // ceil keeps poll from waking just before the deadline and spinning: 2.3 ms left gives
            // a 3 ms timeout. The clamp turns a passed deadline into 0 and keeps the wait within
            // int.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*settleAt - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
        }
        const int ready = ::poll(descriptors.data(), descriptors.size(), timeout);
        // After EINTR the loop goes on to the drain and polls again; any other poll error ends the
        // thread.
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if ((descriptors.back().revents & POLLIN) != 0) {
            return; // stop() woke us
        }
        // Drained on every wake, time-outs included, since reads are nonblocking and an empty
        // queue just returns -EAGAIN.
        drainInput(settleAt);
        // Each announcement pushes settleAt further out, so a burst of them ends in a single
        // refresh once it goes quiet.
        if (settleAt && std::chrono::steady_clock::now() >= *settleAt) {
            settleAt.reset();
            announceIfEndpointsChanged();
        }
    }
}

void AlsaMIDIPlatform::drainInput(std::optional<std::chrono::steady_clock::time_point>& settleAt) {
    // Held for the whole drain, so read procs run one at a time and waitForCallbacks can wait for
    // them; stateMutex_ is taken only briefly inside it.
    const std::lock_guard dispatch(dispatchMutex_);
    MIDIPacketListBuilder builder(64);
    std::optional<Delivery> pending;
    // Consecutive events for the same connection share one packet list; a change of delivery, an
    // error or the end of the drain flushes it to that connection's read proc.
    const auto flush = [&] {
        if (pending && builder.packetCount() > 0 && pending->readProc != nullptr) {
            const MIDIPacketList list = builder.list();
            pending->readProc(&list, pending->readReference, pending->sourceReference);
        }
        builder.clear();
        pending.reset();
    };
    for (;;) {
        snd_seq_event_t* event = nullptr;
        int status = 0;
        try {
            status = Q7_ALSA_EXPECTING((-EAGAIN, -ENOSPC), snd_seq_event_input, sequencer_, &event);
        } catch (const AlsaError& error) {
            // Whatever stands in the queue cannot be read: drop it, so that the
            // reader does not spin on it, and report the loss.
            remember(error);
            flush();
            try {
                Q7_ALSA(snd_seq_drop_input, sequencer_);
            } catch (const AlsaError& dropError) {
                remember(dropError);
            }
            deliverOverflow();
            break;
        }
        if (status == -EAGAIN) {
            break;
        }
        if (status == -ENOSPC) {
            // The kernel's input queue overran and was cleared: input of
            // unknown size is lost for every connected source.
            flush();
            deliverOverflow();
            continue;
        }
        // Events addressed to the service port never reach a read proc; only setup announcements
        // from the system announce port are acted on.
        if (event->dest.port == servicePort_) {
            if (event->source.client == SND_SEQ_CLIENT_SYSTEM && event->source.port == SND_SEQ_PORT_SYSTEM_ANNOUNCE &&
                isAnnouncementOfSetup(event->type)) {
                handleAnnouncement(event->type, event->data.addr.client, event->data.addr.port);
                // The endpoint table is refreshed only once this moment passes with no newer
                // announcement.
                settleAt = std::chrono::steady_clock::now() + options_.announcementSettle;
            }
            continue;
        }
        const std::optional<Delivery> delivery = deliveryFor(event->dest.port, event->source.client, event->source.port);
        // Input from a source with no live connection on that port is dropped.
        if (!delivery) {
            continue;
        }
        if (pending != delivery) {
            flush();
            pending = delivery;
        }
        if (event->type == SND_SEQ_EVENT_SYSEX) {
            const auto* bytes = static_cast<const std::uint8_t*>(event->data.ext.ptr);
            // SysEx arrives whole in the event's external data and needs no decoding.
            builder.add(ByteSpan(bytes, event->data.ext.len), monotonicNanoseconds());
            continue;
        }
        std::uint8_t bytes[16];
        long count = 0;
        try {
            // -ENOENT, for an event without a MIDI byte form, leaves count negative and the event
            // skipped; a decode error is remembered and the event skipped as well.
            count = Q7_ALSA_EXPECTING((-ENOENT), snd_midi_event_decode, decoder_, bytes, sizeof bytes, event);
        } catch (const AlsaError& error) {
            remember(error);
        }
        if (count > 0) {
            builder.add(ByteSpan(bytes, static_cast<std::size_t>(count)), monotonicNanoseconds());
        }
    }
    flush();
}

void AlsaMIDIPlatform::handleAnnouncement(int type, int client, int port) {
    // Retires at once, before the settle, so sends and deliveries for a vanished endpoint fail
    // immediately and a reused address gets a new reference at the next refresh. CLIENT_START
    // retires too, since the number may belong to an earlier client; change events retire nothing.
    const std::lock_guard lock(stateMutex_);
    switch (type) {
    case SND_SEQ_EVENT_CLIENT_START:
    case SND_SEQ_EVENT_CLIENT_EXIT:
        endpoints_.retireClient(client); // a client number may come back as another client
        break;
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_EXIT:
        endpoints_.retirePort(client, port);
        break;
    default:
        break;
    }
    // Subscriptions to retired destinations are dropped so a returning one is subscribed again.
    std::erase_if(outputSubscriptions_, [&](const auto& entry) { return endpoints_.find(entry.second) == nullptr; });
}

std::optional<AlsaMIDIPlatform::Delivery> AlsaMIDIPlatform::deliveryFor(int alsaPort, int client, int port) {
    const std::lock_guard lock(stateMutex_);
    // Matches the subscription's kernel address and also requires the source endpoint to be
    // listed, so input from a retired address is ignored. ports_.at cannot miss, since disposing a
    // port or client erases its connections.
    for (const auto& [key, connection] : connections_) {
        if (connection.alsaPort == alsaPort && connection.client == client && connection.port == port &&
            endpoints_.find(key.second) != nullptr) {
            const Port& input = ports_.at(key.first);
            return Delivery{input.readProc, input.readReference, connection.sourceReference};
        }
    }
    return std::nullopt;
}

void AlsaMIDIPlatform::deliverOverflow() {
    // Read procs are collected under stateMutex_ and called after it is released, so they may call
    // back into the platform.
    std::vector<Delivery> deliveries;
    {
        const std::lock_guard lock(stateMutex_);
        for (const auto& [key, connection] : connections_) {
            const Port& input = ports_.at(key.first);
            deliveries.push_back(Delivery{input.readProc, input.readReference, connection.sourceReference});
        }
    }
    // Every connection with a read proc gets one empty overflowed list, since the lost input
    // cannot be traced to a source.
    const MIDIPacketList overflowed{{}, true};
    for (const Delivery& delivery : deliveries) {
        if (delivery.readProc != nullptr) {
            delivery.readProc(&overflowed, delivery.readReference, delivery.sourceReference);
        }
    }
}

void AlsaMIDIPlatform::announceIfEndpointsChanged() {
    // Notify procs are copied out and called after stateMutex_ is released, under dispatchMutex_
    // so they never overlap a read proc.
    std::vector<MIDINotifyProc> notifies;
    try {
        const std::lock_guard lock(stateMutex_);
        refreshEndpoints();
        std::string signature = endpoints_.signature();
        if (signature == announcedSignature_) {
            return;
        }
        announcedSignature_ = std::move(signature);
        for (const auto& [ref, client] : clients_) {
            if (client.notify) {
                notifies.push_back(client.notify);
            }
        }
    } catch (const AlsaError& error) {
        // A failed refresh announces nothing; the next settled announcement refreshes again.
        remember(error);
        return;
    }
    const std::lock_guard dispatch(dispatchMutex_);
    for (const MIDINotifyProc& notify : notifies) {
        notify(MIDINotification{MIDINotification::Kind::setupChanged, 0});
    }
}

void AlsaMIDIPlatform::waitForCallbacks() {
    if (reader_.get_id() == std::this_thread::get_id()) {
        return; // called from a callback: it cannot wait for itself
    }
    // Locking and releasing at once waits until any drain or notification in progress has
    // finished.
    const std::lock_guard dispatch(dispatchMutex_);
}

void AlsaMIDIPlatform::stop() {
    {
        const std::lock_guard lock(stateMutex_);
        if (stopped_) {
            return;
        }
        // stopped_ makes each public call that checks it return serviceStopped, and a second stop
        // return here.
        stopped_ = true;
    }
    if (wakeDescriptor_ >= 0) {
        const std::uint64_t one = 1;
        // Writing to the eventfd makes readLoop's poll see POLLIN on its last descriptor and
        // return.
        [[maybe_unused]] const ssize_t written = ::write(wakeDescriptor_, &one, sizeof one);
    }
    // Not joined from the reader thread itself, which cannot join itself.
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) {
        reader_.join();
    }
    if (output_ != nullptr) {
        // The paced output is stopped after the reader is gone and before the sequencer it writes
        // to is closed.
        output_->stop();
    }
    const std::lock_guard lock(stateMutex_);
    if (decoder_ != nullptr) {
        snd_midi_event_free(decoder_);
        decoder_ = nullptr;
    }
    if (wakeDescriptor_ >= 0) {
        ::close(wakeDescriptor_);
        wakeDescriptor_ = -1;
    }
    if (sequencer_ != nullptr) {
        try {
            Q7_ALSA(snd_seq_close, sequencer_);
        } catch (const AlsaError& error) {
            // Assigned directly, as stateMutex_ is already held and remember would lock it again.
            lastError_ = error;
        }
        sequencer_ = nullptr;
        clientNumber_ = -1;
    }
}

} // namespace q7
