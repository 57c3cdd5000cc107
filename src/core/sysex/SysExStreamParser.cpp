/*
 * Splits a live MIDI byte stream into SysEx messages, real-time bytes and errors, one byte at a
 * time. State is kept across consume calls so that a message may span chunks. step drives a
 * three-state machine over a buffer holding the message so far, and returns events in input order.
 * finish reports an unfinished message and resets the parser for reuse.
 */
#include "core/sysex/SysExStreamParser.hpp"

#include "core/base/TextualForm.hpp"

#include <algorithm>

namespace q7 {
namespace {

constexpr std::int64_t reservedBufferBytes = 65'536;

// Renders bytes as decimal numbers, for example F0 01 F7 as [240, 1, 247].
std::string bytesForm(const Bytes& bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += (i == 0 ? "" : ", ") + std::to_string(bytes[i]);
    }
    return out + "]";
}

} // namespace

std::string SysExParseEvent::textualForm() const {
    if (const auto* message = std::get_if<Message>(&value)) {
        return TextualForm("message").rendered({}, bytesForm(message->bytes)).str();
    }
    if (const auto* realtime = std::get_if<Realtime>(&value)) {
        return TextualForm("realtime").value(realtime->byte).str();
    }
    return TextualForm("error").value(std::get<SysExParseError>(value)).str();
}

// The limit is at least 2, room for F0 and F7. The reservation is capped at 65,536 bytes so that a
// large limit does not allocate up front.
SysExStreamParser::SysExStreamParser(std::int64_t maximumMessageBytes)
    : maximumMessageBytes_(std::max<std::int64_t>(maximumMessageBytes, 2)) {
    buffer_.reserve(static_cast<std::size_t>(std::min(maximumMessageBytes_, reservedBufferBytes)));
}

std::vector<SysExParseEvent> SysExStreamParser::consume(ByteSpan bytes) {
    std::vector<SysExParseEvent> events;
    for (const std::uint8_t byte : bytes) {
        step(byte, events);
    }
    return events;
}

std::vector<SysExParseEvent> SysExStreamParser::finish() {
    std::vector<SysExParseEvent> events;
    // Only a message in progress is reported. One being discarded was already reported as
    // oversized.
    if (state_ == State::receiving) {
        events.push_back(SysExParseEvent::error(SysExParseError::unterminated()));
    }
    state_ = State::idle;
    buffer_.clear();
    return events;
}

void SysExStreamParser::startMessage() {
    buffer_.clear();
    buffer_.push_back(0xF0);
    state_ = State::receiving;
}

void SysExStreamParser::step(std::uint8_t byte, std::vector<SysExParseEvent>& events) {
    // A real-time byte may interleave anywhere and is never part of a message.
    if (byte >= 0xF8) {
        events.push_back(SysExParseEvent::realtime(byte));
        return;
    }
    switch (state_) {
    // Bytes other than F0 and F7 outside a message are dropped without an event.
    case State::idle:
        if (byte == 0xF0) {
            startMessage();
        } else if (byte == 0xF7) {
            events.push_back(SysExParseEvent::error(SysExParseError::unexpectedEnd()));
        }
        return;
    case State::receiving:
        if (byte == 0xF0) {
            events.push_back(SysExParseEvent::error(SysExParseError::nestedStart()));
            startMessage();
        } else if (byte == 0xF7) {
            buffer_.push_back(byte);
            events.push_back(SysExParseEvent::message(buffer_));
            buffer_.clear();
            state_ = State::idle;
        } else if (byte < 0x80) {
            buffer_.push_back(byte);
            // The data byte that leaves no room for the 0xF7 is the one that fails.
            if (static_cast<std::int64_t>(buffer_.size()) >= maximumMessageBytes_) {
                events.push_back(SysExParseEvent::error(SysExParseError::oversized(maximumMessageBytes_)));
                buffer_.clear();
                state_ = State::discardingOversized;
            }
        } else {
            // A status byte from 0x80 to 0xF6 aborts the message and is consumed itself, so the
            // data bytes after it are dropped while idle.
            events.push_back(SysExParseEvent::error(SysExParseError::unexpectedStatus(byte)));
            buffer_.clear();
            state_ = State::idle;
        }
        return;
    case State::discardingOversized:
        // Bytes are skipped until F7 ends the overlong message silently or F0 starts a new one.
        if (byte == 0xF0) {
            startMessage();
        } else if (byte == 0xF7) {
            state_ = State::idle;
        }
        return;
    }
}

} // namespace q7
