#pragma once

#include <cstdint>
#include <string>

namespace q7 {

// When an incoming message's device ID (remote) counts as addressed to a
// transfer whose own device ID is local. 127 is the SDS broadcast ID.
enum class SDSDeviceMatchPolicy {
    exact,                        // remote = local
    exactOrBroadcast,             // remote = local, or either is 127
    exactOrBroadcastOrDeviceZero, // remote = local, remote is 0 or 127, or local is 127
};

bool matches(SDSDeviceMatchPolicy policy, std::uint8_t local, std::uint8_t remote) noexcept;

std::string textualForm(SDSDeviceMatchPolicy policy);

} // namespace q7
