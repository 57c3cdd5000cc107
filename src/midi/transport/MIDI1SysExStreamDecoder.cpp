/*
 * Splits one MIDI 1.0 input stream into SysEx messages with a three-state machine (idle,
 * receiving, discardingOversized) whose state, buffer and discard count persist across consume
 * calls. Each consume call creates a Pass, which feeds the bytes through step and collects events.
 * The Pass counts payload bytes in pending_ and flushes them as one continuation before any other
 * event, so events come out in stream order. The textual forms render each event or transition
 * variant through a visitor.
 */
#include "midi/transport/MIDI1SysExStreamDecoder.hpp"

#include "core/base/TextualForm.hpp"
#include "midi/transport/ByteListForm.hpp"

#include <algorithm>

namespace q7 {
namespace {

// Caps the up-front reservation: a maximum of 1,000,000 reserves only 65,536 bytes, and the buffer
// grows beyond that only as a message needs it.
constexpr std::int64_t reservedBytesLimit = 65'536;

struct RenderTransition {
    std::string operator()(const MIDI1SysExStreamDecoder::Transition::Start&) const { return "start"; }
    std::string operator()(const MIDI1SysExStreamDecoder::Transition::Continuation& c) const {
        return TextualForm("continuation").field("payloadByteCount", c.payloadByteCount).str();
    }
    std::string operator()(const MIDI1SysExStreamDecoder::Transition::End& e) const {
        return TextualForm("end").field("messageByteCount", e.messageByteCount).str();
    }
};

struct RenderEvent {
    using Event = MIDI1SysExStreamDecoder::Event;
    std::string operator()(const MIDI1SysExStreamDecoder::Transition& t) const {
        return TextualForm("transition").rendered({}, t.textualForm()).str();
    }
    std::string operator()(const Event::Message& m) const {
        return TextualForm("message").rendered({}, byteListForm(m.bytes)).str();
    }
    std::string operator()(const Event::Realtime& r) const {
        return TextualForm("realtime").value(r.byte).str();
    }
    std::string operator()(const Event::IgnoredSystemCommon& i) const {
        return TextualForm("ignoredSystemCommon").value(i.byte).str();
    }
    std::string operator()(const MIDI1SysExStreamDecoder::Malformed& m) const {
        return TextualForm("malformed").rendered({}, m.textualForm()).str();
    }
};

} // namespace

std::string MIDI1SysExStreamDecoder::Transition::textualForm() const {
    return std::visit(RenderTransition{}, value);
}

std::string MIDI1SysExStreamDecoder::Malformed::textualForm() const {
    return TextualForm("Malformed").field("reason", reason).field("discardedByteCount", discardedByteCount).str();
}

std::string MIDI1SysExStreamDecoder::Event::textualForm() const {
    return std::visit(RenderEvent{}, value);
}

// One consume call: the events so far and the payload bytes not yet reported.
class MIDI1SysExStreamDecoder::Pass {
public:
    explicit Pass(MIDI1SysExStreamDecoder& decoder) : decoder_(decoder) {}

    void step(std::uint8_t byte);
    // The final flush reports the last payload stretch of this call, even when the message stays
    // open for the next call.
    std::vector<Event> finish() {
        flush();
        return std::move(events_);
    }

private:
    // Consecutive payload bytes are merged, so a run of 100 data bytes yields one continuation
    // with payloadByteCount 100.
    void flush() {
        if (pending_ > 0) {
            events_.push_back(Event::transition(Transition::continuation(pending_)));
            pending_ = 0;
        }
    }
    void malformed(std::string reason, std::int64_t discarded) {
        events_.push_back(Event::malformed(std::move(reason), discarded));
    }
    // When the discard ended with F7, the reported count includes that F7. The count is reset and
    // the state returned to idle, so the next message starts clean.
    void reportOversized() {
        malformed("SysEx message exceeded the configured " + std::to_string(decoder_.maximumMessageBytes_) +
                      "-byte limit",
                  decoder_.oversizedDiscardedByteCount_);
        decoder_.oversizedDiscardedByteCount_ = 0;
        decoder_.state_ = State::idle;
    }
    void stepReceiving(std::uint8_t byte);
    void stepDiscarding(std::uint8_t byte);

