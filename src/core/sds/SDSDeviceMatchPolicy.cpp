/*
 * Decides whether an incoming device ID addresses a local transfer under one of three policies,
 * and names each policy.
 */
#include "core/sds/SDSDeviceMatchPolicy.hpp"

namespace q7 {
namespace {

constexpr std::uint8_t broadcastID = 0x7F;

} // namespace

bool matches(SDSDeviceMatchPolicy policy, std::uint8_t local, std::uint8_t remote) noexcept {
    const bool exact = remote == local;
    // Broadcast counts from either side: local 127 with remote 5 matches under both broadcast
    // policies.
    const bool broadcast = remote == broadcastID || local == broadcastID;
    switch (policy) {
    case SDSDeviceMatchPolicy::exact: return exact;
    case SDSDeviceMatchPolicy::exactOrBroadcast: return exact || broadcast;
    // Device 0 is accepted only on the remote side; local 0 with remote 5 does not match.
    case SDSDeviceMatchPolicy::exactOrBroadcastOrDeviceZero: return exact || broadcast || remote == 0;
    }
    // Reached only for a value outside the enumerators; it matches nothing.
    return false;
}

std::string textualForm(SDSDeviceMatchPolicy policy) {
    switch (policy) {
    case SDSDeviceMatchPolicy::exact: return "exact";
    case SDSDeviceMatchPolicy::exactOrBroadcast: return "exactOrBroadcast";
    case SDSDeviceMatchPolicy::exactOrBroadcastOrDeviceZero: return "exactOrBroadcastOrDeviceZero";
    }
    return {};
}

} // namespace q7
