/*
 * Checks the SysEx stream decoder against a table of scripts, each fed once as a whole and once
 * one byte per call; both runs must give the script's events and leave the same number of bytes
 * held. Small helpers build transition events and the exact reason strings the decoder reports.
 * Byte-by-byte feeding splits continuations across calls, so `coalesced` joins them before
 * comparing. Separate tests cover how continuations map to calls, discarding an open message, and
 * the textual form of events.
 */
#include "midi/transport/MIDI1SysExStreamDecoder.hpp"

#include "core/base/TextualForm.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace q7 {
namespace {

using Decoder = MIDI1SysExStreamDecoder;
using Event = Decoder::Event;
using Transition = Decoder::Transition;

// These shorthands wrap each kind of Transition in an Event so that the script rows stay readable.
Event start() { return Event::transition(Transition::start()); }
Event continuation(std::int64_t count) { return Event::transition(Transition::continuation(count)); }
Event end(std::int64_t count) { return Event::transition(Transition::end(count)); }

// The status is passed already formatted, as in "0x90", and is pasted into the reason unchanged.
std::string unexpected(const char* status) {
    return std::string("unexpected MIDI status ") + status + " inside SysEx";
}
// The limit in the text is the one the decoder enforces, which can differ from the configured one:
// a configured 0 or 1 is reported as 2.
std::string exceeded(int limit) {
    return "SysEx message exceeded the configured " + std::to_string(limit) + "-byte limit";
}
const std::string interrupted = "new SysEx start interrupted an active message";

// Joins neighbouring continuations, so that events of a stream fed byte by
// byte compare with the events of the same stream fed at once.
std::vector<Event> coalesced(const std::vector<Event>& events) {
    std::vector<Event> joined;
    for (const Event& event : events) {
        // Only a Transition that holds a Continuation can be merged; every other event is copied
        // unchanged.
        const auto* transition = std::get_if<Transition>(&event.value);
        const auto* next = transition ? std::get_if<Transition::Continuation>(&transition->value) : nullptr;
        // A continuation is added into the previous entry only if that entry is itself a
        // continuation, so a start, real-time or malformed event between two continuations keeps
        // them apart.
        if (next && !joined.empty()) {
            auto* previous = std::get_if<Transition>(&joined.back().value);
            auto* last = previous ? std::get_if<Transition::Continuation>(&previous->value) : nullptr;
            if (last) {
                // Example: fed byte by byte, F0 01 02 F7 gives continuation(1) twice, and they
                // merge here into the continuation(2) that the whole feed reports.
                last->payloadByteCount += next->payloadByteCount;
                continue;
            }
        }
        joined.push_back(event);
    }
    return joined;
}

// One table row: the configured limit, the bytes fed, the exact events expected, and the count of
// bytes still held once all input is consumed.
struct Script {
    const char* name;
    std::int64_t limit;
    Bytes input;
    std::vector<Event> events;
    std::int64_t activeByteCount; // afterwards
};

// Across the rows, end(n) counts every byte of the message including F0 and F7, while
// continuation(n) counts only payload. Worked case for a limit of 3: only one payload byte fits
// between F0 and F7, so only continuation(1) is reported. The decoder then discards up to the next
// F7 and counts each non-real-time byte: F0 01 02 90 03 F7 gives 6. If no F7 arrives, those bytes
// stay held and activeByteCount reports them.
std::vector<Script> scripts() {
    return {
        {"message", 1024, {0xF0, 0x01, 0x02, 0xF7},
         {start(), continuation(2), end(4), Event::message({0xF0, 0x01, 0x02, 0xF7})}, 0},
        {"real-time byte inside a message", 1024, {0xF0, 0x01, 0xF8, 0x02, 0xF7},
         {start(), continuation(1), Event::realtime(0xF8), continuation(1), end(4),
          Event::message({0xF0, 0x01, 0x02, 0xF7})}, 0},
        {"channel status inside a message", 1024, {0xF0, 0x01, 0x90, 0xF7},
         {start(), continuation(1), Event::malformed(unexpected("0x90"), 2), Event::ignoredSystemCommon(0xF7)}, 0},
        {"system-common status inside a message", 1024, {0xF0, 0x01, 0x02, 0xF3, 0x05},
         {start(), continuation(2), Event::malformed(unexpected("0xF3"), 3)}, 0},
        {"new start inside a message", 1024, {0xF0, 0x01, 0xF0, 0x02, 0xF7},
         {start(), continuation(1), Event::malformed(interrupted, 2), start(), continuation(1), end(3),
          Event::message({0xF0, 0x02, 0xF7})}, 0},
        {"message of exactly the limit", 4, {0xF0, 0x01, 0x02, 0xF7},
         {start(), continuation(2), end(4), Event::message({0xF0, 0x01, 0x02, 0xF7})}, 0},
        {"message one byte over the limit", 4, {0xF0, 0x01, 0x02, 0x03, 0xF7},
         {start(), continuation(2), Event::malformed(exceeded(4), 5)}, 0},
        {"limit below 3 becomes 2: empty message", 0, {0xF0, 0xF7},
         {start(), end(2), Event::message({0xF0, 0xF7})}, 0},
        {"limit below 3 becomes 2: one data byte", 1, {0xF0, 0x01, 0xF7},
         {start(), Event::malformed(exceeded(2), 3)}, 0},
        {"oversized message counts status bytes but not real-time bytes", 3,
         {0xF0, 0x01, 0x02, 0xF8, 0x90, 0x03, 0xF7},
         {start(), continuation(1), Event::realtime(0xF8), Event::malformed(exceeded(3), 6)}, 0},
        {"new start ends an oversized message", 3, {0xF0, 0x01, 0x02, 0x03, 0xF0, 0x04, 0xF7},
         {start(), continuation(1), Event::malformed(exceeded(3), 4), start(), continuation(1), end(3),
          Event::message({0xF0, 0x04, 0xF7})}, 0},
        {"oversized message still open", 3, {0xF0, 0x01, 0x02, 0x03}, {start(), continuation(1)}, 4},
        {"lone end byte", 1024, {0xF7}, {Event::ignoredSystemCommon(0xF7)}, 0},
        {"bytes outside messages", 1024, {0x05, 0x90, 0x40, 0x7F, 0xF1, 0x20, 0xFE},
         {Event::realtime(0xFE)}, 0},
        {"message still open at the end", 1024, {0xF0, 0x01, 0x02}, {start(), continuation(2)}, 3},
        {"two messages back to back", 1024, {0xF0, 0x01, 0xF7, 0xF0, 0xF7},
         {start(), continuation(1), end(3), Event::message({0xF0, 0x01, 0xF7}), start(), end(2),
          Event::message({0xF0, 0xF7})}, 0},
    };
}

// Both decoders must end in the same state, and isReceiving is expected to be true exactly when
// bytes are still held.
TEST(MIDI1SysExStreamDecoder, EachScriptGivesItsEventsWholeAndOneByteAtATime) {
    for (const Script& script : scripts()) {
        SCOPED_TRACE(script.name);
        Decoder whole(script.limit);
        EXPECT_EQ(whole.consume(script.input), script.events);
        EXPECT_EQ(whole.activeByteCount(), script.activeByteCount);

        Decoder bytewise(script.limit);
        std::vector<Event> events;
        for (const std::uint8_t byte : script.input) {
            // The span points at the loop variable and is used only during this call.
            const std::vector<Event> step = bytewise.consume(ByteSpan(&byte, 1));
            events.insert(events.end(), step.begin(), step.end());
        }
        // Without coalescing, the per-call continuations would not compare equal to the single
        // continuation of the whole feed.
        EXPECT_EQ(coalesced(events), script.events);
        EXPECT_EQ(bytewise.activeByteCount(), script.activeByteCount);
        EXPECT_EQ(bytewise.isReceiving(), script.activeByteCount > 0);
    }
}

// The decoder does not merge continuations across calls: each call that carried payload reports
// its own continuation, and one call with 69,998 payload bytes reports only one.
TEST(MIDI1SysExStreamDecoder, ReportsPayloadOnceForEachCallThatCarriedSome) {
    Decoder decoder(1024);
    std::vector<Event> events;
    for (const std::uint8_t byte : Bytes{0xF0, 0x01, 0x02, 0xF7}) {
        const std::vector<Event> step = decoder.consume(ByteSpan(&byte, 1));
        events.insert(events.end(), step.begin(), step.end());
    }
    EXPECT_EQ(events, (std::vector<Event>{start(), continuation(1), continuation(1), end(4),
                                          Event::message({0xF0, 0x01, 0x02, 0xF7})}));

    // 70,000 bytes framed by F0 at the front and F7 at the back, leaving 69,998 payload bytes in
    // between.
    Bytes large(70'000, 0x11);
    large.front() = 0xF0;
    large.back() = 0xF7;
    // The limit is far above the message size, so this checks how bytes are grouped into events
    // rather than how the limit is enforced.
    EXPECT_EQ(Decoder(16'777'216).consume(large),
              (std::vector<Event>{start(), continuation(69'998), end(70'000), Event::message(large)}));
}

TEST(MIDI1SysExStreamDecoder, DiscardingTheOpenMessageReportsItsBytesOnce) {
    Decoder decoder(1024);
    decoder.consume(Bytes{0xF0, 0x01, 0x02});
    // The discard reports the given reason and all three bytes held so far, F0 01 02.
    EXPECT_EQ(decoder.discardActiveMessage("x"), (Decoder::Malformed{"x", 3}));
    // Nothing is open any more, so a second discard reports nothing.
    EXPECT_EQ(decoder.discardActiveMessage("x"), std::nullopt);
    EXPECT_FALSE(decoder.isReceiving());
    // After the discard, 03 is a data byte outside any message and gives no event, and the F7 that
    // follows is a lone end byte.
    EXPECT_EQ(decoder.consume(Bytes{0x03, 0xF7}), std::vector<Event>{Event::ignoredSystemCommon(0xF7)});

    // A limit of 3 with four bytes puts the decoder into the oversized-discarding state; a discard
    // there still reports all four bytes and returns it to idle.
    decoder = Decoder(3);
    decoder.consume(Bytes{0xF0, 0x01, 0x02, 0x03});
    EXPECT_EQ(decoder.state(), Decoder::State::discardingOversized);
    EXPECT_EQ(decoder.discardActiveMessage("input changed"), (Decoder::Malformed{"input changed", 4}));
    EXPECT_EQ(decoder.state(), Decoder::State::idle);
}

// Textual forms print each case name with its fields in order.
TEST(MIDI1SysExStreamDecoder, EventsHaveTheirTextualForm) {
    EXPECT_EQ(continuation(2).textualForm(), "transition(continuation(payloadByteCount: 2))");
    EXPECT_EQ(Event::malformed("why", 3).textualForm(), "malformed(Malformed(reason: \"why\", discardedByteCount: 3))");
    // Message bytes print as decimal numbers: 240 is 0xF0 and 247 is 0xF7.
    EXPECT_EQ(Event::message({0xF0, 0xF7}).textualForm(), "message([240, 247])");
}

} // namespace
} // namespace q7
