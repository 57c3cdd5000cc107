#pragma once

#include "core/base/Bytes.hpp"
#include "core/sysex/SysExParseError.hpp"

#include <cstdint>
#include <ranges>
#include <string>
#include <variant>
#include <vector>

namespace q7 {

// What the stream parser found: a complete message, a real-time byte, or an error.
struct SysExParseEvent {
    struct Message {
        Bytes bytes; // 0xF0 ... 0xF7
        friend bool operator==(const Message&, const Message&) = default;
    };
    struct Realtime {
        std::uint8_t byte; // 0xF8 ... 0xFF
        friend bool operator==(const Realtime&, const Realtime&) = default;
    };

    std::variant<Message, Realtime, SysExParseError> value;

    static SysExParseEvent message(Bytes bytes) { return {Message{std::move(bytes)}}; }
    static SysExParseEvent realtime(std::uint8_t byte) { return {Realtime{byte}}; }
    static SysExParseEvent error(SysExParseError error) { return {std::move(error)}; }

    std::string textualForm() const;
    friend bool operator==(const SysExParseEvent&, const SysExParseEvent&) = default;
};

// Incremental SysEx framer for bytes that arrive in pieces. It never fails: it
// reports what it finds as events and recovers by itself. Copying it copies
// its state.
class SysExStreamParser final {
public:
    static constexpr std::int64_t defaultMaximumMessageBytes = 16'777'216;

    // Limits below 2 become 2, the size of F0 F7.
    explicit SysExStreamParser(std::int64_t maximumMessageBytes = defaultMaximumMessageBytes);

    std::vector<SysExParseEvent> consume(ByteSpan bytes);

    template <std::ranges::input_range R>
        requires std::convertible_to<std::ranges::range_value_t<R>, std::uint8_t> &&
                 (!std::convertible_to<const R&, ByteSpan>)
    std::vector<SysExParseEvent> consume(const R& bytes) {
        std::vector<SysExParseEvent> events;
        for (const auto byte : bytes) {
            step(static_cast<std::uint8_t>(byte), events);
        }
        return events;
    }

    // Ends the input: reports an unterminated message, then starts afresh.
    std::vector<SysExParseEvent> finish();

    bool isReceiving() const noexcept { return state_ == State::receiving; }
    std::int64_t maximumMessageBytes() const noexcept { return maximumMessageBytes_; }

private:
    enum class State { idle, receiving, discardingOversized };

    void step(std::uint8_t byte, std::vector<SysExParseEvent>& events);
    void startMessage();

    std::int64_t maximumMessageBytes_;
    State state_ = State::idle;
    Bytes buffer_;
};

} // namespace q7
