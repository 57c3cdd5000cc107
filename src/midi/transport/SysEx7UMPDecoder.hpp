#pragma once

#include "core/base/Bytes.hpp"
#include "midi/transport/SysEx7UMPCodec.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace q7 {

// Reassembles SysEx7 packets into complete MIDI 1.0 SysEx messages, one open
// message per group; packets of different groups may interleave. It never
// fails: every problem is a malformed event, and the affected group starts afresh.
class SysEx7UMPDecoder final {
public:
    struct Event {
        struct Message {
            Bytes bytes; // F0 ... F7
            friend bool operator==(const Message&, const Message&) = default;
        };
        struct Malformed {
            std::string reason;
            friend bool operator==(const Malformed&, const Malformed&) = default;
        };

        std::variant<Message, Malformed> value;

        static Event message(Bytes bytes) { return {Message{std::move(bytes)}}; }
        static Event malformed(std::string reason) { return {Malformed{std::move(reason)}}; }

        std::string textualForm() const;
        friend bool operator==(const Event&, const Event&) = default;
    };

    // The largest message, F0 and F7 included, that is delivered; values below 3 become 2.
    explicit SysEx7UMPDecoder(std::int64_t maximumMessageBytes);

    // Takes one packet (two words) and returns the events it caused, in order.
    std::vector<Event> consume(std::span<const std::uint32_t> words);

    std::int64_t maximumMessageBytes() const noexcept { return maximumMessageBytes_; }

private:
    std::vector<Event> enforceLimit(std::uint8_t group);

    std::int64_t maximumMessageBytes_;
    std::array<std::optional<Bytes>, 16> payloadsByGroup_;
};

} // namespace q7
