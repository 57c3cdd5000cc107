/*
 * Builds the platform's endpoint listing from the sequencer's port list: each port outside the
 * system client and the own clients, and not marked NO_EXPORT, gives a source, a destination or
 * both. update carries over the reference, identifier and speed of endpoints matched by direction,
 * address and client name, and gives new ones a reference from makeRef_ and an identifier hashed
 * from direction and names, rehashed until no other endpoint holds it. The retire calls drop
 * endpoints so the next update treats them as new. After every change rebuildLists rewrites both
 * reference lists in listing order.
 */
#include "platform/midi/alsa/AlsaEndpointTable.hpp"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <bit>
#include <utility>

namespace q7 {
namespace {

constexpr int systemClient = SND_SEQ_CLIENT_SYSTEM;

// FNV-1a, 32 bits.
std::uint32_t fold(std::uint32_t hash, std::string_view text) {
    for (const char c : text) {
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 16'777'619U;
    }
    return hash;
}

bool isSource(unsigned capability) {
    // Both the capability and its subscription bit are required, since endpoints are used only
    // through subscriptions.
    return (capability & SND_SEQ_PORT_CAP_READ) != 0 && (capability & SND_SEQ_PORT_CAP_SUBS_READ) != 0;
}

bool isDestination(unsigned capability) {
    return (capability & SND_SEQ_PORT_CAP_WRITE) != 0 && (capability & SND_SEQ_PORT_CAP_SUBS_WRITE) != 0;
}

} // namespace

AlsaEndpointTable::AlsaEndpointTable(std::function<MIDIObjectRef()> makeRef) : makeRef_(std::move(makeRef)) {}

std::int32_t AlsaEndpointTable::candidateIdentifier(AlsaEndpointDirection direction, const std::string& clientName,
                                                    const std::string& portName, std::uint32_t attempt) {
    std::uint32_t hash = 2'166'136'261U;
    // The NUL separators keep name pairs such as ("ab", "c") and ("a", "bc") from hashing alike;
    // attempt 0 appends nothing, so the first candidate depends on direction and names only.
    hash = fold(hash, direction == AlsaEndpointDirection::source ? "source" : "destination");
    hash = fold(hash, std::string_view("\0", 1));
    hash = fold(hash, clientName);
    hash = fold(hash, std::string_view("\0", 1));
    hash = fold(hash, portName);
    if (attempt > 0) {
        hash = fold(hash, std::string_view("\0", 1));
        hash = fold(hash, std::to_string(attempt));
    }
    // The 32 bits are reinterpreted, so an identifier may be negative.
    return std::bit_cast<std::int32_t>(hash);
}

std::int32_t AlsaEndpointTable::freeIdentifier(const AlsaEndpoint& endpoint) const {
    for (std::uint32_t attempt = 0;; ++attempt) {
        const std::int32_t id = candidateIdentifier(endpoint.direction, endpoint.clientName, endpoint.portName, attempt);
        // 0 is refused because it marks an endpoint without an identifier; new endpoints not yet
        // given one still hold 0, so they never block a candidate.
        const bool taken = id == 0 || std::any_of(endpoints_.begin(), endpoints_.end(), [&](const AlsaEndpoint& other) {
                               return other.uniqueID == id;
                           });
        if (!taken) {
            return id;
        }
    }
}

void AlsaEndpointTable::update(std::span<const AlsaPortInfo> ports, std::span<const int> ownClients) {
    std::vector<AlsaEndpoint> previous = std::move(endpoints_);
    endpoints_.clear();
    std::vector<AlsaEndpoint> added; // new endpoints get identifiers after all kept ones are in place

    for (const AlsaPortInfo& port : ports) {
        const bool own = std::find(ownClients.begin(), ownClients.end(), port.client) != ownClients.end();
        if (port.client == systemClient || own || (port.capability & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) {
            continue;
        }
        for (const AlsaEndpointDirection direction : {AlsaEndpointDirection::source, AlsaEndpointDirection::destination}) {
            const bool listed = direction == AlsaEndpointDirection::source ? isSource(port.capability)
                                                                            : isDestination(port.capability);
            if (!listed) {
                continue;
            }
            // Matching on address and client name but not port name lets a renamed port keep its
            // reference and identifier while taking the new name.
            const auto kept = std::find_if(previous.begin(), previous.end(), [&](const AlsaEndpoint& e) {
                return e.direction == direction && e.client == port.client && e.port == port.port &&
                       e.clientName == port.clientName;
            });
            if (kept != previous.end()) {
                AlsaEndpoint endpoint = *kept;
                endpoint.portName = port.portName;
                endpoints_.push_back(std::move(endpoint));
            } else {
                AlsaEndpoint endpoint;
                endpoint.direction = direction;
                endpoint.client = port.client;
                endpoint.port = port.port;
                endpoint.clientName = port.clientName;
                endpoint.portName = port.portName;
                endpoint.maxSysExSpeed = defaultMaxSysExSpeed;
                endpoints_.push_back(std::move(endpoint));
            }
        }
    }
    // References and identifiers for the new ones, in the sequencer's order.
    for (AlsaEndpoint& endpoint : endpoints_) {
        // ref 0 marks the new endpoints. They get identifiers only now, when every kept identifier
        // is already in endpoints_, so a kept endpoint never loses its identifier to a newcomer;
        // each new one also sees those assigned before it.
        if (endpoint.ref == 0) {
            endpoint.ref = makeRef_();
            endpoint.uniqueID = freeIdentifier(endpoint);
        }
    }
    rebuildLists();
}

void AlsaEndpointTable::retireClient(int client) {
    // Needed because update alone would match a new client with the same number and name to the
    // old endpoint.
    std::erase_if(endpoints_, [&](const AlsaEndpoint& e) { return e.client == client; });
    rebuildLists();
}

void AlsaEndpointTable::retirePort(int client, int port) {
    std::erase_if(endpoints_, [&](const AlsaEndpoint& e) { return e.client == client && e.port == port; });
    rebuildLists();
}

const AlsaEndpoint* AlsaEndpointTable::find(MIDIEndpointRef ref) const {
    const auto found = std::find_if(endpoints_.begin(), endpoints_.end(), [&](const AlsaEndpoint& e) { return e.ref == ref; });
    return found == endpoints_.end() ? nullptr : &*found;
}

AlsaEndpoint* AlsaEndpointTable::find(MIDIEndpointRef ref) {
    // The const_cast only removes the const that std::as_const added, since this object is
    // non-const here.
    return const_cast<AlsaEndpoint*>(std::as_const(*this).find(ref));
}

std::string AlsaEndpointTable::signature() const {
    std::string text;
    // maxSysExSpeed is left out, so changing a speed alone never counts as a change of the
    // listing.
    for (const AlsaEndpoint& e : endpoints_) {
        text += e.direction == AlsaEndpointDirection::source ? 's' : 'd';
        text += std::to_string(e.ref) + '\0' + std::to_string(e.uniqueID) + '\0' + e.portName + '\0' +
                e.displayName() + '\n';
    }
    return text;
}

void AlsaEndpointTable::rebuildLists() {
    sources_.clear();
    destinations_.clear();
    for (const AlsaEndpoint& e : endpoints_) {
        (e.direction == AlsaEndpointDirection::source ? sources_ : destinations_).push_back(e.ref);
    }
}

} // namespace q7
