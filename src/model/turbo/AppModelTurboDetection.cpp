/*
 * Runs a background speed query and routes incoming Turbo-prefixed frames.
 * detectExistingTurboIfPossible sends a query and arms a timer keyed to turboDetectionGeneration_.
 * endTurboDetection clears the flag and bumps that generation, so whichever comes first, a reply
 * or the timer, ends the detection and the other finds nothing to do. handleTurboFrame hands
 * frames to a waiting negotiation. Otherwise it decodes a response and passes its speed to
 * synchronizeDetectedTurbo, which configures the output and makes the state active.
 */
#include "model/state/AppModel.hpp"
#include "model/turbo/TurboTexts.hpp"

#include "core/sysex/ElektronSysEx.hpp"
#include "core/turbo/TurboFrame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

// What the TM-1 says on its own or when asked in passing: the speed query
// after every endpoint selection, the frames that arrive, and the adoption of
// a reported speed.

namespace q7 {

namespace {

constexpr const char* checkingTurboStatus = "Checking\u2026";

// A message shorter than the prefix never matches, so short messages are left to other handlers.
bool beginsWithTurboPrefix(const Bytes& message) {
    const auto& prefix = ElektronSysEx::turboPrefix;
    return message.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), message.begin());
}

} // namespace

void AppModel::endTurboDetection() {
    isTurboDetecting_ = false;
    ++turboDetectionGeneration_;
}

void AppModel::restoreTurboStatusAfterDetection(const std::optional<std::string>& replaced) {
    // Only "Checking…" is the detection's own; a text set meanwhile stays.
    if (replaced && turboStatus() == checkingTurboStatus) {
        turboStatus.set(*replaced);
    }
}

void AppModel::detectExistingTurboIfPossible() {
    // Both endpoints are needed because a query goes out and an answer must come back. Nothing
    // starts during a transfer, another detection or a waiting negotiation.
    if (!automaticallyDetectTurbo_ || isSending() || isReceiving() || isTurboDetecting_ ||
        !preferences().inputEndpointID || !preferences().outputEndpointID || turboState_.isWaiting()) {
        return;
    }
    const std::uint64_t detection = ++turboDetectionGeneration_;
    isTurboDetecting_ = true;
    // While a negotiated speed of x2 or above is active, the Turbo status keeps showing it instead
    // of the checking text, and there is nothing to put back.
    const bool runsFast = turboState_.kind == TurboNegotiation::State::Kind::active &&
                          turboState_.negotiated >= TurboSpeed::x2;
    // A detection that gets no answer puts back the status it replaced.
    std::optional<std::string> replaced;
    if (!runsFast) {
        replaced = turboStatus();
        turboStatus.set(checkingTurboStatus);
    }
    recordDiagnostic("turbo.detection.started", {{"timeoutSeconds", fmt::format("{}", turboDetectionTimeout_)}});
    // A failed send ends the detection at once and restores the status, without arming a timer.
    try {
        transport_->send(TurboFrame::query());
    } catch (const std::exception& error) {
        endTurboDetection();
        restoreTurboStatusAfterDetection(replaced);
        recordDiagnostic("turbo.detection.sendFailed", {{"error", error.what()}});
        return;
    }
    const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(turboDetectionTimeout_));
    environment_.mainQueue->asyncAfter(delay, [weak = weak_from_this(), detection, replaced] {
        const auto model = weak.lock();
        // The timer does nothing once a frame or a route change has ended this detection, because
        // both bump the generation.
        if (!model || !model->isTurboDetecting_ || model->turboDetectionGeneration_ != detection) {
            return;
        }
        model->endTurboDetection();
        model->restoreTurboStatusAfterDetection(replaced);
        model->recordDiagnostic("turbo.detection.timedOut");
    });
}

// Returns true for every message with the Turbo prefix, whether used or ignored, so the caller
// treats it as consumed; it returns false only for other messages.
bool AppModel::handleTurboFrame(const Bytes& message) {
    if (!beginsWithTurboPrefix(message)) {
        return false;
    }
    const std::string length = std::to_string(message.size());
    // A waiting negotiation takes the frame undecoded, and the reducer judges it.
    if (turboState_.isWaiting()) {
        if (isTurboDetecting_) {
            endTurboDetection();
        }
        recordDiagnostic("turbo.frame.received", {{"state", turboState_.textualForm()}, {"messageLength", length}});
        applyTurboInput(TurboNegotiation::Input::receivedFrame(message));
        return true;
    }
    // With unsolicited sync off, frames outside a negotiation are dropped before decoding.
    if (!allowsUnsolicitedTurboSync_) {
        recordDiagnostic("turbo.frame.ignoredDuringOfflineVerification", {{"messageLength", length}});
        return true;
    }
    TurboMessage decoded;
    try {
        decoded = TurboFrame::decode(message);
    } catch (const TurboFrameError&) {
        recordDiagnostic("turbo.frame.ignored", {{"messageLength", length}});
        return true;
    }
    if (decoded.kind != TurboMessage::Kind::response) {
        recordDiagnostic("turbo.frame.ignored", {{"messageLength", length}});
        return true;
    }
    // A speed reported mid-send is not adopted, so the output's speed never changes under a
    // running transfer.
    if (isSending()) {
        recordDiagnostic("turbo.frame.ignoredDuringSend", {{"speedCode", std::to_string(rawValue(decoded.speed))}});
        return true;
    }
    // The source tells the diagnostic whether the frame answered the automatic query or arrived on
    // its own.
    std::string source = "unsolicited";
    if (isTurboDetecting_) {
        endTurboDetection();
        source = "automaticQuery";
    }
    synchronizeDetectedTurbo(decoded.speed, source);
    return true;
}

void AppModel::synchronizeDetectedTurbo(TurboSpeed speed, const std::string& source) {
    const std::string speedCode = std::to_string(rawValue(speed));
    // On failure the output goes back to normal. An active state is left as it was, and any other
    // state becomes a transport failure.
    if (const auto failure = applyTurboSpeedToOutput(speed)) {
        // The output may have kept a speed other than the one asked for;
        // normal speed is the one the next send or negotiation expects.
        turboTransportOverrideApplied_ = true;
        restoreTurboTransport();
        if (turboState_.kind != TurboNegotiation::State::Kind::active) {
            turboState_ = TurboNegotiation::State::failed(TurboNegotiation::Failure::transport());
            turboStatus.set("Failed");
        }
        statusText.set("TM-1 reported " + turboMultiplierText(speed) +
                       "x, but Q7Desk could not configure the selected MIDI output for that speed. Reconnect the "
                       "TM-1 and try again. " + *failure);
        recordDiagnostic("turbo.detection.transportFailed",
                         {{"source", source}, {"speedCode", speedCode}, {"error", *failure}});
        return;
    }
    turboTransportOverrideApplied_ = true;
    // Peer and negotiated speed are both set to the reported speed, so no user limit is applied
    // here.
    turboState_ = TurboNegotiation::State::active(speed, speed);
    turboStatus.set(turboStatusFor(speed));
    statusText.set(turboActivationStatus(speed));
    recordDiagnostic("turbo.detection.completed",
                     {{"source", source}, {"speedCode", speedCode}, {"multiplier", turboMultiplierRecordText(speed)}});
}

} // namespace q7