    MIDI1SysExStreamDecoder& decoder_;
    std::vector<Event> events_;
    std::int64_t pending_ = 0;
};

void MIDI1SysExStreamDecoder::Pass::step(std::uint8_t byte) {
    // Flushing first keeps the pending payload continuation ahead of the realtime event in the
    // output order.
    if (byte >= 0xF8) {
        // Real-time bytes may appear anywhere and never belong to a message.
        flush();
        events_.push_back(Event::realtime(byte));
        return;
    }
    switch (decoder_.state_) {
    case State::idle:
        // In idle, data bytes and status bytes other than F0 and F7 are dropped with no event.
        if (byte == 0xF0) {
            decoder_.startMessage(events_);
        } else if (byte == 0xF7) {
            events_.push_back(Event::ignoredSystemCommon(byte));
        }
        return;
    case State::receiving: stepReceiving(byte); return;
    case State::discardingOversized: stepDiscarding(byte); return;
    }
}

void MIDI1SysExStreamDecoder::Pass::stepReceiving(std::uint8_t byte) {
    Bytes& buffer = decoder_.buffer_;
    const auto buffered = static_cast<std::int64_t>(buffer.size());
    if (byte < 0x80) {
        // The buffer already holds F0, and one slot stays free for F7. For a maximum of 4, [F0]
        // takes a byte (2<4), [F0 d] takes a byte (3<4), and a third data byte overflows (4<4
        // fails), so the longest delivered message is F0 d d F7, 4 bytes. For a maximum of 2, any
        // data byte overflows.
        if (buffered + 1 < decoder_.maximumMessageBytes_) {
            buffer.push_back(byte);
            ++pending_;
            return;
        }
        flush();
        // The count covers F0, the buffered data and this byte. Payload bytes already reported as
        // continuations stay reported.
        decoder_.oversizedDiscardedByteCount_ = buffered + 1;
        buffer.clear();
        decoder_.state_ = State::discardingOversized;
        return;
    }
    // Any status byte ends the payload stretch, so its continuation precedes whatever this byte
    // causes.
    flush();
    if (byte == 0xF0) {
        // The discarded count includes the old F0 but not the new one, which opens the next
        // message.
        malformed("new SysEx start interrupted an active message", buffered);
        decoder_.startMessage(events_);
    } else if (byte == 0xF7) {
        buffer.push_back(byte);
        // buffered already counts F0, and the +1 is the F7, so F0 d d F7 gives 4.
        events_.push_back(Event::transition(Transition::end(buffered + 1)));
        // The message gets its own copy of the buffer. clear then empties the buffer but keeps its
        // reserved capacity for the next message.
        events_.push_back(Event::message(buffer));
        buffer.clear();
        decoder_.state_ = State::idle;
    } else {
        // A status byte such as 0x90 inside SysEx aborts the message. The byte itself is neither
        // counted nor reinterpreted.
        malformed("unexpected MIDI status " + hexByte(byte) + " inside SysEx", buffered);
        buffer.clear();
        decoder_.state_ = State::idle;
    }
}

void MIDI1SysExStreamDecoder::Pass::stepDiscarding(std::uint8_t byte) {
    // A new start ends the discard without being counted, then begins a fresh message at once.
    if (byte == 0xF0) {
        reportOversized();
        decoder_.startMessage(events_);
        return;
    }
    // Every byte but F0 counts toward the discard, including other status bytes. Only F7 or F0
    // ends it.
    ++decoder_.oversizedDiscardedByteCount_;
    if (byte == 0xF7) {
        reportOversized();
    }
}

MIDI1SysExStreamDecoder::MIDI1SysExStreamDecoder(std::int64_t maximumMessageBytes)
    : maximumMessageBytes_(maximumMessageBytes < 3 ? 2 : maximumMessageBytes) {
    buffer_.reserve(static_cast<std::size_t>(std::min(maximumMessageBytes_, reservedBytesLimit)));
}

std::vector<MIDI1SysExStreamDecoder::Event> MIDI1SysExStreamDecoder::consume(ByteSpan bytes) {
    Pass pass(*this);
    for (const std::uint8_t byte : bytes) {
        pass.step(byte);
    }
    return pass.finish();
}

// Both a first start and an interrupting start reset the buffer so that it holds exactly F0.
void MIDI1SysExStreamDecoder::startMessage(std::vector<Event>& events) {
    buffer_.clear();
    buffer_.push_back(0xF0);
    state_ = State::receiving;
    events.push_back(Event::transition(Transition::start()));
}

std::int64_t MIDI1SysExStreamDecoder::activeByteCount() const noexcept {
    switch (state_) {
    case State::idle: return 0;
    case State::receiving: return static_cast<std::int64_t>(buffer_.size());
    case State::discardingOversized: return oversizedDiscardedByteCount_;
    }
    // Reached only for a State value outside the enumerators.
    return 0;
}

std::optional<MIDI1SysExStreamDecoder::Malformed> MIDI1SysExStreamDecoder::discardActiveMessage(std::string reason) {
    if (state_ == State::idle) {
        return std::nullopt;
    }
    // The count is taken before anything is cleared, so it reflects the buffered bytes or the
    // oversized discard so far. Continuations already reported for this message are not withdrawn.
    Malformed discarded{std::move(reason), activeByteCount()};
    buffer_.clear();
    oversizedDiscardedByteCount_ = 0;
    state_ = State::idle;
    return discarded;
}

} // namespace q7
