/*
 * Drives a receive from the main queue. A Receive/Stop toggle starts an SDS receive session tied
 * to a fresh receive generation. Each complete message goes first to an active sender, then to
 * turbo negotiation, and only then to the running receive or to a backup repair. While receiving,
 * each message feeds both the session and the DigiPRO fragment assembler, and whatever the
 * assembler passes on is kept in the capture until the capture's limit stops the receive. Stopping
 * happens in two phases: the transport drains its input, then the session is cancelled and a
 * repair or the finalisation follows. The generation counter and weak pointers make late callbacks
 * from an earlier receive, or for a released model, return without effect.
 */
#include "model/state/AppModel.hpp"

#include "core/sds/SDSControlMessage.hpp"
#include "core/sds/SDSReceiverConfiguration.hpp"
#include "midi/sds/SDSDiagnostics.hpp"
#include "model/receive/ReceiveSentences.hpp"
#include "platform/ApplicationIdentifier.hpp"

#include <algorithm>

// Receive coordination: the Receive/Stop command, the start of a capture, the
// routing of every complete incoming message, transport issues, and the stop
// with its drain of the MIDI input.

namespace q7 {

namespace {

// The drain ends once the input has been quiet this long or the timeout passes; the diagnostic in
// stopReceiving writes both values as literal text, so a change here must be made there too.
constexpr double drainQuietSeconds = 0.5;
constexpr double drainTimeoutSeconds = 3.0;
// Upper bound on sample words handed to the receiver configuration, so a header announcing a
// larger sample is limited by the configuration rather than sized from the header alone.
constexpr std::int64_t maximumSampleWords = 16'777'216;

// Picks the singular only for exactly one, so 1 gives "1 byte" and 12 gives "12 bytes".
std::string byteCountText(std::int64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

// Maps the preference onto the session's own format enum; a value outside the listed cases falls
// past the switch and yields rawSDS.
SDSReceiveFormat sessionFormat(AppPreferences::ReceiveFormat format) {
    switch (format) {
    case AppPreferences::ReceiveFormat::rawSDS: return SDSReceiveFormat::rawSDS;
    case AppPreferences::ReceiveFormat::wav: return SDSReceiveFormat::wav;
    case AppPreferences::ReceiveFormat::aiff: return SDSReceiveFormat::aiff;
    case AppPreferences::ReceiveFormat::none: return SDSReceiveFormat::none;
    }
    return SDSReceiveFormat::rawSDS;
}

// Names the format for the start diagnostic only, with the same rawSDS fallback as sessionFormat.
std::string formatName(AppPreferences::ReceiveFormat format) {
    switch (format) {
    case AppPreferences::ReceiveFormat::rawSDS: return "rawSDS";
    case AppPreferences::ReceiveFormat::wav: return "wav";
    case AppPreferences::ReceiveFormat::aiff: return "aiff";
    case AppPreferences::ReceiveFormat::none: return "none";
    }
    return "rawSDS";
}

// A transition without a known position is logged as "unavailable" rather than being left out of
// the fields.
std::string positionText(const std::optional<int>& position) {
    return position ? std::to_string(*position) : "unavailable";
}

} // namespace

// Acts as the single Receive/Stop command: while receiving it stops, otherwise it starts only if
// nothing else holds the MIDI input or the item list.
void AppModel::toggleReceiving() {
    if (isReceiving()) {
        stopReceiving();
        return;
    }
    // A send, an import, a save or a file creation keeps the receive off: the
    // input would be shared with it, or the list changed under it.
    if (receive_.stopPending || isTurboDetecting_ || turboState_.isWaiting() || isImporting() || isExporting() ||
        isSending() || isConverting()) {
        return;
    }
    startReceiving();
}

void AppModel::startReceiving() {
    const AppPreferences settings = preferences();
    // Handshake mode answers each packet over the output, so it cannot run without one; open-loop
    // mode needs only the input.
    if (settings.useHandshake && !settings.outputEndpointID) {
        raiseAlert("Select a MIDI output before receiving with SDS handshake enabled.");
        return;
    }
    // Drops any input the transport still holds from before, so the new session starts from an
    // empty stream.
    transport_->cancelPendingReceives();

    // Device numbers above 127 are clamped to 127, the highest seven-bit value a SysEx device byte
    // can carry.
    const auto deviceID = std::min<std::uint8_t>(settings.deviceNumber, 127);
    const auto mode = settings.useHandshake ? SDSTransferMode::handshake : SDSTransferMode::openLoop;
    const std::chrono::nanoseconds packetTimeout = std::chrono::seconds(5);
    std::optional<SDSReceiverConfiguration> configuration;
    try {
        // The 2 is the retry count the start diagnostic reports as maximumRetries; the constructor
        // can throw on an invalid combination, which becomes an alert and leaves all receive state
        // untouched.
        configuration.emplace(mode, deviceID, SDSDeviceMatchPolicy::exactOrBroadcast, 2, packetTimeout, false,
                              maximumSampleWords);
    } catch (const std::exception& error) {
        raiseAlert(error.what());
        return;
    }

    // The generation is bumped only after the configuration succeeded, so a failed start does not
    // invalidate callbacks of the previous receive.
    const std::uint64_t generation = ++receiveGeneration_;
    receive_.clearCapture();
    receive_.createdItemIDs.clear();
    receive_.failures.clear();
    receive_.digiPROAssembler = {};
    receive_.digiPROPrecheckFailures.clear();
    receive_.backupRepair.reset();
    receive_.completedRepairPlan.reset();
    // Bumping the timeout generation disarms any repair timer or send-failure callback still
    // queued from an earlier repair, since each compares against the value it armed.
    ++receive_.backupRepairTimeoutGeneration;
    receivedByteCount.set(0);
    overallProgress.set(0);
    receiveProgressIsDeterminate.set(false);

    std::shared_ptr<DispatchQueue> stateQueue;
    std::shared_ptr<SDSReceiveSessionScheduling> scheduler;
    // Without a work-queue factory the session receives null queues and a null scheduler instead
    // of dedicated ones.
    if (environment_.makeWorkQueue) {
        stateQueue = environment_.makeWorkQueue(applicationScoped(".sds.receive-session"));
        scheduler = std::make_shared<DispatchSDSReceiveSessionScheduler>(
            environment_.makeWorkQueue(applicationScoped(".sds.receive-session-timers")));
    }
    auto session = SDSReceiveSession::create(transport_, *configuration, sessionFormat(settings.receiveFormat),
                                             environment_.mainQueue, std::move(scheduler),
                                             SDSReceiveSession::Seconds(5.0), SDSReceiveSession::Seconds(0.05),
                                             std::move(stateQueue));
    recordDiagnostic("sds.receive.started", {{"generation", std::to_string(generation)},
                                             {"mode", textualForm(mode)},
                                             {"deviceID", std::to_string(deviceID)},
                                             {"maximumRetries", "2"},
                                             {"packetTimeout", SDSDiagnostics::secondsText(packetTimeout)},
                                             {"format", formatName(settings.receiveFormat)}});

    const std::weak_ptr<AppModel> weakModel = weak_from_this();
    const std::weak_ptr<SDSReceiveSession> weakSession = session;
    // Runs body only while this session of this receive is still the current one.
    const auto current = [weakModel, weakSession, generation](auto body) {
        return [weakModel, weakSession, generation, body](auto&& value) {
            const auto model = weakModel.lock();
            const auto session = weakSession.lock();
            if (!model || !session || model->receive_.session != session || model->receiveGeneration_ != generation) {
                return;
            }
            body(*model, std::forward<decltype(value)>(value));
        };
    };
    // Diagnostic events are forwarded without the current-session check, so even a superseded
    // session can still log.
    session->setOnDiagnosticEvent([weakModel](const std::string& name, const SDSDiagnosticFields& fields) {
        if (const auto model = weakModel.lock()) {
            model->recordDiagnostic(name, fields);
        }
    });
    session->setOnHeader(current([](AppModel& model, const SDSDumpHeaderMessage& header) {
        // An earlier failure message stays on screen; the header only overwrites the status when
        // nothing has failed yet.
        if (model.receive_.failures.empty()) {
            model.statusText.set("Receiving SDS sample " + std::to_string(header.sampleNumber()));
        }
        model.receiveProgressIsDeterminate.set(true);
        // A header announcing zero sample words shows the progress as already complete, since no
        // progress event could ever advance it.
        model.overallProgress.set(header.expectedSampleWordCount() == 0 ? 1.0 : 0.0);
        model.recordDiagnostic("sds.receive.headerAccepted",
                               {{"deviceID", std::to_string(header.deviceID())},
                                {"sampleNumber", std::to_string(header.sampleNumber())},
                                {"expectedSampleWords", std::to_string(header.expectedSampleWordCount())}});
    }));
    session->setOnProgress(current([](AppModel& model, const SDSReceiveProgress& progress) {
        // Guards the division; with zero total words the progress keeps its previous value.
        if (progress.totalSampleWords > 0) {
            model.overallProgress.set(static_cast<double>(progress.receivedSampleWords) /
                                      static_cast<double>(progress.totalSampleWords));
        }
        model.recordDiagnostic("sds.receive.packetAccepted",
                               {{"packetNumber", std::to_string(progress.packetNumber)},
                                {"receivedSampleWords", std::to_string(progress.receivedSampleWords)},
                                {"totalSampleWords", std::to_string(progress.totalSampleWords)}});
    }));
    session->setOnCompleted(current([](AppModel& model, SDSReceiveCompletion completion) {
        model.handleReceiveCompletion(completion);
        model.recordDiagnostic("sds.receive.completed",
                               {{"sampleNumber", std::to_string(completion.header.sampleNumber())},
                                {"sampleWords", std::to_string(completion.samples.size())},
                                {"rawByteCount", std::to_string(completion.rawData.size())}});
    }));
    session->setOnFailure(current([](AppModel& model, const SDSReceiveSessionFailure& failure) {
        std::string text;
        switch (failure.kind()) {
        case SDSReceiveSessionFailure::Kind::transfer:
            // stopReceiving's drain ends with session->cancel(), which reports a local
            // cancellation; while a stop is pending that report is expected and is not recorded as
            // a failure.
            if (model.receive_.stopPending && failure.failure() == SDSTransferFailure::localCancelled()) {
                return; // the stop's own cancel
            }
            text = describeTransferFailure(failure.failure());
            break;
        case SDSReceiveSessionFailure::Kind::transport:
            text = "MIDI communication failed: " + failure.transportDescription();
            break;
        case SDSReceiveSessionFailure::Kind::invalidCompletion: text = "SDS completed without a valid header"; break;
        }
        model.receive_.failures.push_back(text);
        model.receiveProgressIsDeterminate.set(false);
        model.statusText.set("Receive error: " + ReceiveSentences::continued(text, "raw bytes retained"));
        model.recordDiagnostic("sds.receive.failed", {{"error", text}});
    }));

    receive_.session = std::move(session);
    isReceiving.set(true);
    fileSortDirection.set(std::nullopt);
    statusText.set("Receiving");
}

// Turns a finished SDS transfer into a list item; if conversion throws, the failure is recorded
// and the raw messages are not claimed.
void AppModel::handleReceiveCompletion(const SDSReceiveCompletion& completion) {
    TransferItem item;
    try {
        item = makeReceivedItem(completion);
    } catch (const std::exception& error) {
        const std::string sentence = std::string("Could not convert received SDS: ") + error.what();
        receive_.failures.push_back(sentence);
        statusText.set(ReceiveSentences::continued(sentence, "raw bytes retained"));
        return;
    }
    // Claims the completion's raw messages only once the item exists, so a failed conversion
    // leaves them unclaimed.
    claimReceiveMessages(completion.rawMessages);
    receive_.createdItemIDs.push_back(item.id);
    // The name is copied before the item is moved into the list, where it can no longer be read.
    const std::string name = item.displayName;
    items.modify([&](std::vector<TransferItem>& list) { list.push_back(std::move(item)); });
    overallProgress.set(1.0);
    receiveProgressIsDeterminate.set(false);
    statusText.set("Received " + name);
}

// The order of checks is the priority: a running send, then turbo negotiation, then the receive or
// the repair each get a message only if nothing earlier took it.
void AppModel::handleIncoming(const Bytes& message) {
    if (routeToActiveSender(message)) {
        return;
    }
    if (handleTurboFrame(message)) {
        return;
    }
    if (!receive_.backupRepair) {
        if (isReceiving()) {
            handleReceived(message);
        } else {
            recordDiagnostic("midi.message.ignoredWhileReceiveStopped",
                             {{"messageByteCount", std::to_string(message.size())}});
        }
        return;
    }
    // A repair response counts its own bytes; anything else arriving during a repair is counted
    // and kept here instead.
    if (handleBackupRepairResponse(message)) {
        return;
    }
    // During a repair the receive is already stopping: a message the capture
    // has no room for is counted among the bytes not kept.
    receivedByteCount.set(receivedByteCount() + static_cast<std::int64_t>(message.size()));
    receive_.keep(message);
}

// The isReceiving and session guards make a message routed here after the receive ended, or before
// its session exists, a no-op.
void AppModel::handleReceived(const Bytes& message) {
    if (!isReceiving() || !receive_.session) {
        return;
    }
    // Every message received is counted, also once the capture is full.
    receivedByteCount.set(receivedByteCount() + static_cast<std::int64_t>(message.size()));
    // Once the limit is reached nothing more enters the capture, but the dropped size is added to
    // bytesNotKept so the totals still agree.
    if (receive_.captureLimitReached) {
        receive_.bytesNotKept += static_cast<std::int64_t>(message.size());
        return;
    }
    // isFinishingReceive is cleared when the drain result is handled, so this branch covers
    // messages that arrive after the drain but before finalisation, and it bypasses both the
    // session and the assembler.
    if (receive_.stopPending && !isFinishingReceive()) {
        // The input has been drained and the assembler flushed; a message
        // still queued behind the drain's result goes to the capture as it
        // is, where the finalisation can still rejoin a cut waveform.
        receive_.keep(message);
        return;
    }
    // The sample session takes each message as it arrives, also one the
    // DigiPRO assembler holds for a while, so that a handshake or a sample's
    // name never waits for a cut waveform.
    receive_.session->receive(message);
    DigiPROFramedFragmentAssembler::Output output = receive_.digiPROAssembler.consume(message);
    recordDigiPROFramedFragmentTransition(output.transition);
    // A rejoined waveform, the last message passed on, stands for the pieces that were received.
    const bool joined = output.transition.kind == DigiPROFramedFragmentAssembler::Transition::Kind::joined;
    // Each released message is kept with the byte count it accounts for: its own size normally, or
    // the fragments' raw total for a joined waveform.
    for (Bytes& passed : output.messages) {
        // The address comparison singles out the vector's last element, the only one a join can
        // stand for.
        const bool isJoinedMessage = joined && &passed == &output.messages.back();
        const std::int64_t received =
            isJoinedMessage ? output.transition.rawByteCount : static_cast<std::int64_t>(passed.size());
        receive_.keep(std::move(passed), received);
    }
    // Hitting the limit stops the receive once; later messages return early at the limit check
    // above, and appendReceiveFailure would ignore the same sentence anyway.
    if (receive_.captureLimitReached) {
        appendReceiveFailure("The receive stopped because it reached the limit of 64 MiB or 100,000 SysEx "
                             "messages; everything received before the limit was kept.");
        stopReceiving();
    }
}

// Shared fields describe every transition; each kind adds its own field and event name, and
// Kind::none records nothing.
void AppModel::recordDigiPROFramedFragmentTransition(const DigiPROFramedFragmentAssembler::Transition& transition) {
    using Kind = DigiPROFramedFragmentAssembler::Transition::Kind;
    std::map<std::string, std::string> fields{{"position", positionText(transition.position)},
                                              {"fragmentCount", std::to_string(transition.fragmentCount)},
                                              {"rawByteCount", std::to_string(transition.rawByteCount)}};
    switch (transition.kind) {
    case Kind::buffered:
        fields["assembledByteCount"] = std::to_string(transition.assembledByteCount);
        recordDiagnostic("digipro.receive.fragmentBuffered", fields);
        break;
    case Kind::joined:
        fields["messageByteCount"] = "7027";
        recordDiagnostic("digipro.receive.fragmentsJoined", fields);
        break;
    case Kind::rejected:
        fields["reason"] = transition.reason;
        recordDiagnostic("digipro.receive.fragmentJoinRejected", fields);
        break;
    case Kind::flushed:
        fields["reason"] = "receive finalized before the fixed-size frame completed";
        recordDiagnostic("digipro.receive.fragmentJoinFlushed", fields);
        break;
    case Kind::none: break;
    }
}

// An issue during any active transfer, repair or turbo exchange is surfaced as an alert; when idle
// it is only logged.
void AppModel::handleTransportIssue(const MIDITransportIssue& issue) {
    const bool busy = isReceiving() || isSending() || receive_.backupRepair || isTurboDetecting_ ||
                      turboState_.isWaiting();
    if (!busy) {
        recordDiagnostic("midi.receiveIssue.ignoredWhileReceiveStopped", {{"description", issue.description()}});
        return;
    }
    statusText.set("Incomplete MIDI message discarded");
    raiseAlert(issue.description());
}

// Adds a failure sentence only if the identical sentence is not already listed, so repeated causes
// show once.
void AppModel::appendReceiveFailure(const std::string& sentence) {
    if (std::find(receive_.failures.begin(), receive_.failures.end(), sentence) == receive_.failures.end()) {
        receive_.failures.push_back(sentence);
    }
}

// A second stop while the drain or a repair is pending does not restart the drain; it only cancels
// a running repair.
void AppModel::stopReceiving() {
    if (!isReceiving()) {
        return;
    }
    if (receive_.stopPending) {
        if (receive_.backupRepair) {
            cancelBackupRepair("operator cancelled repair");
        }
        return;
    }
    // stopPending and isFinishingReceive are both set before the drain starts, so messages
    // arriving during the drain still reach the session and the assembler.
    receive_.stopPending = true;
    isFinishingReceive.set(true);
    statusText.set("Finishing receive\u2026");
    receiveProgressIsDeterminate.set(false);
    const std::uint64_t generation = receiveGeneration_;
    recordDiagnostic("receive.drain.started", {{"generation", std::to_string(generation)},
                                               {"quietIntervalSeconds", "0.5"},
                                               {"timeoutSeconds", "3.0"}});
    // The drain callback may run off the main queue, so it hops to the main queue and holds the
    // model only weakly.
    transport_->drainPendingReceives(
        drainQuietSeconds, drainTimeoutSeconds,
        [weak = weak_from_this(), main = environment_.mainQueue, generation](const MIDIReceiveDrainResult& result) {
            main->async([weak, result, generation] {
                if (const auto model = weak.lock()) {
                    model->finishReceivingAfterDrain(result, generation);
                }
            });
        });
}

// Callers include drain results from an earlier stop or generation; the guard compares against the
// current generation and state.
void AppModel::finishReceivingAfterDrain(const MIDIReceiveDrainResult& result, std::uint64_t generation) {
    // Once handled, the drain's result is not handled again.
    if (generation != receiveGeneration_ || !receive_.stopPending || !isReceiving() || !isFinishingReceive()) {
        return;
    }
    // Clearing the flag first makes a repeated result fail the guard, and it sends later incoming
    // messages straight to the capture.
    isFinishingReceive.set(false);
    if (!result.didReachQuiescence) {
        appendReceiveFailure("MIDI input did not become quiet before the receive-finalization timeout; complete "
                             "messages were retained, but the final message may be incomplete.");
    }
    if (const std::int64_t cut = result.incompleteMessageByteCount; cut > 0) {
        appendReceiveFailure("The final SysEx message stopped after " + byteCountText(cut) +
                             " without an F7 terminator and was discarded. Re-receive the final item.");
    }
    // Flushing releases pieces of a waveform that never completed; they go to the capture only,
    // because the session already saw each one.
    DigiPROFramedFragmentAssembler::Output flushed = receive_.digiPROAssembler.flush();
    recordDigiPROFramedFragmentTransition(flushed.transition);
    for (Bytes& released : flushed.messages) {
        receive_.keep(std::move(released)); // the session had each as it arrived
    }
    // Runs after the flush and before the session is cancelled, while the released messages are
    // already in the capture.
    validatePendingDigiPROMessagesBeforeCancellation();
    recordDiagnostic("receive.drain.completed",
                     {{"generation", std::to_string(generation)},
                      {"didReachQuiescence", result.didReachQuiescence ? "true" : "false"},
                      {"incompleteMessageByteCount", std::to_string(result.incompleteMessageByteCount)}});
    // Input is cancelled before the session so no new packet can reach a session that is being
    // cancelled.
    transport_->cancelPendingReceives();
    // Only a session still in the Receiving state is cancelled; its local-cancel failure is then
    // ignored by the failure handler because stopPending is set.
    if (receive_.session &&
        std::holds_alternative<SDSReceiverStatus::Receiving>(receive_.session->receiverStatus().value)) {
        receive_.session->cancel();
    }
    // A sample that the session still held for a trailing end-of-file was
    // handed to the main queue by the status query above: the repair or the
    // finalisation waits behind it, so that the sample becomes its item first.
    environment_.mainQueue->async([weak = weak_from_this(), generation] {
        const auto model = weak.lock();
        if (model && !model->beginBackupRepairIfNeeded(generation)) {
            model->finalizeReceiving(generation);
        }
    });
}

} // namespace q7
