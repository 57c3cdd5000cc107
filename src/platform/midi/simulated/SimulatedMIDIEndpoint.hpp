#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace q7 {

// A virtual source or destination of the simulated MIDI service. An absent
// property reads as unknownProperty.
struct SimulatedMIDIEndpoint {
    std::optional<std::string> name{};
    std::optional<std::string> displayName{};
    std::optional<std::string> manufacturer{};
    std::optional<std::string> model{};
    std::optional<std::int32_t> uniqueID{};
    bool offline = false;
    // Bytes per second at which SysEx sends to it leave.
    std::int32_t maxSysExSpeed = 3'125;
    // The fastest speed its driver keeps: a faster one written reads back as this.
    std::optional<std::int32_t> sysExSpeedLimit{};

    friend bool operator==(const SimulatedMIDIEndpoint&, const SimulatedMIDIEndpoint&) = default;
};

} // namespace q7
