/*
 * Keeps the selected output's maximum SysEx speed in step with the Turbo state.
 * applyTurboSpeedToOutput turns an exception into a returned message, and restoreTurboTransport
 * undoes the override only while turboTransportOverrideApplied_ says one may be in place. Callers
 * set that flag before restoring after a failed apply, because a failed configure may still have
 * changed the speed. ensureTurboTransportForSend applies the active speed again before a send.
 * setTurboLimitFromUser asks the device for a new speed and then matches the output to it.
 */
#include "model/state/AppModel.hpp"
#include "model/turbo/TurboTexts.hpp"

#include "core/turbo/TurboFrame.hpp"

#include <algorithm>

// The selected output's speed: set to the Turbo speed in force, checked before
// a send, changed with the user's limit and returned to normal.

namespace q7 {

std::optional<std::string> AppModel::applyTurboSpeedToOutput(TurboSpeed speed) {
    try {
        // The cap is the speed's nominal bytes per second; restoreTurboTransport passes no cap to
        // return to normal.
        transport_->configureMaximumSysExSpeed(nominalBytesPerSecond(speed));
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

bool AppModel::restoreTurboTransport() {
    // With nothing to undo, it reports success without touching the transport.
    if (!turboTransportOverrideApplied_) {
        return true;
    }
    try {
        transport_->configureMaximumSysExSpeed(std::nullopt);
    } catch (const std::exception& error) {
        turboStatus.set("Restore failed");
        statusText.set("Q7Desk could not return the MIDI output to normal speed. Reconnect the device before another "
                       "transfer. " + std::string(error.what()));
        return false;
    }
    // The flag is cleared only on success, so a failed restore is tried again by the next caller.
    turboTransportOverrideApplied_ = false;
    return true;
}

void AppModel::resetTurboForRouteChange() {
    endTurboDetection();
    const bool restored = restoreTurboTransport();
    // Only the reducer's resulting state is kept and its effects are not performed. The timeout
    // generation is bumped directly, so a pending response timer does nothing.
    turboState_ = TurboNegotiation::reduce(turboState_, TurboNegotiation::Input::reset()).state;
    ++turboTimeoutGeneration_;
    // The status reads 1x only when the output really went back to normal.
    turboStatus.set(restored ? "1x" : "Restore failed");
}

bool AppModel::ensureTurboTransportForSend() {
    // Outside the active state there is no Turbo speed to confirm, so the send goes ahead.
    if (turboState_.kind != TurboNegotiation::State::Kind::active) {
        return true;
    }
    const TurboSpeed speed = turboState_.negotiated;
    const std::string speedCode = std::to_string(rawValue(speed));
    // Applying the speed again is the check: if the transport accepts it, the output is taken to
    // run at that speed.
    const auto failure = applyTurboSpeedToOutput(speed);
    if (!failure) {
        turboTransportOverrideApplied_ = true;
        recordDiagnostic("turbo.preSend.verified",
                         {{"speedCode", speedCode}, {"nominalBytesPerSecond", std::to_string(nominalBytesPerSecond(speed))}});
        return true;
    }
    turboState_ = TurboNegotiation::State::failed(TurboNegotiation::Failure::transport());
    // The failed attempt may have left the output at a speed the TM-1 no
    // longer runs at: put it back to normal before giving up. A failed
    // restore keeps its own texts, which say what to do.
    turboTransportOverrideApplied_ = true;
    if (restoreTurboTransport()) {
        turboStatus.set("Unknown");
        statusText.set("Turbo send speed could not be verified");
    }
    raiseAlert("Q7Desk did not start the transfer because the selected MIDI output could not confirm the active " +
               turboMultiplierText(speed) + "x Turbo speed. Reconnect the TM-1 and negotiate Turbo again. " + *failure);
    recordDiagnostic("turbo.preSend.verificationFailed", {{"speedCode", speedCode}, {"error", *failure}});
    return false;
}

void AppModel::setTurboLimitFromUser(AppPreferences::TurboLimit limit) {
    // Choosing the current limit again changes nothing and records no diagnostic.
    if (limit == preferences().turboLimit) {
        return;
    }
    AppPreferences changed = preferences();
    changed.turboLimit = limit;
    preferences.set(changed);
    recordDiagnostic("turbo.userLimit.changed", {{"limit", std::string(rawValue(limit))}});

    // Outside the active state the new limit is only saved and takes effect at the next
    // negotiation.
    if (turboState_.kind != TurboNegotiation::State::Kind::active) {
        statusText.set(limit == AppPreferences::TurboLimit::none
                           ? "Turbo will follow the device-reported speed"
                           : "Turbo speed limit set to " + std::string(rawValue(limit)) + "; press Turbo to negotiate");
        return;
    }
    const TurboSpeed peer = turboState_.peer;
    const TurboSpeed negotiated = turboState_.negotiated;
    const std::optional<TurboSpeed> limitSpeed = turboSpeed(limit);
    // The target never exceeds the peer's speed: a limit of x2 with peer x4 gives x2, no limit
    // gives x4, and a limit above the peer gives the peer.
    const TurboSpeed target = limitSpeed ? std::min(*limitSpeed, peer) : peer;
    if (target == negotiated) {
        statusText.set(turboActivationStatus(negotiated));
        return;
    }
    // The frame goes out before the output changes, so if sending fails both sides stay at the old
    // speed.
    try {
        transport_->send(TurboFrame::limit(target));
    } catch (const std::exception& error) {
        raiseAlert("Q7Desk could not send the requested Turbo speed change. The active speed remains " +
                   turboMultiplierText(negotiated) + "x. " + error.what());
        recordDiagnostic("turbo.userLimit.sendFailed", {{"fromSpeedCode", std::to_string(rawValue(negotiated))},
                                                        {"toSpeedCode", std::to_string(rawValue(target))},
                                                        {"error", error.what()}});
        return;
    }
    const std::string targetCode = std::to_string(rawValue(target));
    if (const auto failure = applyTurboSpeedToOutput(target)) {
        turboState_ = TurboNegotiation::State::failed(TurboNegotiation::Failure::transport());
        // The output must not stay at the old Turbo speed: a send before the
        // next negotiation would run at a speed the TM-1 has left.
        turboTransportOverrideApplied_ = true;
        restoreTurboTransport();
        turboStatus.set("Unknown");
        statusText.set("Turbo speed changed on the TM-1, but Linux did not retain the matching send speed");
        raiseAlert("Turbo speed is not synchronized between the TM-1 and Linux. Reconnect the TM-1, then negotiate "
                   "Turbo again before sending. " + *failure);
        recordDiagnostic("turbo.userLimit.transportFailed", {{"speedCode", targetCode}, {"error", *failure}});
        return;
    }
    turboTransportOverrideApplied_ = true;
    // The peer speed is kept, so lifting the limit later can raise the target back to it.
    turboState_ = TurboNegotiation::State::active(peer, target);
    turboStatus.set(turboStatusFor(target));
    statusText.set(turboActivationStatus(target));
    recordDiagnostic("turbo.userLimit.applied", {{"peerSpeedCode", std::to_string(rawValue(peer))},
                                                 {"speedCode", targetCode},
                                                 {"nominalBytesPerSecond", std::to_string(nominalBytesPerSecond(target))}});
}

} // namespace q7
