#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace q7 {

// A problem on the receive side that answers no call, with the running number
// of receive issues.
struct MIDITransportIssue {
    // Input arrived faster than it could be stored; the partial message was dropped.
    struct ReceiveTruncated {
        std::uint64_t totalCount = 0;
        friend bool operator==(const ReceiveTruncated&, const ReceiveTruncated&) = default;
    };
    // A message was incomplete or invalid and its bytes were dropped.
    struct MalformedReceive {
        std::optional<std::int32_t> sourceEndpointID;
        std::string reason;
        std::int64_t discardedByteCount = 0;
        std::uint64_t totalCount = 0;
        friend bool operator==(const MalformedReceive&, const MalformedReceive&) = default;
    };

    std::variant<ReceiveTruncated, MalformedReceive> value;

    static MIDITransportIssue receiveTruncated(std::uint64_t totalCount) { return {ReceiveTruncated{totalCount}}; }
    static MIDITransportIssue malformedReceive(std::optional<std::int32_t> sourceEndpointID, std::string reason,
                                               std::int64_t discardedByteCount, std::uint64_t totalCount) {
        return {MalformedReceive{sourceEndpointID, std::move(reason), discardedByteCount, totalCount}};
    }

    // The sentence the application shows.
    std::string description() const;
    std::string textualForm() const;
    friend bool operator==(const MIDITransportIssue&, const MIDITransportIssue&) = default;
};

} // namespace q7
