/*
 * Implements the negotiation reducer as one free function per input, each mapping the current
 * state to a new state plus an ordered list of effects, with reduce only dispatching. A query
 * going out always comes with an armed timer, and whenever a waiting state ends other than by
 * timeout, the transition disarms that timer. The remaining helpers build the textual forms of
 * states, inputs, effects and transitions.
 */
#include "core/turbo/TurboNegotiation.hpp"

#include "core/sysex/ElektronSysEx.hpp"
#include "core/base/TextualForm.hpp"
#include "core/turbo/TurboFrame.hpp"

#include <algorithm>

namespace q7 {
namespace {

using State = TurboNegotiation::State;
using Input = TurboNegotiation::Input;
using Effect = TurboNegotiation::Effect;
using Transition = TurboNegotiation::Transition;
using Failure = TurboNegotiation::Failure;

// Used for every input the current state ignores: same state, no effects.
Transition unchanged(const State& state) { return {state, {}}; }

// A new state that ends the wait: the running response timer is stopped.
Transition endingWait(const State& from, State to) {
    if (from.isWaiting()) {
        return {std::move(to), {Effect::disarmTimeout()}};
    }
    return {std::move(to), {}};
}

// Allowed from any state, so a restart while waiting first disarms the old timer; then the query
// is sent and a fresh timer armed, in that order, and any earlier speeds are dropped.
Transition start(const State& state, std::optional<TurboSpeed> localMaximum) {
    std::vector<Effect> effects;
    if (state.isWaiting()) {
        effects.push_back(Effect::disarmTimeout());
    }
    effects.push_back(Effect::send(TurboFrame::query()));
    effects.push_back(Effect::armTimeout());
    return {State::waitingForResponse(localMaximum), std::move(effects)};
}

// Checks only the prefix, so other SysEx traffic is ignored before decoding and cannot fail the
// negotiation.
bool beginsWithTurboPrefix(ByteSpan frame) {
    const auto& prefix = ElektronSysEx::turboPrefix;
    return frame.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), frame.begin());
}

Transition receivedFrame(const State& state, const Bytes& frame) {
    // Frames outside waitingForResponse, including a response that arrives while the limit is
    // going out, leave the state alone.
    if (state.kind != State::Kind::waitingForResponse || !beginsWithTurboPrefix(frame)) {
        return unchanged(state);
    }
    TurboMessage message;
    try {
        message = TurboFrame::decode(frame);
    } catch (const TurboFrameError& error) {
        // A frame with the Turbo prefix that fails strict decoding ends the negotiation as failed
        // and stops the timer.
        return {State::failed(Failure::invalidTurboFrame(error)), {Effect::disarmTimeout()}};
    }
    // Query and limit frames are not answers, so the wait goes on.
    if (message.kind != TurboMessage::Kind::response) {
        return unchanged(state);
    }
    const TurboSpeed peer = message.speed;
    // Speeds compare by code. Example: the peer reports x10 (code 8) and the local maximum is x5
    // (code 5), so negotiated is x5, which differs from the peer and needs a limit frame; with a
    // local maximum of x20 or none, negotiated is x10 and the state becomes active at once.
    const TurboSpeed negotiated = state.localMaximum ? std::min(peer, *state.localMaximum) : peer;
    if (negotiated == peer) {
        return {State::active(peer, negotiated), {Effect::disarmTimeout()}};
    }
    // The timer keeps running until the limit frame has gone out.
    return {State::waitingForLimitTransmission(peer, negotiated), {Effect::send(TurboFrame::limit(negotiated))}};
}

// Takes the peer and negotiated speeds saved when the limit was sent into active, and only then
// stops the timer.
Transition limitTransmissionSucceeded(const State& state) {
    if (state.kind != State::Kind::waitingForLimitTransmission) {
        return unchanged(state);
    }
    return {State::active(state.peer, state.negotiated), {Effect::disarmTimeout()}};
}

// Applies while waiting or active; from active no timer runs, and endingWait adds no disarm
// because it checks the old state.
Transition transportFailed(const State& state) {
    if (!state.isWaiting() && state.kind != State::Kind::active) {
        return unchanged(state);
    }
    return endingWait(state, State::failed(Failure::transport()));
}

