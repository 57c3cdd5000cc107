/*
 * Drives the Turbo negotiation. negotiateTurbo checks that nothing else is running and starts it.
 * Every input goes through the reducer in applyTurboInput, and applyTurboTransition configures the
 * output, stores the new state, performs the effects in order and refreshes the texts. Effects can
 * feed further inputs back in, such as a failed send or a finished limit transmission, so
 * transitions may nest. Response timers carry a generation number, so a stale timer does nothing.
 * turboTransportOverrideApplied_ marks that the output may not be at normal speed and must be
 * restored.
 */
#include "model/state/AppModel.hpp"
#include "model/turbo/TurboTexts.hpp"

#include <fmt/format.h>

#include <chrono>

// The Turbo negotiation: the reducer decides, the model stores its state,
// performs its effects and keeps the Turbo texts in step.

namespace q7 {

std::optional<TurboSpeed> AppModel::turboSpeed(AppPreferences::TurboLimit limit) noexcept {
    return q7::turboSpeed(limit);
}

std::string AppModel::turboStatusFor(TurboSpeed speed) {
    // Legacy and x1 both show as 1x; any other speed shows its multiplier in the user's number
    // format, as in "13.3x".
    if (speed == TurboSpeed::legacy || speed == TurboSpeed::x1) {
        return "1x";
    }
    return turboMultiplierText(speed) + "x";
}

std::string AppModel::turboActivationStatus(TurboSpeed speed) {
    if (speed == TurboSpeed::legacy || speed == TurboSpeed::x1) {
        return "Normal MIDI active at 1x";
    }
    return "Turbo active at " + turboStatusFor(speed);
}

void AppModel::negotiateTurbo() {
    // The button is disabled meanwhile, but a negotiation must never change
    // the output's speed under a running transfer, whoever asks.
    if (isTurboDetecting_ || turboState_.isWaiting() || isSending() || isReceiving() || isImporting() ||
        isExporting()) {
        return;
    }
    if (!preferences().outputEndpointID) {
        raiseAlert(MIDITransportError::noOutputSelected().description());
        return;
    }
    // An output still holding a Turbo speed is put back to normal first; if that fails, the
    // restore has set its own texts and no negotiation starts.
    if (turboTransportOverrideApplied_ && !restoreTurboTransport()) {
        return;
    }
    // The limit preference becomes the speed cap the start input carries, or no cap when the limit
    // maps to no speed.
    applyTurboInput(TurboNegotiation::Input::start(turboSpeed(preferences().turboLimit)));
}

void AppModel::applyTurboInput(const TurboNegotiation::Input& input) {
    applyTurboTransition(TurboNegotiation::reduce(turboState_, input));
}

void AppModel::applyTurboTransition(const TurboNegotiation::Transition& transition) {
    std::string effects = "[";
    for (std::size_t i = 0; i < transition.effects.size(); ++i) {
        effects += (i == 0 ? "" : ", ") + transition.effects[i].textualForm();
    }
    recordDiagnostic("turbo.transition", {{"from", turboState_.textualForm()},
                                          {"to", transition.state.textualForm()},
                                          {"effects", effects + "]"}});
    if (transition.state.kind == TurboNegotiation::State::Kind::active) {
        // A returned message means failure. turboState_ was never replaced, so the transportFailed
        // input is reduced from the old state, and that nested transition stores its own result.
        if (applyTurboSpeedToOutput(transition.state.negotiated)) {
            // The transport may have changed the speed before it failed.
            turboTransportOverrideApplied_ = true;
            restoreTurboTransport();
            applyTurboInput(TurboNegotiation::Input::transportFailed());
            return;
        }
        turboTransportOverrideApplied_ = true;
    }
    // The state is stored before the effects run, because armTimeout and send both read
    // turboState_ to decide what to do.
    turboState_ = transition.state;
    for (const TurboNegotiation::Effect& effect : transition.effects) {
        performTurboEffect(effect);
    }
    setTurboTextsForState();
}

void AppModel::performTurboEffect(const TurboNegotiation::Effect& effect) {
    switch (effect.kind) {
    // Bumping the generation makes any armed timer find a mismatch and return.
    case TurboNegotiation::Effect::Kind::disarmTimeout: ++turboTimeoutGeneration_; return;
    case TurboNegotiation::Effect::Kind::armTimeout:
        // A nested transition may already have settled the negotiation (a
        // frame that could not be sent): a timer armed now would later
        // overwrite whatever the status line says by then.
        if (turboState_.isWaiting()) {
            armTurboResponseTimeout();
        }
        return;
    case TurboNegotiation::Effect::Kind::send:
        try {
            transport_->send(effect.frame);
        } catch (const std::exception&) {
            applyTurboInput(TurboNegotiation::Input::transportFailed());
            return;
        }
        // In this state a successful send completes the limit step at once, with no reply awaited.
        if (turboState_.kind == TurboNegotiation::State::Kind::waitingForLimitTransmission) {
            applyTurboInput(TurboNegotiation::Input::limitTransmissionSucceeded());
        }
        return;
    }
}

void AppModel::armTurboResponseTimeout() {
    // Each arm takes a new generation, so only the latest timer can deliver the timeout. The model
    // is captured weakly, so a timer that outlives it does nothing.
    const std::uint64_t armed = ++turboTimeoutGeneration_;
    const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(turboResponseTimeout_));
    environment_.mainQueue->asyncAfter(delay, [weak = weak_from_this(), armed] {
        const auto model = weak.lock();
        if (!model || model->turboTimeoutGeneration_ != armed || !model->turboState_.isWaiting()) {
            return;
        }
        model->applyTurboInput(TurboNegotiation::Input::timeout());
    });
}

void AppModel::setTurboTextsForState() {
    using Kind = TurboNegotiation::State::Kind;
    switch (turboState_.kind) {
    case Kind::waitingForResponse:
        turboStatus.set("Searching\u2026");
        statusText.set("Looking for a TM-1 Turbo response\u2026");
        return;
    case Kind::waitingForLimitTransmission: turboStatus.set("Applying limit\u2026"); return;
    case Kind::active:
        turboStatus.set(turboStatusFor(turboState_.negotiated));
        statusText.set(turboActivationStatus(turboState_.negotiated));
        return;
    case Kind::failed:
    case Kind::timedOut:
    case Kind::idle:
    case Kind::cancelled: break;
    }
    // A failed restore has set its own texts.
    if (!restoreTurboTransport()) {
        return;
    }
    turboStatus.set("1x");
    if (turboState_.kind == Kind::failed) {
        statusText.set("Turbo negotiation failed");
    } else if (turboState_.kind == Kind::timedOut) {
        statusText.set("No TM-1 responded; using normal 1x speed");
    }
}

} // namespace q7
