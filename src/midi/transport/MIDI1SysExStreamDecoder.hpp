#pragma once

#include "core/base/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace q7 {

// Turns the raw MIDI 1.0 byte stream of one input into complete SysEx
// messages, and reports on the way where a message started, how many payload
// bytes each stretch carried, where it ended, which real-time bytes passed,
// which stray end-of-exclusive bytes it ignored, and which messages it threw
// away and why. A value without a lock: one thread feeds it.
class MIDI1SysExStreamDecoder final {
public:
    enum class State { idle, receiving, discardingOversized };

    // Progress of the message being received.
    struct Transition {
        struct Start {
            friend bool operator==(const Start&, const Start&) = default;
        };
        struct Continuation {
            std::int64_t payloadByteCount = 0; // payload bytes added since the last event
            friend bool operator==(const Continuation&, const Continuation&) = default;
        };
        struct End {
            std::int64_t messageByteCount = 0; // F0 and F7 included
            friend bool operator==(const End&, const End&) = default;
        };

        std::variant<Start, Continuation, End> value;

        static Transition start() { return {Start{}}; }
        static Transition continuation(std::int64_t payloadByteCount) { return {Continuation{payloadByteCount}}; }
        static Transition end(std::int64_t messageByteCount) { return {End{messageByteCount}}; }

        std::string textualForm() const;
        friend bool operator==(const Transition&, const Transition&) = default;
    };

    // A message that was thrown away, with the bytes it took along.
    struct Malformed {
        std::string reason;
        std::int64_t discardedByteCount = 0;

        std::string textualForm() const;
        friend bool operator==(const Malformed&, const Malformed&) = default;
    };

    struct Event {
        struct Message {
            Bytes bytes; // F0 ... F7
            friend bool operator==(const Message&, const Message&) = default;
        };
        struct Realtime {
            std::uint8_t byte = 0; // 0xF8 ... 0xFF, seen anywhere
            friend bool operator==(const Realtime&, const Realtime&) = default;
        };
        struct IgnoredSystemCommon {
            std::uint8_t byte = 0; // an 0xF7 with no message open
            friend bool operator==(const IgnoredSystemCommon&, const IgnoredSystemCommon&) = default;
        };

        std::variant<Transition, Message, Realtime, IgnoredSystemCommon, Malformed> value;

        static Event transition(Transition transition) { return {std::move(transition)}; }
        static Event message(Bytes bytes) { return {Message{std::move(bytes)}}; }
        static Event realtime(std::uint8_t byte) { return {Realtime{byte}}; }
        static Event ignoredSystemCommon(std::uint8_t byte) { return {IgnoredSystemCommon{byte}}; }
        static Event malformed(std::string reason, std::int64_t discardedByteCount) {
            return {Malformed{std::move(reason), discardedByteCount}};
        }

        std::string textualForm() const;
        friend bool operator==(const Event&, const Event&) = default;
    };

    // The largest message, F0 and F7 included, that can be delivered; values
    // below 3 become 2.
    explicit MIDI1SysExStreamDecoder(std::int64_t maximumMessageBytes);

    // Takes the next bytes of the stream and returns the events they caused, in
    // order. Payload bytes are reported as one continuation per uninterrupted
    // stretch within one call.
    std::vector<Event> consume(ByteSpan bytes);

    // Throws the message being received away without an event, returning what
    // was discarded; nothing when no message is open.
    std::optional<Malformed> discardActiveMessage(std::string reason);

    bool isReceiving() const noexcept { return state_ != State::idle; }
    // Bytes of the open message: buffered, or discarded so far when oversized.
    std::int64_t activeByteCount() const noexcept;
    State state() const noexcept { return state_; }
    std::int64_t maximumMessageBytes() const noexcept { return maximumMessageBytes_; }

private:
    class Pass;

    void startMessage(std::vector<Event>& events);

    std::int64_t maximumMessageBytes_;
    State state_ = State::idle;
    Bytes buffer_;
    std::int64_t oversizedDiscardedByteCount_ = 0;
};

} // namespace q7
