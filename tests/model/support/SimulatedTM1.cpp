/*
 * Plays a TM-1 on the simulated MIDI service through an answer hook on one destination and source.
 * Each message sent to the destination is recorded with its arrival instant. TurboMIDI frames are
 * handled here, and anything else goes to the instrument hook. All mutable state sits in one
 * shared State behind a single mutex, and the accessors return copies taken under that lock. A
 * limit frame lowers the running speed, and a query is answered as the chosen Answer says.
 */
#include "model/support/SimulatedTM1.hpp"

#include "core/turbo/TurboFrame.hpp"

#include <algorithm>

namespace q7::testing {

namespace {

// F0 00 20 3C 04 00 02 <code> F7 with a code past the last speed.
Bytes damagedResponse() {
    // Starts from a valid response, so the prefix and length stay right and only the code byte is
    // overwritten.
    Bytes frame = TurboFrame::response(TurboSpeed::x20);
    frame[7] = 0x0C;
    return frame;
}

} // namespace

SimulatedTM1::SimulatedTM1(SimulatedMIDIPlatform& platform, std::shared_ptr<MonotonicClock> clock,
                           MIDIEndpointRef destination, MIDIEndpointRef source, TurboSpeed maximum)
    : platform_(platform), destination_(destination), source_(source) {
    state_->clock = std::move(clock);
    state_->maximum = maximum;
    state_->speed = maximum;
    // Installed at construction, so queries are answered even if setInstrumentBehind is never
    // called.
    platform_.setAnswerHook(destination_, source_,
                            [state = state_](const Bytes& message) { return answer(*state, message); });
}

void SimulatedTM1::setInstrumentBehind(SimulatedMIDIPlatform::AnswerHook instrument) {
    {
        const std::lock_guard lock(state_->mutex);
        state_->instrument = std::move(instrument);
    }
    // The instrument may have put itself behind the destination first.
    platform_.setAnswerHook(destination_, source_,
                            [state = state_](const Bytes& message) { return answer(*state, message); });
}

std::vector<Bytes> SimulatedTM1::answer(State& state, const Bytes& message) {
    const std::lock_guard lock(state.mutex);
    // Recorded before decoding, so forwarded messages also appear in arrivals().
    state.arrivals.push_back({message, state.clock->now()});
    TurboMessage decoded;
    try {
        decoded = TurboFrame::decode(message);
    } catch (const TurboFrameError&) {
        // Not for the TM-1: it passes on to the instrument.
        return state.instrument ? state.instrument(message) : std::vector<Bytes>{};
    }
    if (decoded.kind == TurboMessage::Kind::limit) {
        // Clamped to the maximum: a 20x limit on a 16x unit leaves it at 16x. No reply is sent.
        state.speed = std::min(decoded.speed, state.maximum);
        return {};
    }
    if (decoded.kind != TurboMessage::Kind::query) {
        return {};
    }
    switch (state.answer) {
    case Answer::speed: return {TurboFrame::response(state.speed)};
    case Answer::silence: return {};
    case Answer::damaged: return {damagedResponse()};
    }
    return {};
}

void SimulatedTM1::setAnswer(Answer answer) {
    const std::lock_guard lock(state_->mutex);
    state_->answer = answer;
}

void SimulatedTM1::report(TurboSpeed speed) { platform_.injectInput(source_, TurboFrame::response(speed)); }

TurboSpeed SimulatedTM1::speed() const {
    const std::lock_guard lock(state_->mutex);
    return state_->speed;
}

std::vector<SimulatedTM1::Arrival> SimulatedTM1::arrivals() const {
    const std::lock_guard lock(state_->mutex);
    return state_->arrivals;
}

std::size_t SimulatedTM1::queryCount() const {
    const auto all = arrivals();
    // Counts only messages equal byte for byte to the query frame.
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const Arrival& arrival) {
        return arrival.message == TurboFrame::query();
    }));
}

std::vector<TurboSpeed> SimulatedTM1::limits() const {
    std::vector<TurboSpeed> result;
    for (const Arrival& arrival : arrivals()) {
        try {
            // Messages that are not TurboMIDI frames make decode throw and are skipped, so only
            // limit frames remain, in arrival order.
            const TurboMessage decoded = TurboFrame::decode(arrival.message);
            if (decoded.kind == TurboMessage::Kind::limit) {
                result.push_back(decoded.speed);
            }
        } catch (const TurboFrameError&) {
        }
    }
    return result;
}

std::int32_t SimulatedTM1::portSpeed() const {
    // Starts at 0, so 0 comes back if the read leaves it untouched.
    std::int32_t value = 0;
    platform_.getIntegerProperty(destination_, MIDIIntegerProperty::maxSysExSpeed, value);
    return value;
}

} // namespace q7::testing
