#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace q7 {

// What the platform reports about one endpoint; each property is absent when
// the platform has none.
struct MIDIEndpointProperties {
    std::optional<std::int32_t> uniqueID{};
    std::optional<std::int32_t> offline{};
    std::optional<std::string> displayName{};
    std::optional<std::string> name{};
    std::optional<std::string> manufacturer{};
    std::optional<std::string> model{};
};

// One MIDI source or destination as the user sees it. id is the platform's
// unique identifier, by which the transport selects it and the preferences
// remember it.
struct MIDIEndpoint {
    std::int32_t id = 0;
    std::string name{};
    std::optional<std::string> manufacturer{};
    std::optional<std::string> model{};
    bool isOnline = true;

    // The identifier (0 when missing), online unless marked offline, the
    // display name, else the name, else fallbackName.
    static MIDIEndpoint fromProperties(const MIDIEndpointProperties& properties, std::string fallbackName);

    std::string textualForm() const;
    friend bool operator==(const MIDIEndpoint&, const MIDIEndpoint&) = default;
};

// Keys "id", "name", "manufacturer", "model", "isOnline"; the two optional
// ones are written only when present. Reading throws nlohmann::json::exception
// for a missing required key, a value of the wrong type or an id outside the
// signed 32-bit range.
void to_json(nlohmann::json& json, const MIDIEndpoint& endpoint);
void from_json(const nlohmann::json& json, MIDIEndpoint& endpoint);

// The platform's sources and destinations, in the platform's order.
struct MIDIEndpointSnapshot {
    std::vector<MIDIEndpoint> inputs{};
    std::vector<MIDIEndpoint> outputs{};

    std::string textualForm() const;
    friend bool operator==(const MIDIEndpointSnapshot&, const MIDIEndpointSnapshot&) = default;
};

} // namespace q7

template <>
struct std::hash<q7::MIDIEndpoint> {
    std::size_t operator()(const q7::MIDIEndpoint& endpoint) const noexcept;
};
