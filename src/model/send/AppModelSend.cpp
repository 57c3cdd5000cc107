/*
 * Runs the send session on the main thread. sendSelected checks that nothing else is busy,
 * snapshots the selected items and builds a wire-byte progress plan for each item. Only then does
 * it cancel the old flag, bump the generation and hand the first item to processNextSendItem,
 * which dispatches each item by its send method. Coordinators end an item through
 * advanceSendSession, failSendItem or cancelCurrentSendItem; the last two, and running past the
 * final item, call finishSendSession, which resets the session. Progress goes through
 * publishSendProgress, which only raises values and caps them below 1 until completion.
 */
#include "model/state/AppModel.hpp"

#include "model/state/AppModelError.hpp"
#include "platform/ApplicationIdentifier.hpp"
#include "platform/dispatch/SerialQueue.hpp"

#include <algorithm>
#include <chrono>

// The send session: Send freezes the plan, the options and the progress plan
// of the selection and takes the items one by one; each item's coordinator
// reports back through the operations here, and the session ends exactly once.

namespace q7 {

namespace {

// Cap for in-flight progress: an item bar or the overall bar shows at most 0.994 until
// completeSendItemProgress or a completed finish sets it to 1.
constexpr double progressCeiling = 0.994;

// Only a count of exactly 1 drops the "s", so 0 gives "0 transfers".
std::string plural(std::int64_t count) { return count == 1 ? "" : "s"; }

// Gives one wire-byte unit per step that the item's sender reports progress for, and throws
// progressPlanMismatch when the plan entry and the item's workload disagree. SDS files give one
// unit per dump, MDS files one per machine with handshake or a single summed unit without it, and
// raw SysEx and audio one unit each.
TransferProgressPlan::ItemUnits itemUnits(const TransferPlan& plan, const TransferPlan::Entry& entry,
                                                  const TransferItem& item, const SendOptions& options) {
    const auto mismatch = [] { return AppModelError::of(AppModelError::Kind::progressPlanMismatch); };
    if (entry.id != item.id) {
        throw mismatch();
    }
    const TransferWireWorkload& workload = item.wireWorkload;
    const TransferSendMethod& method = entry.method;
    TransferProgressPlan::ItemUnits result{item.id, {}};
    switch (workload.kind) {
    case TransferWireWorkload::Kind::sdsFile:
        if (method.kind != TransferSendMethod::Kind::sdsFile ||
            method.dumpCount != static_cast<std::int64_t>(workload.dumps.size())) {
            throw mismatch();
        }
        for (const SDSDumpWireWorkload& dump : workload.dumps) {
            result.unitWireBytes.push_back(dump.wireBytes);
        }
        break;
    case TransferWireWorkload::Kind::mdsFile: {
        if (method.kind != TransferSendMethod::Kind::mdsFile ||
            method.slots.size() != workload.machineWireBytes.size()) {
            throw mismatch();
        }
        // With an MDS handshake each machine is its own unit; without it the file goes out as one
        // raw stream, matching processNextSendItem's choice. Machines of 100 and 250 bytes give
        // {100, 250} or {350}.
        if (plan.preferences.useMDSHandshake) {
            result.unitWireBytes = workload.machineWireBytes;
        } else {
            std::int64_t sum = 0;
            for (const std::int64_t bytes : workload.machineWireBytes) {
                // An int64 overflow of the sum is reported as a mismatch instead of wrapping.
                if (__builtin_add_overflow(sum, bytes, &sum)) {
                    throw mismatch();
                }
            }
            result.unitWireBytes = {sum};
        }
        break;
    }
    case TransferWireWorkload::Kind::rawSysEx:
        if (!method.isRaw()) {
            throw mismatch();
        }
        result.unitWireBytes = {workload.rawWireBytes};
        break;
    case TransferWireWorkload::Kind::audioSDS: {
        if (method.kind != TransferSendMethod::Kind::audioSDS || !entry.destinationSlot ||
            *entry.destinationSlot < 0 || *entry.destinationSlot > 65'535) {
            throw mismatch();
        }
        const auto slot = static_cast<std::uint16_t>(*entry.destinationSlot);
        // The envelope is built here with the same slot and options the send will use, since
        // startPreparedSDSTransfers later requires this estimate to equal the sender's
        // totalWireBytes.
        const AudioSDSEnvelope envelope = makeAudioSDSEnvelope(item, slot, options);
        result.unitWireBytes = {envelope.estimatedWireBytes(sdsSenderConfiguration(options))};
        break;
    }
    // An item whose workload is unavailable cannot be planned, so Send shows the mismatch alert.
    case TransferWireWorkload::Kind::unavailable: throw mismatch();
    }
    return result;
}

} // namespace

// Plan entries and ordered items must line up one to one by position; an ID mismatch, a
// disagreeing workload or a failed TransferProgressPlan::make throws progressPlanMismatch, which
// sendSelected shows as an alert.
TransferProgressPlan AppModel::makeSendProgressPlan(const TransferPlan& transferPlan,
                                                    std::span<const TransferItem> orderedItems,
                                                    const SendOptions& options) {
    if (transferPlan.entries.size() != orderedItems.size()) {
        throw AppModelError::of(AppModelError::Kind::progressPlanMismatch);
    }
    std::vector<TransferProgressPlan::ItemUnits> units;
    units.reserve(orderedItems.size());
    for (std::size_t i = 0; i < orderedItems.size(); ++i) {
        units.push_back(itemUnits(transferPlan, transferPlan.entries[i], orderedItems[i], options));
    }
    std::optional<TransferProgressPlan> plan = TransferProgressPlan::make(units);
    if (!plan) {
        throw AppModelError::of(AppModelError::Kind::progressPlanMismatch);
    }
    return std::move(*plan);
}

// Seconds since the injected clock's epoch, used as the timestamp for the progress estimator.
double AppModel::uptime() const {
    return std::chrono::duration<double>(environment_.clock->now().time_since_epoch()).count();
}

// x1 unless turbo negotiation is active, in which case the negotiated speed is used.
TurboSpeed AppModel::sendTurboSpeed() const {
    return turboState_.kind == TurboNegotiation::State::Kind::active ? turboState_.negotiated : TurboSpeed::x1;
}

// Uses the environment's queue factory when one is set, otherwise a SerialQueue on the model's
// clock; the label is the suffix passed through applicationScoped.
std::shared_ptr<DispatchQueue> AppModel::makeDriverQueue(std::string_view suffix) const {
    const std::string label = applicationScoped(suffix);
    if (environment_.makeWorkQueue) {
        return environment_.makeWorkQueue(label);
    }
    return std::make_shared<SerialQueue>(label, environment_.clock);
}

// A generation is current only while sending, so after finishSendSession even the latest
// generation is stale.
bool AppModel::isCurrentSend(std::uint64_t generation) const {
    return generation == sendGeneration_ && isSending();
}

// Uses the livePositions cache only when the cached index is in range and still holds the same ID;
// otherwise it looks the item up again and updates the cache.
std::optional<std::size_t> AppModel::sendItemIndex(const UUID& id) {
    const auto hint = send_.livePositions.find(id);
    if (hint != send_.livePositions.end() && hint->second < items().size() && items()[hint->second].id == id) {
        return hint->second;
    }
    // The list changed shape since Send: look the item up afresh.
    const std::optional<std::size_t> index = itemIndex(id);
    if (index) {
        // Caches the new position for the next lookup, or drops the stale entry when the item is
        // gone.
        send_.livePositions[id] = *index;
    } else if (hint != send_.livePositions.end()) {
        send_.livePositions.erase(hint);
    }
    return index;
}

// Returns quietly while a send, turbo detection, import, export or conversion is busy. It alerts
// on a receive in progress, an empty selection, a plan warning, a changed selection or a
// progress-plan error. Nothing about the previous session changes until every check has passed.
void AppModel::sendSelected() {
    if (isSending() || isTurboDetecting_ || turboState_.isWaiting() || isImporting() || isExporting() ||
        isConverting()) {
        return;
    }
    // The buttons keep a send and a receive apart, but the model does not rely on them.
    if (isReceiving() || isFinishingReceive()) {
        raiseAlert(std::string(configurationUnavailableMessage));
        return;
    }
    if (selection().empty()) {
        raiseAlert("Select one or more items to send. Use Add Files\u2026 to import WAV, AIFF, or SysEx files first.");
        return;
    }
    if (!liveTransferPlan()) {
        return;
    }
    // Copied, so later edits to the live plan cannot change this session; the same copy is frozen
    // into frozenTransferPlan.
    const TransferPlan plan = *liveTransferPlan();
    if (plan.warning) {
        raiseAlert(plan.warning->message);
        return;
    }
    std::vector<TransferItem> collected;
    std::unordered_map<UUID, std::size_t> positions;
    collected.reserve(plan.entries.size());
    for (const UUID& id : plan.orderedItemIDs()) {
        if (const std::optional<std::size_t> index = itemIndex(id)) {
            collected.push_back(items()[*index]);
            positions.emplace(id, *index);
        }
    }
    // Any selected ID missing from the list makes the counts differ.
    if (collected.size() != plan.entries.size()) {
        raiseAlert("The selection changed before Send could start. Select the files again and retry.");
        return;
    }
    // Runs after the selection checks and before any session state changes, so a false return
    // leaves the previous state as it was.
    if (!ensureTurboTransportForSend()) {
        return;
    }
    const SendOptions options = SendOptions::from(plan.preferences);
    std::optional<TransferProgressPlan> progressPlan;
    try {
        progressPlan = makeSendProgressPlan(plan, collected, options);
    } catch (const std::exception& error) {
        raiseAlert(error.what());
        return;
    }

    // Wakes any wait an earlier session may still hold.
    sendCancellation_->cancel();
    // A fresh flag for this session; closures from the old session keep the old, cancelled flag
    // and a stale generation.
    sendCancellation_ = std::make_shared<CancellationFlag>(environment_.clock);
    ++sendGeneration_;

    // Clears the index, counters, active senders and completed bytes left by the last session.
    send_ = SendSessionState{};
    send_.ids = plan.orderedItemIDs();
    send_.itemSnapshots = std::move(collected);
    send_.livePositions = std::move(positions);
    send_.progressPlan = std::move(progressPlan);
    send_.estimator = TransferProgressEstimator::startingAt(uptime());
    // Clamped to 0 through 16383, so 20000 becomes 16383 and -5 becomes 0.
    send_.samplePosition = static_cast<std::uint16_t>(std::clamp<std::int64_t>(plan.startingSamplePosition, 0, 16'383));
    send_.options = options;
    frozenTransferPlan.set(plan);
    transferRateBytesPerSecond.set(std::nullopt);
    estimatedSendTimeRemaining.set(std::nullopt);

    isSending.set(true);
    statusText.set("Sending");
    overallProgress.set(0);
    recordDiagnostic("transfer.send.started", {{"generation", std::to_string(sendGeneration_)},
                                               {"itemCount", std::to_string(send_.ids.size())},
                                               {"samplePosition", std::to_string(send_.samplePosition)}});
    processNextSendItem(sendGeneration_);
}

// Handles the item at send_.index: it ends the session as cancelled, completed or failed when that
// applies, and otherwise marks the live item sending and starts its coordinator. Each started item
// must later call an advance, fail or cancel operation, or the session does not move on.
void AppModel::processNextSendItem(std::uint64_t generation) {
    if (!isCurrentSend(generation)) {
        return;
    }
    if (sendCancellation_->isCancelled()) {
        finishSendSession("Cancelled", false);
        return;
    }
    const auto count = static_cast<std::int64_t>(send_.ids.size());
    // An index past the last ID is normal completion, with the status text built from the
    // counters.
    if (send_.index >= count) {
        finishSendSession(successfulSendStatus(), true);
        return;
    }
    if (send_.index < 0 || send_.index >= static_cast<std::int64_t>(send_.itemSnapshots.size())) {
        finishSendSession("The captured transfer items no longer match the frozen transfer plan.", false);
        return;
    }
    const TransferItem item = send_.itemSnapshots[static_cast<std::size_t>(send_.index)];
    // The live position is needed only to update the displayed item; the snapshot remains the data
    // that is sent.
    const std::optional<std::size_t> live = sendItemIndex(item.id);
    if (!live) {
        finishSendSession("A selected item was removed before it could be sent.", false);
        return;
    }
    items.modify([&](std::vector<TransferItem>& list) {
        list[*live].state = TransferItem::State::of(TransferItem::State::Kind::sending);
        list[*live].progress = 0;
    });
    statusText.set("Sending " + item.displayName + " (" + std::to_string(send_.index + 1) + " of " +
                   std::to_string(count) + ")");

    using Kind = TransferSendMethod::Kind;
    switch (item.sendMethod.kind) {
    case Kind::sdsFile: startRecognizedSDSFileSend(item, generation); break;
    case Kind::audioSDS: prepareAndStartAudioSend(item, generation); break;
    case Kind::mdsFile:
        // The same choice itemUnits made: handshake uses the MDS sender, otherwise the file is
        // sent as raw SysEx.
        if (frozenTransferPlan() && frozenTransferPlan()->preferences.useMDSHandshake) {
            startMDSFileSend(item, generation);
        } else {
            startRawSysExSend(item, generation);
        }
        break;
    case Kind::rawDigiPRO:
    case Kind::rawFirmware:
    case Kind::rawElektronData:
    case Kind::rawGenericSysEx: startRawSysExSend(item, generation); break;
    // An invalid or unsupported item fails with its reason and ends the whole session.
    case Kind::invalid: failSendItem(item.id, item.sendMethod.reason); break;
    case Kind::unsupported:
        failSendItem(item.id, "Only SysEx, received data, WAV, and AIFF items can be sent.");
        break;
    }
}

// Completes the current item's progress, moves to the next index and dispatches it at once, with
// no settle pause.
void AppModel::advanceSendSession(std::uint64_t generation) {
    if (send_.index < 0 || send_.index >= static_cast<std::int64_t>(send_.ids.size())) {
        return;
    }
    completeSendItemProgress(send_.index, send_.ids[static_cast<std::size_t>(send_.index)], generation);
    ++send_.index;
    processNextSendItem(generation);
}

// Marks the item failed if it is still listed, then ends the whole session, so the remaining items
// are not sent.
void AppModel::failSendItem(const UUID& id, const std::string& message) {
    if (const std::optional<std::size_t> index = sendItemIndex(id)) {
        items.modify([&](std::vector<TransferItem>& list) { list[*index].state = TransferItem::State::failed(message); });
    }
    finishSendSession(message, false);
}

void AppModel::cancelCurrentSendItem(const UUID& id) {
    if (const std::optional<std::size_t> index = sendItemIndex(id)) {
        items.modify([&](std::vector<TransferItem>& list) {
            list[*index].state = TransferItem::State::of(TransferItem::State::Kind::cancelled);
        });
    }
    finishSendSession("Cancelled", false);
}

// An active MDS driver is taken out with exchange, so its cancel runs at most once here, and it is
// told to notify the receiver.
void AppModel::finishSendSession(const std::string& status, bool completed) {
    // Completion, a cancel and a vanished endpoint may all try to end the
    // session; the first one does.
    if (!isSending()) {
        return;
    }
    if (const std::shared_ptr<MDSSenderDriver> driver = std::exchange(send_.activeMDSSender, nullptr)) {
        driver->cancel(true);
    }
    send_.activeSDSSender.reset();
    if (completed) {
        // Only a completed session sets 100%; failures and cancels leave the last value shown.
        overallProgress.set(1.0);
    }
    isSending.set(false);
    frozenTransferPlan.set(std::nullopt);
    send_.progressPlan.reset();

    // A pending interrupted-route status replaces the given status and is cleared after use.
    std::string finalStatus = interruptedRouteStatus_.value_or(status);
    // A failure after two MDS installs appends " • 2 MDS machines already stored; remaining queue
    // stopped".
    if (!completed && send_.installedCount >= 1) {
        finalStatus += " \u2022 " + std::to_string(send_.installedCount) + " MDS machine" +
                       plural(send_.installedCount) + " already stored; remaining queue stopped";
    }
    interruptedRouteStatus_.reset();
    statusText.set(std::move(finalStatus));
    transferRateBytesPerSecond.set(std::nullopt);
    estimatedSendTimeRemaining.set(std::nullopt);

    // The installed, acknowledged and submitted counters survive this reset; the next sendSelected
    // clears them by replacing send_.
    send_.ids.clear();
    send_.itemSnapshots.clear();
    send_.livePositions.clear();
    send_.completedWireBytes = 0;
    send_.index = 0;
    send_.options.reset();
}

// Examples: 0 installed, 2 acknowledged and 0 submitted give "ACK-completed 2 SDS transfers"; 0, 2
// and 1 give the combined "Completed: 2 ACK-completed, 1 transport-submitted" text.
std::string AppModel::successfulSendStatus() const {
    const std::int64_t installed = send_.installedCount;
    const std::int64_t acknowledged = send_.acknowledgedCount;
    const std::int64_t submitted = send_.submittedCount;
    if (installed >= 1) {
        std::string text = "Installed " + std::to_string(installed) + " MDS machine" + plural(installed);
        if (acknowledged > 0) {
            text += " \u2022 " + std::to_string(acknowledged) + " SDS ACK-completed";
        }
        if (submitted > 0) {
            text += " \u2022 " + std::to_string(submitted) + " transport-submitted; hardware receipt unverified";
        }
        return text;
    }
    if (acknowledged < 1) {
        return "Submitted " + std::to_string(submitted) + " transfer" + plural(submitted) +
               " to MIDI transport; hardware receipt is unverified";
    }
    if (submitted < 1) {
        return "ACK-completed " + std::to_string(acknowledged) + " SDS transfer" + plural(acknowledged);
    }
    return "Completed: " + std::to_string(acknowledged) + " ACK-completed, " + std::to_string(submitted) +
           " transport-submitted; raw device receipt is unverified";
}

// Ignored for a stale session, a missing plan, an index out of range or a plan item with a
// different ID.
void AppModel::completeSendItemProgress(std::int64_t itemNumber, const UUID& itemID, std::uint64_t generation) {
    if (!isCurrentSend(generation) || !send_.progressPlan || itemNumber < 0 ||
        itemNumber >= static_cast<std::int64_t>(send_.progressPlan->items.size()) ||
        send_.progressPlan->items[static_cast<std::size_t>(itemNumber)].id != itemID) {
        return;
    }
    if (const auto snapshot = send_.progressPlan->completedItemSnapshot(itemNumber)) {
        publishSendProgress(*snapshot, itemID, true);
    }
}

void AppModel::publishSendProgress(const TransferProgressPlan::Snapshot& snapshot, const UUID& itemID,
                                   bool itemCompleted) {
    // In flight, a fraction of 0.998 shows as 0.994; a completed item shows 1.0.
    const double itemValue =
        itemCompleted ? 1.0 : std::min(std::clamp(snapshot.itemFraction, 0.0, 1.0), progressCeiling);
    if (const std::optional<std::size_t> index = sendItemIndex(itemID)) {
        if (items()[*index].progress < itemValue) {
            modifyItem(*index, [&](TransferItem& item) { item.progress = itemValue; });
        }
    }
    // Completed bytes are capped at the plan's total and never decrease, so the estimator sees a
    // value that only grows.
    double completed = snapshot.completedWireBytes;
    if (send_.progressPlan) {
        completed = std::min(completed, static_cast<double>(send_.progressPlan->totalWireBytes));
    }
    send_.completedWireBytes = std::max(send_.completedWireBytes, completed);
    const double overallValue = std::min(std::clamp(snapshot.overallFraction, 0.0, 1.0), progressCeiling);
    if (overallProgress() < overallValue) {
        overallProgress.set(overallValue);
    }
    // Rate and remaining time are recomputed from the completed bytes against the plan's total at
    // the current uptime.
    if (send_.progressPlan) {
        const TransferProgressEstimate estimate = send_.estimator.update(
            send_.completedWireBytes, static_cast<double>(send_.progressPlan->totalWireBytes), uptime());
        transferRateBytesPerSecond.set(estimate.bytesPerSecond);
        estimatedSendTimeRemaining.set(estimate.secondsRemaining);
    }
}

// Sets the flag first so pending waits and callbacks see it. With an active MDS sender, cancelling
// that sender is the whole action; otherwise the SDS driver is cancelled and the transport's
// pending sends are flushed. The session itself ends later, when the item's cancel reaches
// finishSendSession.
void AppModel::stopSending(bool notifyMDSReceiver) {
    if (!isSending()) {
        return;
    }
    recordDiagnostic("transfer.send.cancelRequested", {{"generation", std::to_string(sendGeneration_)}});
    sendCancellation_->cancel();
    if (send_.activeMDSSender) {
        send_.activeMDSSender->cancel(notifyMDSReceiver);
        statusText.set("Cancelling\u2026");
        return;
    }
    if (send_.activeSDSSender) {
        send_.activeSDSSender->cancel();
    }
    try {
        transport_->cancelPendingSends();
    } catch (const std::exception& error) {
        // The flush of an output that has just vanished fails, and finds
        // nothing to flush: the device took its pending sends with it.
        const std::optional<std::int32_t> output = preferences().outputEndpointID;
        const std::vector<MIDIEndpoint>& listed = endpoints().outputs;
        // If the chosen output is no longer listed, the failed flush is treated as an ordinary
        // cancel.
        if (output && std::none_of(listed.begin(), listed.end(),
                                   [&](const MIDIEndpoint& endpoint) { return endpoint.id == *output; })) {
            statusText.set("Cancelling\u2026");
            return;
        }
        const std::string text =
            "Q7Desk could not finish cancelling the MIDI send. Disconnect the MIDI device before retrying. " +
            std::string(error.what());
        statusText.set(text);
        raiseAlert(text);
        return;
    }
    statusText.set("Cancelling\u2026");
}

} // namespace q7