// A timeout after the wait has ended, for example after cancel, is ignored.
Transition timeout(const State& state) {
    // The timer has fired by itself, so there is nothing to disarm.
    return state.isWaiting() ? Transition{State::timedOut(), {}} : unchanged(state);
}

std::string optionalSpeed(const std::optional<TurboSpeed>& speed) {
    return speed ? textualForm(*speed) : "nil";
}

std::string speedPair(std::string_view caseName, TurboSpeed peer, TurboSpeed negotiated) {
    return TextualForm(caseName).rendered("peer", textualForm(peer)).rendered("negotiated", textualForm(negotiated)).str();
}

// Brackets the bytes, each written by hexByte and separated by ", ".
std::string hexBytes(const Bytes& bytes) {
    std::string text = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text += (i == 0 ? "" : ", ") + hexByte(bytes[i]);
    }
    return text + "]";
}

} // namespace

bool TurboNegotiation::State::isWaiting() const noexcept {
    return kind == Kind::waitingForResponse || kind == Kind::waitingForLimitTransmission;
}

// Cancel and reset are taken from every state; both add a disarm only when they leave a waiting
// state.
Transition TurboNegotiation::reduce(const State& state, const Input& input) {
    switch (input.kind) {
    case Input::Kind::start: return start(state, input.localMaximum);
    case Input::Kind::receivedFrame: return receivedFrame(state, input.frame);
    case Input::Kind::limitTransmissionSucceeded: return limitTransmissionSucceeded(state);
    case Input::Kind::transportFailed: return transportFailed(state);
    case Input::Kind::cancel: return endingWait(state, State::cancelled());
    case Input::Kind::timeout: return timeout(state);
    case Input::Kind::reset: return endingWait(state, State::idle());
    }
    return unchanged(state);
}

std::string TurboNegotiation::Failure::textualForm() const {
    // A failure without a frame error prints as transport, whatever its kind.
    if (kind == Kind::invalidTurboFrame && frameError) {
        return TextualForm("invalidTurboFrame").value(*frameError).str();
    }
    return "transport";
}

std::string TurboNegotiation::State::textualForm() const {
    switch (kind) {
    case Kind::waitingForResponse:
        return TextualForm("waitingForResponse").rendered("localMaximum", optionalSpeed(localMaximum)).str();
    case Kind::waitingForLimitTransmission: return speedPair("waitingForLimitTransmission", peer, negotiated);
    case Kind::active: return speedPair("active", peer, negotiated);
    case Kind::failed:
        return TextualForm("failed").rendered({}, failure ? failure->textualForm() : "nil").str();
    case Kind::idle: return "idle";
    case Kind::cancelled: return "cancelled";
    case Kind::timedOut: return "timedOut";
    }
    return {};
}

std::string TurboNegotiation::Input::textualForm() const {
    switch (kind) {
    case Kind::start: return TextualForm("start").rendered("localMaximum", optionalSpeed(localMaximum)).str();
    case Kind::receivedFrame: return TextualForm("receivedFrame").rendered({}, hexBytes(frame)).str();
    case Kind::limitTransmissionSucceeded: return "limitTransmissionSucceeded";
    case Kind::transportFailed: return "transportFailed";
    case Kind::cancel: return "cancel";
    case Kind::timeout: return "timeout";
    case Kind::reset: return "reset";
    }
    return {};
}

std::string TurboNegotiation::Effect::textualForm() const {
    switch (kind) {
    case Kind::send: return TextualForm("send").rendered({}, hexBytes(frame)).str();
    case Kind::armTimeout: return "armTimeout";
    case Kind::disarmTimeout: return "disarmTimeout";
    }
    return {};
}

// Joins the effects in order inside brackets, after the rendered state.
std::string TurboNegotiation::Transition::textualForm() const {
    std::string effectList = "[";
    for (std::size_t i = 0; i < effects.size(); ++i) {
        effectList += (i == 0 ? "" : ", ") + effects[i].textualForm();
    }
    return TextualForm("Transition").field("state", state).rendered("effects", effectList + "]").str();
}

} // namespace q7
