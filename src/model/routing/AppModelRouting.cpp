/*
 * Keeps the transport's selected MIDI input and output in step with the stored preferences,
 * without letting them change under a send, receive or Turbo negotiation. When an endpoint
 * snapshot no longer lists a stored endpoint, any running transfer is stopped, that preference is
 * cleared and the selection is applied again. A user change to the routing while it is locked is
 * reverted and saved. The flags isApplyingEndpointInvalidation_ and
 * isRevertingEndpointPreferences_ are raised only around preferences.set, so that
 * preferencesDidChange can tell these internal changes from the user's own.
 */
#include "model/state/AppModel.hpp"

#include <algorithm>

namespace q7 {

namespace {

bool isListed(const std::vector<MIDIEndpoint>& endpoints, std::optional<std::int32_t> id) {
    // id is dereferenced without a check, so callers must pass an engaged optional; isMissing
    // tests it first.
    return std::any_of(endpoints.begin(), endpoints.end(), [&](const MIDIEndpoint& e) { return e.id == *id; });
}

bool isMissing(const std::vector<MIDIEndpoint>& endpoints, std::optional<std::int32_t> id) {
    // An empty preference counts as present: nothing is stored, so there is nothing to clear.
    return id && !isListed(endpoints, id);
}

} // namespace

bool AppModel::routingLocked() const { return isSending() || isReceiving() || turboState_.isWaiting(); }

// For an input removed during a send the result reads: "Q7Desk can't find the previously selected
// MIDI input. The active transfer was stopped. Its selection was cleared. Reconnect the MIDI
// device or choose another input in Settings."
std::string AppModel::missingMIDISelectionStatus(bool inputRemoved, bool outputRemoved, bool interruptedTransfer) {
    if (!inputRemoved && !outputRemoved) {
        return "Ready";
    }
    std::string subject;
    std::string clearing = "Its selection was cleared.";
    std::string advice;
    if (inputRemoved && outputRemoved) {
        subject = "the previously selected MIDI input and output";
        clearing = "Their selections were cleared.";
        advice = "Reconnect the MIDI device or choose available ports in Settings.";
    } else if (inputRemoved) {
        subject = "the previously selected MIDI input";
        advice = "Reconnect the MIDI device or choose another input in Settings.";
    } else {
        subject = "the previously selected MIDI output";
        advice = "Reconnect the MIDI device or choose another output in Settings.";
    }
    return "Q7Desk can\u2019t find " + subject + "." + (interruptedTransfer ? " The active transfer was stopped." : "") +
           " " + clearing + " " + advice;
}

void AppModel::handleEndpointSnapshot(const MIDIEndpointSnapshot& snapshot) {
    endpoints.set(snapshot);
    // Offline, the transport lists nothing by design: the stored endpoints
    // are not missing, and nothing is selected or stored.
    if (offlineHealthCheck_) {
        return;
    }
    const bool inputMissing = isMissing(snapshot.inputs, preferences().inputEndpointID);
    const bool outputMissing = isMissing(snapshot.outputs, preferences().outputEndpointID);
    if (!inputMissing && !outputMissing) {
        // With both stored endpoints present, the selection is applied again only when nothing is
        // in flight.
        if (!routingLocked()) {
            applyEndpointSelection(false);
        }
        return;
    }
    // This is taken before the stops below, so the status still reports that a transfer was
    // interrupted.
    const bool interrupted = isSending() || isReceiving();
    const std::string status = missingMIDISelectionStatus(inputMissing, outputMissing, interrupted);
    if (interrupted) {
        interruptedRouteStatus_ = status;
    }
    if (isSending()) {
        stopSending(false);
    }
    if (isReceiving()) {
        stopReceiving();
    }
    AppPreferences cleared = preferences();
    if (inputMissing) {
        cleared.inputEndpointID.reset();
    }
    if (outputMissing) {
        cleared.outputEndpointID.reset();
    }
    // The flag lets preferencesDidChange accept this routing change even if routingLocked still
    // holds.
    isApplyingEndpointInvalidation_ = true;
    preferences.set(cleared);
    isApplyingEndpointInvalidation_ = false;
    // Passing true applies the cleared selection even while Turbo negotiation keeps routing
    // locked.
    applyEndpointSelection(true);
    // This is set last, so the missing-endpoint sentence replaces any failure text that
    // applyEndpointSelection just set.
    statusText.set(status);
}

void AppModel::applyEndpointSelection(bool allowWhileLocked) {
    if (!allowWhileLocked && routingLocked()) {
        return;
    }
    // Both selections are attempted so that the transport never keeps an old
    // output while the preferences name another; the first failure is shown.
    std::optional<std::string> failure;
    try {
        transport_->selectInput(preferences().inputEndpointID);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    try {
        transport_->selectOutput(preferences().outputEndpointID);
    } catch (const std::exception& error) {
        if (!failure) {
            failure = error.what();
        }
        // A failed output is deselected, so the transport does not keep a previous output.
        try {
            transport_->selectOutput(std::nullopt);
        } catch (const std::exception&) {
            // Deselecting cannot name a missing endpoint; a platform failure here leaves nothing better to do.
        }
    }
    if (failure) {
        statusText.set(*failure);
        return;
    }
    // Turbo detection runs only when both selections succeeded.
    detectExistingTurboIfPossible();
}

void AppModel::preferencesDidChange(const AppPreferences& previous) {
    if (isRevertingEndpointPreferences_) {
        // This is reached from the preferences.set further down, while the revert is in progress.
        return; // the change that is reverted saves what is left of it
    }
    const AppPreferences current = preferences();
    const bool routingChanged = current.inputEndpointID != previous.inputEndpointID ||
                                current.outputEndpointID != previous.outputEndpointID;
    const bool reopenChanged = current.reloadFiles != previous.reloadFiles;
    // Only the routing fields go back to their previous values. Any other field changed in the
    // same update, such as reloadFiles, is kept and saved, because saveChanges compares against
    // previous.
    if (routingLocked() && !isApplyingEndpointInvalidation_ && routingChanged) {
        AppPreferences reverted = current;
        reverted.inputEndpointID = previous.inputEndpointID;
        reverted.outputEndpointID = previous.outputEndpointID;
        isRevertingEndpointPreferences_ = true;
        preferences.set(reverted);
        isRevertingEndpointPreferences_ = false;
        reverted.saveChanges(*preferencesStore_, previous);
        if (reopenChanged) {
            persistOpenFiles();
        }
        statusText.set("MIDI routing cannot change during an active transfer or Turbo negotiation.");
        return;
    }
    // Only the fields changed here: another instance sharing the settings
    // file may have changed others since this one read them.
    current.saveChanges(*preferencesStore_, previous);
    if (routingChanged) {
        // Turbo is reset before the new ports are selected.
        resetTurboForRouteChange();
        applyEndpointSelection(false);
    }
    if (reopenChanged) {
        persistOpenFiles();
    }
}

void AppModel::samplePositionDidChange() {
    // An out-of-range position is pulled back into 0…16383, so 20000 becomes 16383 and −5 becomes
    // 0; a value already in range is not set again.
    const std::int64_t clamped = std::clamp<std::int64_t>(samplePosition(), 0, 16383);
    if (clamped != samplePosition()) {
        samplePosition.set(clamped);
    }
}

} // namespace q7
