#pragma once

#include "platform/midi/MIDIPlatform.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace q7 {

// One port as the sequencer lists it.
struct AlsaPortInfo {
    int client = 0;
    int port = 0;
    std::string clientName;
    std::string portName;
    unsigned capability = 0; // SND_SEQ_PORT_CAP_* bits

    friend bool operator==(const AlsaPortInfo&, const AlsaPortInfo&) = default;
};

enum class AlsaEndpointDirection {
    source,      // a port we can read from and subscribe to
    destination, // a port we can write to and subscribe to
};

// A source or destination of the platform: one direction of one sequencer port.
struct AlsaEndpoint {
    MIDIEndpointRef ref = 0;
    AlsaEndpointDirection direction = AlsaEndpointDirection::source;
    int client = 0;
    int port = 0;
    std::string clientName;
    std::string portName;
    std::int32_t uniqueID = 0;
    std::int32_t maxSysExSpeed = 0;

    std::string displayName() const { return clientName + ": " + portName; }
};

// The sources and destinations built from the sequencer's port list, with
// their references and unique identifiers.
//
// A reference names one endpoint for as long as it exists and is never given
// to another. Client numbers change with plug and start order, so the unique
// identifier is derived from the client name, the port name and the
// direction; within the table it is never 0 and never shared, a clash being
// resolved by rehashing in the sequencer's order. An endpoint keeps its
// identifier while it exists.
class AlsaEndpointTable final {
public:
    static constexpr std::int32_t defaultMaxSysExSpeed = 3'125; // bytes per second of MIDI 1.0

    // makeRef hands out references that no other object of the platform uses.
    explicit AlsaEndpointTable(std::function<MIDIObjectRef()> makeRef);

    // The identifier of an endpoint before any clash: the n-th candidate for
    // those names and direction (attempt 0 first). May be 0.
    static std::int32_t candidateIdentifier(AlsaEndpointDirection direction, const std::string& clientName,
                                            const std::string& portName, std::uint32_t attempt);

    // Replaces the listing with ports (in the sequencer's order), skipping the
    // system client, the clients in ownClients and ports that are not
    // exported. Endpoints still there keep reference, identifier and speed;
    // an address now held by a client of another name is a new endpoint.
    void update(std::span<const AlsaPortInfo> ports, std::span<const int> ownClients);
    // Forgets the endpoints of a client or port that went away, so that a new
    // one at the same address gets a new reference.
    void retireClient(int client);
    void retirePort(int client, int port);

    const std::vector<MIDIEndpointRef>& sources() const noexcept { return sources_; }
    const std::vector<MIDIEndpointRef>& destinations() const noexcept { return destinations_; }
    // The endpoint with that reference, or null when it is gone.
    const AlsaEndpoint* find(MIDIEndpointRef ref) const;
    AlsaEndpoint* find(MIDIEndpointRef ref);

    // What the user sees of the endpoints; a change of it is a real change.
    std::string signature() const;

private:
    std::int32_t freeIdentifier(const AlsaEndpoint& endpoint) const;
    void rebuildLists();

    std::function<MIDIObjectRef()> makeRef_;
    std::vector<AlsaEndpoint> endpoints_; // sequencer order: sources and destinations interleaved by port
    std::vector<MIDIEndpointRef> sources_;
    std::vector<MIDIEndpointRef> destinations_;
};

} // namespace q7
