/*
 * Turns SDS send items into sample-dump transfers: a recognized SDS file can yield several dumps,
 * and an audio item yields one dump aimed at the frozen plan's destination slot. Each start method
 * builds sender state machines off the main thread through prepareOnSendQueue and passes the
 * shared list back to startPreparedSDSTransfers. That method runs dump transferIndex on a new
 * driver, and handleSDSCompletion either chains to the next dump or marks the item and advances
 * the session. Every callback re-checks the send generation and the cancellation flag captured
 * when the item started, so work left over from an ended or replaced session does nothing.
 */
#include "model/state/AppModel.hpp"

#include "core/sds/SDSFileTransferCodec.hpp"
#include "core/sysex/SysExFileCodec.hpp"
#include "midi/transport/MIDITransportError.hpp"
#include "model/send/DiagnosticNumbers.hpp"
#include "model/state/AppModelError.hpp"
#include "model/turbo/TurboTexts.hpp"

#include <cmath>

// SDS files and audio items: prepared into sender machines on the send queue,
// then run one dump at a time by a fresh SDS sender driver over the model's
// transport, with a settle pause for the device between dumps and between
// SDS items.

namespace q7 {

namespace {

// Byte and count limits given to SysExFileCodec::messages when a recognized SDS file is split into
// messages: 16 MiB per message and 100,000 messages.
constexpr std::int64_t maximumMessageBytes = 16'777'216;
constexpr std::int64_t maximumMessages = 100'000;

using PreparedList = std::shared_ptr<const std::vector<PreparedSDSTransfer>>;

// A failed preparation, as the main thread needs to know it.
struct PreparationFailure {
    // Holds error.what() of the caught exception, used as the item's failure text and, for a
    // missing handshake input, as the alert text.
    std::string description;
    bool cancelled = false;              // the transport's cancelled error
    bool handshakeInputRequired = false; // shown as an alert as well
};

// Flattens a caught exception into text and two flags, so the main-thread handler is captured by
// value and no exception object crosses threads; only the transport's cancelled kind and the
// model's sdsHandshakeInputRequired kind set a flag, and any other exception yields just its text.
PreparationFailure failureOf(const std::exception& error) {
    PreparationFailure failure{.description = error.what()};
    if (const auto* transport = dynamic_cast<const MIDITransportError*>(&error)) {
        failure.cancelled = transport->kind() == MIDITransportError::Kind::cancelled;
    }
    if (const auto* model = dynamic_cast<const AppModelError*>(&error)) {
        failure.handshakeInputRequired = model->kind() == AppModelError::Kind::sdsHandshakeInputRequired;
    }
    return failure;
}

// How long the device gets to store a dump's metadata before the next header.
double deviceSettleSeconds(TurboSpeed speed) {
    // Faster speeds get shorter pauses: legacy and x1 wait 120 ms, x2 20 ms, x3.3 about 12.1 ms
    // (0.04 / 3.3), x4 10 ms, and any other speed 8 ms.
    switch (speed) {
    case TurboSpeed::legacy:
    case TurboSpeed::x1: return 0.12;
    case TurboSpeed::x2: return 0.02;
    case TurboSpeed::x3Point3: return 0.04 / 3.3;
    case TurboSpeed::x4: return 0.01;
    default: return 0.008;
    }
}

// Gives "nil" for an absent timeout, otherwise the nanosecond count converted to fractional
// seconds, passed through diagnosticNumber and followed by " seconds".
std::string durationText(const std::optional<std::chrono::nanoseconds>& duration) {
    if (!duration) {
        return "nil";
    }
    return diagnosticNumber(std::chrono::duration<double>(*duration).count()) + " seconds";
}

// The completion's printed form: handshakeAcknowledged(nextSamplePosition: 6).
std::string classification(const SDSSenderDriverCompletion& completion) { return completion.textualForm(); }

} // namespace

// True only for an SDS transfer failure of kind localCancelled or a transport error of kind
// cancelled; every other payload, including other failure kinds, counts as a real failure and
// handleSDSCompletion sends it to failSendItem.
bool AppModel::isLocalCancellation(const SDSSenderDriverError& error) {
    if (const auto* failure = std::get_if<SDSTransferFailure>(&error.payload())) {
        return failure->kind() == SDSTransferFailure::Kind::localCancelled;
    }
    if (const auto* transport = std::get_if<MIDITransportError>(&error.payload())) {
        return transport->kind() == MIDITransportError::Kind::cancelled;
    }
    return false;
}

// Runs prepare on the send queue and hands its list, or its failure, to the
// main thread; the model is held only weakly meanwhile.
static void prepareOnSendQueue(AppModel& model, DispatchQueue& sendQueue, std::shared_ptr<DispatchQueue> main,
                               std::shared_ptr<CancellationFlag> cancellation,
                               std::function<std::vector<PreparedSDSTransfer>()> prepare,
                               std::function<void(AppModel&, PreparedList)> succeeded,
                               std::function<void(AppModel&, PreparationFailure)> failed) {
    // prepare runs on the send queue, and the model is captured only as a weak pointer, so a model
    // destroyed while preparing is never touched and its report is dropped.
    sendQueue.async([weak = model.weak_from_this(), main = std::move(main), cancellation = std::move(cancellation),
                     prepare = std::move(prepare), succeeded = std::move(succeeded), failed = std::move(failed)] {
        std::function<void(AppModel&)> report;
        try {
            auto prepared = std::make_shared<const std::vector<PreparedSDSTransfer>>(prepare());
            // A cancel that arrives while prepare is running is turned into the transport's
            // cancelled error, so the failed path runs with failure.cancelled set and no transfer
            // starts.
            if (cancellation->isCancelled()) {
                throw MIDITransportError::cancelled();
            }
            // The result is wrapped in a report closure here, so the main thread only picks
            // succeeded or failed; the list is shared and const, letting each chained dump reuse
            // the same vector through shared_ptr copies.
            report = [succeeded, prepared](AppModel& model) { succeeded(model, prepared); };
        } catch (const std::exception& error) {
            // Only std::exception is caught; converting it with failureOf here means the
            // main-thread closure carries plain data.
            report = [failed, failure = failureOf(error)](AppModel& model) { failed(model, failure); };
        }
        // If the model is gone by the time the main queue runs this, neither succeeded nor failed
        // is called.
        main->async([weak, report = std::move(report)] {
            if (const std::shared_ptr<AppModel> model = weak.lock()) {
                report(*model);
            }
        });
    });
}

// Does nothing when send_.options is empty, which finishSendSession leaves behind. The frozen plan
// entry at the current index must name a destination slot within 0 to 65535 before it is narrowed
// to uint16_t, otherwise the item fails. The audio item becomes exactly one prepared transfer.
void AppModel::prepareAndStartAudioSend(const TransferItem& item, std::uint64_t generation) {
    if (!send_.options) {
        return;
    }
    const auto& plan = frozenTransferPlan();
    // Captured now, so both callbacks refer to this item's position and not to whatever
    // send_.index holds when they run.
    const std::int64_t itemNumber = send_.index;
    if (!plan || itemNumber < 0 || itemNumber >= static_cast<std::int64_t>(plan->entries.size()) ||
        !plan->entries[static_cast<std::size_t>(itemNumber)].destinationSlot ||
        *plan->entries[static_cast<std::size_t>(itemNumber)].destinationSlot < 0 ||
        *plan->entries[static_cast<std::size_t>(itemNumber)].destinationSlot > 65'535) {
        failSendItem(item.id, "The frozen transfer plan has no valid SDS slot for this audio item. Select the files "
                              "again and retry.");
        return;
    }
    const auto slot = static_cast<std::uint16_t>(*plan->entries[static_cast<std::size_t>(itemNumber)].destinationSlot);
    // Options, flag and ID are copied because the closures outlive this call, and
    // finishSendSession may reset send_ before they run.
    const SendOptions options = *send_.options;
    const std::shared_ptr<CancellationFlag> cancellation = sendCancellation_;
    const UUID itemID = item.id;
    prepareOnSendQueue(
        *this, *sendQueue_, environment_.mainQueue, cancellation,
        [item, slot, options] { return std::vector<PreparedSDSTransfer>{prepareSDSTransfer(item, slot, options)}; },
        [=](AppModel& model, PreparedList prepared) {
            // true makes handleSDSCompletion store the next sample position; audio always starts
            // at dump index 0.
            model.startPreparedSDSTransfers(std::move(prepared), itemID, itemNumber, generation, cancellation, true, 0);
        },
        [=](AppModel& model, const PreparationFailure& failure) {
            // A stale generation means the session has ended or a newer one has started, so this
            // item must not be changed.
            if (!model.isCurrentSend(generation)) {
                return;
            }
            // Here only the shared flag decides between a cancelled item and a failed item with
            // the error text.
            if (cancellation->isCancelled()) {
                model.cancelCurrentSendItem(itemID);
            } else {
                model.failSendItem(itemID, failure.description);
            }
        });
}

// Parses the item's bytes again on the send queue into SysEx messages and then SDS dumps, and
// builds one sender state machine per dump with the configuration derived from the options. On
// success every dump is started in order through startPreparedSDSTransfers; on failure the item is
// cancelled, alerted and failed, or just failed.
void AppModel::startRecognizedSDSFileSend(const TransferItem& item, std::uint64_t generation) {
    if (!send_.options) {
        return;
    }
    // Read on the main thread because frozenTransferPlan is model state; the queued closure sees
    // only this boolean.
    const bool inputAvailable = frozenTransferPlan() && frozenTransferPlan()->inputName.has_value();
    const SendOptions options = *send_.options;
    const std::shared_ptr<CancellationFlag> cancellation = sendCancellation_;
    const UUID itemID = item.id;
    const std::int64_t itemNumber = send_.index;
    prepareOnSendQueue(
        *this, *sendQueue_, environment_.mainQueue, cancellation,
        [data = item.data, options, inputAvailable] {
            const std::vector<Bytes> messages = SysExFileCodec::messages(*data, maximumMessageBytes, maximumMessages);
            const auto dumps = SDSFileTransferCodec::transfers(messages);
            // Bytes that no longer parse as SDS, or that parse to zero dumps, fail the item with
            // sdsFileRecognitionChanged.
            if (!dumps || dumps->empty()) {
                throw AppModelError::of(AppModelError::Kind::sdsFileRecognitionChanged);
            }
            // A handshake needs replies from the device, so without an input port in the frozen
            // plan the send stops before any byte goes out.
            if (options.useHandshake && !inputAvailable) {
                throw AppModelError::of(AppModelError::Kind::sdsHandshakeInputRequired);
            }
            std::vector<PreparedSDSTransfer> prepared;
            prepared.reserve(dumps->size());
            for (const SDSFileTransfer& dump : *dumps) {
                prepared.push_back({SDSSenderStateMachine(dump, sdsSenderConfiguration(options))});
            }
            return prepared;
        },
        [=](AppModel& model, PreparedList prepared) {
            // false leaves the session's sample position unchanged after file dumps; the list
            // starts at dump 0.
            model.startPreparedSDSTransfers(std::move(prepared), itemID, itemNumber, generation, cancellation, false,
                                            0);
        },
        [=](AppModel& model, const PreparationFailure& failure) {
            if (!model.isCurrentSend(generation)) {
                return;
            }
            // The shared flag or a transport cancelled error both mark the item cancelled rather
            // than failed.
            if (cancellation->isCancelled() || failure.cancelled) {
                model.cancelCurrentSendItem(itemID);
                return;
            }
            // The missing-input case is shown as an alert as well, then the item fails with the
            // same text, which ends the session.
            if (failure.handshakeInputRequired) {
                model.raiseAlert(failure.description);
            }
            model.failSendItem(itemID, failure.description);
        });
}

// Starts dump transferIndex of the prepared list on a new driver and records that driver as the
// session's active SDS sender; handleSDSCompletion re-enters here with transferIndex + 1 after a
// settle pause. The dump's total wire bytes must equal the progress plan's unit for this item and
// dump, otherwise the item fails with progressPlanMismatch.
void AppModel::startPreparedSDSTransfers(PreparedList transfers, const UUID& itemID, std::int64_t itemNumber,
                                         std::uint64_t generation, std::shared_ptr<CancellationFlag> cancellation,
                                         bool updatesSamplePosition, std::size_t transferIndex) {
    if (!isCurrentSend(generation)) {
        return;
    }
    if (cancellation->isCancelled()) {
        cancelCurrentSendItem(itemID);
        return;
    }
    // An index past the end, including any index into an empty list, is reported as
    // sdsFileEncodingFailed.
    if (transferIndex >= transfers->size()) {
        failSendItem(itemID, AppModelError::of(AppModelError::Kind::sdsFileEncodingFailed).what());
        return;
    }
    const SDSSenderStateMachine& sender = (*transfers)[transferIndex].sender;
    const std::optional<TransferProgressPlan>& plan = send_.progressPlan;
    // Example: a file with 3 dumps has 3 entries in its item's unitWireBytes, and dump 2 starts
    // only if its sender's totalWireBytes equals unitWireBytes[2].
    if (!plan || itemNumber < 0 || itemNumber >= static_cast<std::int64_t>(plan->items.size()) ||
        transferIndex >= plan->items[static_cast<std::size_t>(itemNumber)].unitWireBytes.size() ||
        plan->items[static_cast<std::size_t>(itemNumber)].unitWireBytes[transferIndex] != sender.totalWireBytes()) {
        failSendItem(itemID, AppModelError::of(AppModelError::Kind::progressPlanMismatch).what());
        return;
    }

    // Each dump gets its own driver and driver queue; the earlier driver is released when
    // activeSDSSender is reset or replaced.
    const std::shared_ptr<SDSSenderDriver> driver =
        SDSSenderDriver::create(transport_, environment_.mainQueue, false, nullptr, makeDriverQueue(".sds.sender"));
    // The callbacks capture weak pointers, so the handlers stored in the driver keep neither the
    // model nor the driver itself alive.
    const std::weak_ptr<AppModel> weakModel = weak_from_this();
    const std::weak_ptr<SDSSenderDriver> weakDriver = driver;
    // Forwards the driver's diagnostics into the model's log, copying the SDS fields into MIDI
    // diagnostic fields.
    driver->setOnDiagnosticEvent([weakModel](const std::string& name, const SDSDiagnosticFields& fields) {
        if (const std::shared_ptr<AppModel> model = weakModel.lock()) {
            model->recordDiagnostic(name, MIDIDiagnosticFields(fields.begin(), fields.end()));
        }
    });

    const SDSSenderConfiguration& configuration = sender.configuration();
    // transferIndex is logged one-based: the second of three dumps records transferIndex 2 and
    // transferCount 3.
    recordDiagnostic("sds.send.started",
                     {{"deviceID", std::to_string(sender.header().deviceID())},
                      {"sampleNumber", std::to_string(sender.header().sampleNumber())},
                      {"sampleWords", std::to_string(sender.totalSampleWords())},
                      {"mode", textualForm(configuration.mode())},
                      {"maximumRetries", std::to_string(configuration.maximumRetries())},
                      {"acknowledgementTimeout", durationText(configuration.acknowledgementTimeout())},
                      {"waitTimeout", durationText(configuration.waitTimeout())},
                      {"emitEndOfFile", configuration.emitEndOfFile() ? "true" : "false"},
                      {"transferIndex", std::to_string(transferIndex + 1)},
                      {"transferCount", std::to_string(transfers->size())}});
    // Set before start, because the progress and completion filters accept only the driver that
    // equals activeSDSSender, and stopSending cancels through it.
    send_.activeSDSSender = driver;

    driver->setOnProgress([weakModel, weakDriver, itemID, itemNumber, generation, cancellation,
                           transferIndex](const SDSSenderDriverProgress& progress) {
        const std::shared_ptr<AppModel> model = weakModel.lock();
        const std::shared_ptr<SDSSenderDriver> reporter = weakDriver.lock();
        // Drops events from a replaced driver, an ended session or a cancelled send, so a late
        // report cannot move the bars after a cancel.
        if (!model || !reporter || reporter != model->send_.activeSDSSender || !model->isCurrentSend(generation) ||
            cancellation->isCancelled()) {
            return;
        }
        const std::optional<TransferProgressPlan>& plan = model->send_.progressPlan;
        // The ID check stops progress from being written to a different item that happens to sit
        // at this position in the plan.
        if (plan && itemNumber < static_cast<std::int64_t>(plan->items.size()) &&
            plan->items[static_cast<std::size_t>(itemNumber)].id == itemID) {
            // The snapshot combines the item number, the dump index and the bytes done within this
            // dump; publishSendProgress only ever raises the bars.
            if (const auto snapshot = plan->snapshot(itemNumber, static_cast<std::int64_t>(transferIndex),
                                                     progress.completedWireBytes)) {
                model->publishSendProgress(*snapshot, itemID, false);
            }
        }
        model->recordDiagnostic("sds.send.progress",
                                {{"sentSampleWords", std::to_string(progress.sentSampleWords)},
                                 {"totalSampleWords", std::to_string(progress.totalSampleWords)},
                                 {"completedWireBytes", std::to_string(progress.completedWireBytes)},
                                 {"totalWireBytes", std::to_string(progress.totalWireBytes)}});
    });
    // Captures the shared list so the completion can chain to the next dump; unlike progress, a
    // completion is still handled after a cancel, so the item can be marked cancelled.
    driver->setOnCompletion([weakModel, weakDriver, transfers, itemID, itemNumber, generation, cancellation,
                             updatesSamplePosition, transferIndex](const SDSSenderDriverResult& result) {
        const std::shared_ptr<AppModel> model = weakModel.lock();
        const std::shared_ptr<SDSSenderDriver> reporter = weakDriver.lock();
        if (!model || !reporter || reporter != model->send_.activeSDSSender || !model->isCurrentSend(generation)) {
            return;
        }
        model->handleSDSCompletion(result, transfers, itemID, itemNumber, generation, cancellation,
                                   updatesSamplePosition, transferIndex);
    });

    try {
        // If start throws, the driver is dropped from the session and the item fails, which ends
        // the session.
        driver->start((*transfers)[transferIndex].sender);
    } catch (const std::exception& error) {
        send_.activeSDSSender.reset();
        failSendItem(itemID, error.what());
    }
}

// Clears the active sender first, so any later event from this driver fails the filters. An error
// becomes a cancel or a failure; a success either schedules the next dump after a settle pause or,
// after the last dump, marks the item submitted, bumps a counter and advances the session.
void AppModel::handleSDSCompletion(const SDSSenderDriverResult& result, PreparedList transfers, const UUID& itemID,
                                   std::int64_t itemNumber, std::uint64_t generation,
                                   std::shared_ptr<CancellationFlag> cancellation, bool updatesSamplePosition,
                                   std::size_t transferIndex) {
    send_.activeSDSSender.reset();
    if (const auto* error = std::get_if<SDSSenderDriverError>(&result)) {
        recordDiagnostic("sds.send.failed", {{"error", error->what()}});
        // An error counts as a cancel when the shared flag is set or the error itself is a local
        // or transport cancel.
        if (cancellation->isCancelled() || isLocalCancellation(*error)) {
            cancelCurrentSendItem(itemID);
        } else {
            failSendItem(itemID, error->what());
        }
        return;
    }
    // A successful dump that finishes after a cancel still ends the item as cancelled, and no
    // further dump starts.
    if (cancellation->isCancelled()) {
        cancelCurrentSendItem(itemID);
        return;
    }
    const auto& completion = std::get<SDSSenderDriverCompletion>(result);
    recordDiagnostic("sds.send.completed", {{"classification", classification(completion)},
                                            {"transferIndex", std::to_string(transferIndex + 1)},
                                            {"transferCount", std::to_string(transfers->size())}});
    // Only audio sends store the position, both in the session and in the observable
    // samplePosition.
    if (updatesSamplePosition) {
        send_.samplePosition = completion.nextSamplePosition;
        samplePosition.set(completion.nextSamplePosition);
    }
    // Example: with 3 dumps, completions at index 0 and 1 chain to 1 and 2, and only index 2
    // reaches the item summary below.
    if (transferIndex + 1 < transfers->size()) {
        continueAfterSDSDeviceSettle(generation, cancellation, "betweenDumps",
                                     [=](AppModel& model) {
                                         model.startPreparedSDSTransfers(transfers, itemID, itemNumber, generation,
                                                                         cancellation, updatesSamplePosition,
                                                                         transferIndex + 1);
                                     });
        return;
    }
    // Only the last dump's completion kind picks the wording and the counter; every kind other
    // than handshakeAcknowledged is treated as an open-loop submission.
    const bool acknowledged = completion.kind == SDSSenderDriverCompletion::Kind::handshakeAcknowledged;
    // If the item has left the list, neither its state nor a counter changes, but the session
    // still advances.
    if (const std::optional<std::size_t> index = sendItemIndex(itemID)) {
        std::string appended = acknowledged
                                   ? " Handshake ACK-completed."
                                   : " Submitted open-loop to ALSA; hardware receipt remains unverified.";
        if (transfers->size() > 1) {
            appended += " " + std::to_string(transfers->size()) + " SDS dumps were completed.";
        }
        items.modify([&](std::vector<TransferItem>& list) {
            // Both outcomes set the state to submitted, and the appended detail tells them apart;
            // an acknowledged 2-dump file ends with " Handshake ACK-completed. 2 SDS dumps were
            // completed."
            list[*index].state = TransferItem::State::of(TransferItem::State::Kind::submitted);
            list[*index].detail += appended;
        });
        // These counters feed successfulSendStatus when the session completes.
        ++(acknowledged ? send_.acknowledgedCount : send_.submittedCount);
    }
    advanceSendSessionAfterSDS(generation, cancellation);
}

// Logs the pause, sets a status, waits on the send queue, then runs the continuation on the main
// thread if the model still exists and the session is still current. The wait goes through the
// cancellation flag, so a cancel can cut it short. The continuation runs even after a cancel, and
// the step it calls then sees the flag and ends the item or the session.
void AppModel::continueAfterSDSDeviceSettle(std::uint64_t generation, std::shared_ptr<CancellationFlag> cancellation,
                                            const std::string& context, std::function<void(AppModel&)> continuation) {
    const TurboSpeed speed = sendTurboSpeed();
    const double pause = deviceSettleSeconds(speed);
    // Logged in whole milliseconds: x3.3's 12.12 ms records as 12; legacy records with x1's
    // multiplier.
    recordDiagnostic("sds.send.deviceSettle.started",
                     {{"context", context},
                      {"durationMilliseconds", diagnosticNumber(std::round(pause * 1000.0))},
                      {"turboMultiplier",
                       turboMultiplierRecordText(speed == TurboSpeed::legacy ? TurboSpeed::x1 : speed)}});
    statusText.set("Allowing the device to store sample metadata\u2026");
    sendQueue_->async([weak = weak_from_this(), main = environment_.mainQueue, generation, cancellation, context,
                       pause, continuation = std::move(continuation)] {
        cancellation->wait(pause);
        main->async([weak, generation, cancellation, context, continuation] {
            const std::shared_ptr<AppModel> model = weak.lock();
            if (!model || !model->isCurrentSend(generation)) {
                return;
            }
            // After a cancel the completed diagnostic is skipped, but the continuation still runs
            // so the cancel is handled downstream.
            if (!cancellation->isCancelled()) {
                model->recordDiagnostic("sds.send.deviceSettle.completed", {{"context", context}});
            }
            continuation(*model);
        });
    });
}

// Like advanceSendSession, but when the next item is also SDS-based it waits for the device-settle
// pause before processNextSendItem. An index out of range means the session was already reset, and
// nothing happens.
void AppModel::advanceSendSessionAfterSDS(std::uint64_t generation, std::shared_ptr<CancellationFlag> cancellation) {
    if (send_.index < 0 || send_.index >= static_cast<std::int64_t>(send_.ids.size())) {
        return;
    }
    completeSendItemProgress(send_.index, send_.ids[static_cast<std::size_t>(send_.index)], generation);
    ++send_.index;
    const auto next = static_cast<std::size_t>(send_.index);
    // Decided from the next item's frozen snapshot, not the live list; the last item goes straight
    // to processNextSendItem, which finishes the session.
    if (next < send_.itemSnapshots.size()) {
        const TransferSendMethod::Kind method = send_.itemSnapshots[next].sendMethod.kind;
        if (method == TransferSendMethod::Kind::sdsFile || method == TransferSendMethod::Kind::audioSDS) {
            continueAfterSDSDeviceSettle(generation, std::move(cancellation), "betweenItems",
                                         [generation](AppModel& model) { model.processNextSendItem(generation); });
            return;
        }
    }
    processNextSendItem(generation);
}

} // namespace q7
