#pragma once

// A TM-1 TurboMIDI interface between the computer and an instrument, played
// by the simulated MIDI service: it listens behind one destination and talks
// through one source. Asked for its speed it answers with the fastest speed
// it runs (its maximum, or the last limit it was sent); it can also report a
// speed unasked, stay silent, or answer with a damaged frame. What is not a
// TurboMIDI frame passes on to the instrument behind it, when there is one,
// and the instrument's answers come back through the TM-1.

#include "core/turbo/TurboSpeed.hpp"
#include "platform/midi/simulated/SimulatedMIDIPlatform.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace q7::testing {

class SimulatedTM1 final {
public:
    enum class Answer {
        speed,   // the response frame with the speed it runs
        silence, // nothing at all
        damaged, // a response frame with a speed code no TM-1 has
    };

    // A message that reached the TM-1, with the instant its last byte arrived.
    struct Arrival {
        Bytes message;
        MonotonicInstant at{};
    };

    SimulatedTM1(SimulatedMIDIPlatform& platform, std::shared_ptr<MonotonicClock> clock, MIDIEndpointRef destination,
                 MIDIEndpointRef source, TurboSpeed maximum = TurboSpeed::x20);

    void setAnswer(Answer answer);
    // The instrument behind the TM-1, by its answers; the TM-1 stays the
    // device behind the destination.
    void setInstrumentBehind(SimulatedMIDIPlatform::AnswerHook instrument);
    // Sends the response frame for speed without being asked.
    void report(TurboSpeed speed);

    // The speed it runs: its maximum until a limit frame lowers it.
    TurboSpeed speed() const;
    std::vector<Arrival> arrivals() const;
    std::size_t queryCount() const;
    // The limit frames it was sent, in order.
    std::vector<TurboSpeed> limits() const;
    // The maximum SysEx speed of the computer's port to it, in bytes per second.
    std::int32_t portSpeed() const;

private:
    struct State {
        std::mutex mutex;
        std::shared_ptr<MonotonicClock> clock;
        TurboSpeed maximum = TurboSpeed::x20;
        TurboSpeed speed = TurboSpeed::x20;
        Answer answer = Answer::speed;
        std::vector<Arrival> arrivals;
        SimulatedMIDIPlatform::AnswerHook instrument;
    };
    static std::vector<Bytes> answer(State& state, const Bytes& message);

    SimulatedMIDIPlatform& platform_;
    const MIDIEndpointRef destination_;
    const MIDIEndpointRef source_;
    // Shared with the answer hook, which the service may call after this is gone.
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace q7::testing
