/*
 * Runs the receive side of SDS transfers: each incoming SysEx message is hopped onto a serial
 * state queue, fed to an SDSReceiverStateMachine, and the actions the machine returns are carried
 * out in order by perform (send a reply, arm or cancel a timer, record a header, packet or name,
 * finish or fail a dump). A finished dump is first held as pendingCompletion_ so that a trailing
 * end-of-file or SPS-1UW name can still join it, then finalised into metadata and an onCompleted
 * report. Timer firings and grace-period expiries come back through the scheduler and are
 * re-posted to the state queue, where stale ones are dropped by arming number or completion ID.
 * Owner reports are posted to the callback queue from handler copies taken under callbackLock_;
 * diagnostics are called synchronously.
 */
#include "midi/sds/SDSReceiveSession.hpp"

#include "core/sds/SDSControlMessage.hpp"
#include "core/sds/SDSError.hpp"
#include "core/base/Stamp.hpp"
#include "core/base/TextualForm.hpp"
#include "platform/ApplicationIdentifier.hpp"
#include "platform/dispatch/SerialQueue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <utility>

namespace q7 {
namespace {

constexpr std::uint8_t sysExStart = 0xF0;
constexpr std::uint8_t universalNonRealTime = 0x7E;
constexpr std::uint8_t dataPacketCommand = 0x02;
constexpr std::uint16_t firstUnnameableSampleNumber = 256; // SPS-1UW names carry 8-bit sample numbers

// A random (version 4) UUID in its upper-case text form.
std::string newUUID() {
    // Each call yields one 32-bit word spread over four bytes, lowest byte first, so four calls
    // fill all 16 bytes.
    std::random_device source;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t word = source();
        for (std::size_t k = 0; k < 4; ++k) {
            bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
        }
    }
    // Forces the version nibble to 4 and the top two variant bits to binary 10, leaving the other
    // bits random.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10, giving the 8-4-4-4-12 grouping of 32 hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += fmt::format("{:02X}", bytes[i]);
    }
    return text;
}

// Not finite gives 60 s; otherwise clamped to 0.001 through 3,600 s, so 0 becomes 0.001 and 7,200
// becomes 3,600.
double boundedMaximumTimeout(double seconds) {
    if (!std::isfinite(seconds)) {
        return 60.0;
    }
    return std::max(std::min(seconds, 3'600.0), 0.001);
}

// Not finite gives 0.05 s; otherwise clamped to 0 through 1 s, so -1 becomes 0 and 2 becomes 1. A
// result of 0 makes complete deliver at once.
double boundedGracePeriod(double seconds) {
    if (!std::isfinite(seconds)) {
        return 0.05;
    }
    return std::max(std::min(seconds, 1.0), 0.0);
}

// Joins the messages in order; an empty list gives empty bytes.
Bytes concatenated(const std::vector<Bytes>& messages) {
    Bytes data;
    for (const Bytes& message : messages) {
        data.insert(data.end(), message.begin(), message.end());
    }
    return data;
}

SDSDiagnosticFields inputFields(const Bytes& message, const SDSReceiverStatus& status) {
    SDSDiagnosticFields fields{
        {"byteCount", std::to_string(message.size())},
        {"statusBefore", status.textualForm()},
    };
    // Five bytes are needed before reading the device byte at index 2, the command at 3 and the
    // packet byte at 4.
    if (message.size() >= 5) {
        const std::uint8_t command = message[3];
        fields["actualDeviceID"] = std::to_string(message[2]);
        fields["command"] = hexByte(command);
        // The packet number is recorded only for data packets and command bytes that
        // SDSControlKinds recognises, since other commands give byte 4 no such meaning.
        if (command == dataPacketCommand || SDSControlKinds::fromRawValue(command)) {
            fields["actualPacketNumber"] = std::to_string(message[4]);
        }
    }
    return fields;
}

// Any Error from decoding means the message is treated as not a name and goes on to the machine.
std::optional<SPS1UWFileNameMessage> decodedSPS1UWName(const Bytes& message) {
    try {
        return SPS1UWFileNameMessage::decode(message);
    } catch (const Error&) {
        return std::nullopt; // not an SPS-1UW name
    }
}

} // namespace

std::shared_ptr<SDSReceiveSession> SDSReceiveSession::create(
    std::shared_ptr<MIDITransporting> transport, SDSReceiverConfiguration configuration, SDSReceiveFormat receiveFormat,
    std::shared_ptr<DispatchQueue> callbackQueue, std::shared_ptr<SDSReceiveSessionScheduling> scheduler,
    Seconds maximumScheduledTimeout, Seconds trailingEndOfFileGracePeriod, std::shared_ptr<DispatchQueue> stateQueue) {
    // Each defaulted session gets its own scheduler and its own uniquely labelled serial queue, so
    // two sessions never share state-queue ordering.
    if (!scheduler) {
        scheduler = std::make_shared<DispatchSDSReceiveSessionScheduler>();
    }
    if (!stateQueue) {
        stateQueue = std::make_shared<SerialQueue>(applicationScoped(".sds.receive-session." + newUUID()));
    }
    return std::make_shared<SDSReceiveSession>(Passkey{}, std::move(transport), configuration, receiveFormat,
                                               std::move(callbackQueue), std::move(scheduler), maximumScheduledTimeout,
                                               trailingEndOfFileGracePeriod, std::move(stateQueue));
}

SDSReceiveSession::SDSReceiveSession(Passkey, std::shared_ptr<MIDITransporting> transport,
                                     SDSReceiverConfiguration configuration, SDSReceiveFormat receiveFormat,
                                     std::shared_ptr<DispatchQueue> callbackQueue,
                                     std::shared_ptr<SDSReceiveSessionScheduling> scheduler,
                                     Seconds maximumScheduledTimeout, Seconds trailingEndOfFileGracePeriod,
                                     std::shared_ptr<DispatchQueue> stateQueue)
    : receiveFormat_(receiveFormat), transport_(std::move(transport)), callbackQueue_(std::move(callbackQueue)),
      scheduler_(std::move(scheduler)), stateQueue_(std::move(stateQueue)),
      maximumScheduledTimeout_(boundedMaximumTimeout(maximumScheduledTimeout.count())),
      trailingEndOfFileGracePeriod_(boundedGracePeriod(trailingEndOfFileGracePeriod.count())),
      receiver_(configuration) {}

// Finalises before cancelling timers so that a dump still in its grace period is delivered rather
// than dropped with its timer.
SDSReceiveSession::~SDSReceiveSession() {
    // Queued work holds the session weakly and does nothing any more; this
    // runs inline when the last reference went away on the state queue.
    stateQueue_->sync([this] {
        finalizePendingCompletion();
        cancelAllTimers();
    });
}

template <typename Handler>
Handler SDSReceiveSession::read(const Handler& slot) const {
    const std::lock_guard lock(callbackLock_);
    return slot;
}

template <typename Handler>
void SDSReceiveSession::replace(Handler& slot, Handler handler) {
    const std::lock_guard lock(callbackLock_);
    std::swap(slot, handler); // the old handler is destroyed after the lock is released
}

auto SDSReceiveSession::onHeader() const -> HeaderHandler { return read(headerHandler_); }
void SDSReceiveSession::setOnHeader(HeaderHandler handler) { replace(headerHandler_, std::move(handler)); }
auto SDSReceiveSession::onSampleName() const -> SampleNameHandler { return read(sampleNameHandler_); }
void SDSReceiveSession::setOnSampleName(SampleNameHandler handler) { replace(sampleNameHandler_, std::move(handler)); }
auto SDSReceiveSession::onSPS1UWName() const -> SPS1UWNameHandler { return read(sps1UWNameHandler_); }
void SDSReceiveSession::setOnSPS1UWName(SPS1UWNameHandler handler) { replace(sps1UWNameHandler_, std::move(handler)); }
auto SDSReceiveSession::onProgress() const -> ProgressHandler { return read(progressHandler_); }
void SDSReceiveSession::setOnProgress(ProgressHandler handler) { replace(progressHandler_, std::move(handler)); }
auto SDSReceiveSession::onCompleted() const -> CompletedHandler { return read(completionHandler_); }
void SDSReceiveSession::setOnCompleted(CompletedHandler handler) { replace(completionHandler_, std::move(handler)); }
auto SDSReceiveSession::onFailure() const -> FailureHandler { return read(failureHandler_); }
void SDSReceiveSession::setOnFailure(FailureHandler handler) { replace(failureHandler_, std::move(handler)); }
auto SDSReceiveSession::onIgnoredMessage() const -> IgnoredMessageHandler { return read(ignoredMessageHandler_); }
void SDSReceiveSession::setOnIgnoredMessage(IgnoredMessageHandler handler) {
    replace(ignoredMessageHandler_, std::move(handler));
}
auto SDSReceiveSession::onIgnoredTimeout() const -> IgnoredTimeoutHandler { return read(ignoredTimeoutHandler_); }
void SDSReceiveSession::setOnIgnoredTimeout(IgnoredTimeoutHandler handler) {
    replace(ignoredTimeoutHandler_, std::move(handler));
}
SDSDiagnosticHandler SDSReceiveSession::onDiagnosticEvent() const { return read(diagnosticHandler_); }
void SDSReceiveSession::setOnDiagnosticEvent(SDSDiagnosticHandler handler) {
    replace(diagnosticHandler_, std::move(handler));
}

void SDSReceiveSession::receive(const Bytes& sysEx) {
    // Copies the bytes into the closure; if the session is gone when the work runs, the message is
    // dropped.
    stateQueue_->async(weakly(shared_from_this(), [sysEx](SDSReceiveSession& session) { session.process(sysEx); }));
}

void SDSReceiveSession::cancel() {
    // Held strongly: a sender in closed loop waits for our CANCEL, and an
    // owner that cancels and then lets go must not lose it.
    stateQueue_->async([session = shared_from_this()] { session->cancelTransfer(); });
}

void SDSReceiveSession::reset() {
    // Held weakly, so a reset queued behind the session's last reference does nothing.
    stateQueue_->async(weakly(shared_from_this(), [](SDSReceiveSession& session) { session.resetSession(); }));
}

template <typename Work>
auto SDSReceiveSession::onStateQueue(Work work) {
    std::optional<decltype(work())> result;
    stateQueue_->sync([&] { result.emplace(work()); }); // inline when already on the state queue
    return std::move(result).value_or(decltype(work()){});
}

SDSReceiverStatus SDSReceiveSession::receiverStatus() {
    std::optional<SDSReceiverStatus> status;
    stateQueue_->sync([&] {
        // Finalising first makes the status reflect the machine after any held dump has been
        // handed over.
        finalizePendingCompletion();
        status = receiver_.status();
    });
    return status.value_or(SDSReceiverStatus::idle()); // idle only when the queue had stopped
}

std::vector<SDSReceivedSampleMetadata> SDSReceiveSession::receivedSampleMetadata() {
    return onStateQueue([this] {
        finalizePendingCompletion();
        return completedSampleMetadata_;
    });
}

std::vector<Bytes> SDSReceiveSession::passthroughMessages() {
    return onStateQueue([this] { return nonePassthroughMessages_; });
}

Bytes SDSReceiveSession::passthroughData() {
    // Concatenates a snapshot taken on the state queue; the join itself runs on the caller's
    // thread.
    return concatenated(passthroughMessages());
}

std::vector<Bytes> SDSReceiveSession::genericMessages() {
    return onStateQueue([this] { return genericPassthroughMessages_; });
}

Bytes SDSReceiveSession::genericData() {
    return concatenated(genericMessages());
}

void SDSReceiveSession::process(const Bytes& message) {
    // Reported before any handling, with the status as it was when the message arrived.
    report("sds.receiver.input", inputFields(message, receiver_.status()));
    // In format none the message is recorded and reported but not returned from, so the machine
    // still sees it below.
    if (receiveFormat_ == SDSReceiveFormat::none) {
        // The machine still answers the sender below; only finished samples are not delivered.
        nonePassthroughMessages_.push_back(message);
        post(ignoredMessageHandler_, SDSReceiveIgnoredMessage{message, SDSReceiveIgnoredReason::receiveFormatNone});
    }
    // Decoded before the pending check because joinsPendingCompletion needs it to attach a
    // trailing name.
    const std::optional<SPS1UWFileNameMessage> name = decodedSPS1UWName(message);
    // A held dump is either joined by this message or delivered now, before the message can change
    // transfer state such as the current header.
    if (pendingCompletion_) {
        if (joinsPendingCompletion(message, name)) {
            return;
        }
        finalizePendingCompletion();
    }
    // After a failed send the session stays inert until resetSession; the held dump has still been
    // delivered above.
    if (transportFailed_) {
        post(ignoredMessageHandler_, SDSReceiveIgnoredMessage{message, SDSReceiveIgnoredReason::rejectedSDS});
        return;
    }
    if (name) {
        handleSPS1UWName(*name, message); // the machine never sees SPS-1UW names
        return;
    }
    // The message's address lets perform keep it among the dump's raw messages; timer and cancel
    // events pass null instead.
    perform(receiver_.handle(SDSReceiverEvent::message(message)), &message);
}

// A trailing end-of-file finalises the held dump at once; a trailing SPS-1UW
// name is attached and the dump stays held.
bool SDSReceiveSession::joinsPendingCompletion(const Bytes& message,
                                               const std::optional<SPS1UWFileNameMessage>& name) {
    PendingSDSReceiveCompletion& pending = *pendingCompletion_;
    // An end-of-file is checked first; it closes the hold at once, whereas a name leaves the dump
    // held until the grace timer or another message.
    if (isTrailingEndOfFile(message)) {
        pending.rawMessages.push_back(message);
        finalizePendingCompletion();
        return true;
    }
    // The name must match the held header's device ID and sample number exactly; a non-matching
    // name returns false and is handled as new input.
    if (name && name->deviceID() == pending.header.deviceID() &&
        name->sampleNumber() == pending.header.sampleNumber()) {
        pending.rawMessages.push_back(message);
        pending.sps1UWName = *name;
        post(sps1UWNameHandler_, *name);
        return true;
    }
    return false;
}

bool SDSReceiveSession::isTrailingEndOfFile(const Bytes& message) const {
    const PendingSDSReceiveCompletion& pending = *pendingCompletion_;
    try {
        // Non-control messages throw SDSError and count as not trailing. The end-of-file must
        // repeat the last accepted packet's number, and its device is matched through the
        // configured policy rather than exactly.
        const SDSControlMessage control = SDSControlMessage::decode(message);
        return control.kind() == SDSControlKind::endOfFile &&
               control.packetNumber() == pending.endOfFilePacketNumber &&
               matches(receiver_.configuration().deviceMatchPolicy(), pending.header.deviceID(), control.deviceID());
    } catch (const SDSError&) {
        return false;
    }
}

void SDSReceiveSession::handleSPS1UWName(const SPS1UWFileNameMessage& name, const Bytes& message) {
    report("sds.receiver.sps1UWNameReceived",
           {{"deviceID", std::to_string(name.deviceID())}, {"sampleNumber", std::to_string(name.sampleNumber())}});
    // Device IDs of names are compared exactly.
    if (currentHeader_ && currentHeader_->deviceID() == name.deviceID() &&
        currentHeader_->sampleNumber() == name.sampleNumber()) {
        currentSPS1UWName_ = name;
        currentRawMessages_.push_back(message);
    } else {
        const SPS1UWNameKey key{name.deviceID(), name.sampleNumber()};
        // A second name for a parked key replaces the message but keeps appending raw messages, so
        // none of them is lost from the later dump.
        if (const auto parked = pendingSPS1UWNames_.find(key); parked != pendingSPS1UWNames_.end()) {
            parked->second.message = name;
            parked->second.rawMessages.push_back(message);
        } else {
            pendingSPS1UWNames_.emplace(key, PendingSPS1UWName{name, {message}});
        }
    }
    // Reported whether attached or parked.
    post(sps1UWNameHandler_, name);
}

void SDSReceiveSession::perform(std::vector<SDSReceiverAction> actions, const Bytes* sourceMessage) {
    using Action = SDSReceiverAction;
    // Actions run in the machine's order; sends and completions can stop the list part way.
    for (Action& action : actions) {
        if (const auto* send = action.as<Action::Send>()) {
            // A failed send has reset the transfer and machine, so later actions of this list must
            // not run against the fresh state.
            if (!sendReply(send->bytes)) {
                return;
            }
        } else if (const auto* schedule = action.as<Action::ScheduleTimeout>()) {
            report("sds.receiver.timerArmRequested", {{"timerID", std::to_string(schedule->id)},
                                                      {"delay", SDSDiagnostics::secondsText(schedule->delay)}});
            // Arming an ID that is already armed replaces its timer.
            armTimer(schedule->id, schedule->delay);
        } else if (const auto* cancelTimeout = action.as<Action::CancelTimeout>()) {
            report("sds.receiver.timerCancelled", {{"timerID", std::to_string(cancelTimeout->id)}});
            disarmTimer(cancelTimeout->id);
        } else if (const auto* header = action.as<Action::AcceptedHeader>()) {
            acceptHeader(header->header, sourceMessage);
        } else if (const auto* discarded = action.as<Action::DiscardedIncompleteTransfer>()) {
            report("sds.receiver.incompleteTransferDiscarded",
                   {{"receivedSampleWords", std::to_string(discarded->receivedSampleWords)},
                    {"totalSampleWords", std::to_string(discarded->totalSampleWords)}});
            // Reported as a transfer failure with the word counts of the discarded dump.
            post(failureHandler_, SDSReceiveSessionFailure::transfer(SDSTransferFailure::interruptedByNewHeader(
                                      discarded->receivedSampleWords, discarded->totalSampleWords)));
        } else if (const auto* packet = action.as<Action::AcceptedPacket>()) {
            // Null for timer and cancel events, which have no message to keep.
            if (sourceMessage) {
                currentRawMessages_.push_back(*sourceMessage);
            }
            // Remembered so that isTrailingEndOfFile can accept only an end-of-file that repeats
            // this packet number.
            currentLastPacketNumber_ = packet->packetNumber;
            post(progressHandler_,
                 SDSReceiveProgress{packet->packetNumber, packet->receivedSampleWords, packet->totalSampleWords});
        } else if (const auto* sampleName = action.as<Action::ReceivedSampleName>()) {
            // Kept regardless of match, so a name sent before its header can still be attached
            // when acceptHeader runs.
            pendingName_ = sampleName->name;
            if (currentHeader_ && currentHeader_->deviceID() == sampleName->name.deviceID() &&
                currentHeader_->sampleNumber() == sampleName->name.sampleNumber()) {
                currentName_ = sampleName->name;
                if (sourceMessage) {
                    currentRawMessages_.push_back(*sourceMessage);
                }
            }
            post(sampleNameHandler_, sampleName->name);
        } else if (const auto* waiting = action.as<Action::Waiting>()) {
            report("sds.receiver.waiting", {{"packetNumber", std::to_string(waiting->packetNumber)}});
        } else if (auto* completed = std::get_if<Action::Completed>(&action.value)) {
            if (!complete(*completed)) {
                return;
            }
        } else if (const auto* failed = action.as<Action::Failed>()) {
            report("sds.receiver.failed", {{"failure", failed->failure.textualForm()}});
            // resetTransferState below also resets the machine and clears the current dump, so the
            // next header starts afresh.
            cancelAllTimers();
            post(failureHandler_, SDSReceiveSessionFailure::transfer(failed->failure));
            resetTransferState();
        } else if (const auto* ignored = action.as<Action::IgnoredMessage>()) {
            report("sds.receiver.messageIgnored", {{"byteCount", std::to_string(ignored->bytes.size())}});
            // The source message is preferred when there is one, so the owner sees exactly what
            // arrived.
            reportIgnored(sourceMessage ? *sourceMessage : ignored->bytes);
        } else if (const auto* ignoredTimeout = action.as<Action::IgnoredTimeout>()) {
            report("sds.receiver.timerIgnored", {{"timerID", std::to_string(ignoredTimeout->id)}});
            post(ignoredTimeoutHandler_, ignoredTimeout->id);
        }
    }
}

// False when the send failed: the session is inert and the action list stops.
bool SDSReceiveSession::sendReply(const Bytes& bytes) {
    report("sds.receiver.sendControl", {{"byteCount", std::to_string(bytes.size())}});
    try {
        // Any std::exception from the transport counts as failure; the flag then makes process,
        // timerFired and cancelTransfer do nothing until resetSession.
        transport_->send(bytes);
        return true;
    } catch (const std::exception& error) {
        transportFailed_ = true;
        cancelAllTimers();
        post(failureHandler_, SDSReceiveSessionFailure::transport(error.what()));
        resetTransferState();
        return false;
    }
}

void SDSReceiveSession::acceptHeader(const SDSDumpHeaderMessage& header, const Bytes* sourceMessage) {
    // Every per-dump field is replaced here, so nothing from an earlier header carries over except
    // a matching pendingName_ or a parked SPS-1UW name.
    currentHeader_ = header;
    currentName_.reset();
    if (pendingName_ && pendingName_->deviceID() == header.deviceID() &&
        pendingName_->sampleNumber() == header.sampleNumber()) {
        currentName_ = pendingName_; // pendingName_ itself stays
    }
    currentSPS1UWName_.reset();
    currentRawMessages_.clear();
    // Only sample numbers 0 to 255 can have a parked SPS-1UW name, which also keeps the 8-bit cast
    // lossless; for example sample 300 skips the lookup.
    if (header.sampleNumber() < firstUnnameableSampleNumber) {
        const SPS1UWNameKey key{header.deviceID(), static_cast<std::uint8_t>(header.sampleNumber())};
        // Extract removes the entry, so a parked name joins only the first matching header; its
        // raw messages go before the header's own, preserving arrival order.
        if (auto parked = pendingSPS1UWNames_.extract(key)) {
            currentSPS1UWName_ = parked.mapped().message;
            for (Bytes& raw : parked.mapped().rawMessages) {
                currentRawMessages_.push_back(std::move(raw));
            }
        }
    }
    if (sourceMessage) {
        currentRawMessages_.push_back(*sourceMessage);
    }
    // Reset so that an end-of-file of an empty dump must carry packet number 0 to be trailing.
    currentLastPacketNumber_ = 0;
    post(headerHandler_, header);
}

// False when the receiver completed without a current header: the action list stops.
bool SDSReceiveSession::complete(SDSReceiverAction::Completed& completed) {
    // Without a header there is no dump to describe; the failure is reported and the rest of the
    // action list is skipped.
    if (!currentHeader_) {
        post(failureHandler_, SDSReceiveSessionFailure::invalidCompletion());
        return false;
    }
    // The ID lets a late grace-timer firing recognise whether the held dump is still the one it
    // was armed for.
    const std::uint64_t id = nextPendingCompletionID_;
    nextPendingCompletionID_ = nextStamp(nextPendingCompletionID_);
    PendingSDSReceiveCompletion pending{
        .id = id,
        .format = receiveFormat_,
        .header = *currentHeader_,
        .sampleName = currentName_,
        .sps1UWName = currentSPS1UWName_,
        .samples = std::move(completed.samples),
        .nextSamplePosition = completed.nextSamplePosition,
        .endOfFilePacketNumber = currentLastPacketNumber_,
        .rawMessages = std::move(currentRawMessages_),
    };
    // Run after the pending record has taken the current fields, because this clears them and
    // resets the machine.
    resetTransferState();
    // A grace timer of an earlier hold is cancelled so it cannot fire against this one.
    if (pendingCompletionTimer_) {
        pendingCompletionTimer_->cancel();
        pendingCompletionTimer_.reset();
    }
    // Nothing else is held here: every message that reaches the machine
    // first finalises a held dump, and the machine completes only on a message.
    pendingCompletion_ = std::move(pending);
    // With the default 0.05 s the dump waits up to 50 ms for a trailing message; with 0 it is
    // delivered immediately.
    if (trailingEndOfFileGracePeriod_ > 0) {
        deferCompletion();
    } else {
        finalizePendingCompletion();
    }
    return true;
}

void SDSReceiveSession::reportIgnored(const Bytes& message) {
    if (receiveFormat_ == SDSReceiveFormat::none) {
        return; // reported as receiveFormatNone already
    }
    // A universal non-real-time message of four or more bytes is SDS-shaped and reported as
    // rejected; anything else is kept as generic SysEx for the owner.
    if (message.size() >= 4 && message[0] == sysExStart && message[1] == universalNonRealTime) {
        post(ignoredMessageHandler_, SDSReceiveIgnoredMessage{message, SDSReceiveIgnoredReason::rejectedSDS});
        return;
    }
    genericPassthroughMessages_.push_back(message);
    post(ignoredMessageHandler_, SDSReceiveIgnoredMessage{message, SDSReceiveIgnoredReason::genericSysEx});
}

void SDSReceiveSession::armTimer(std::uint64_t id, std::chrono::nanoseconds delay) {
    // Cancels any earlier timer with this ID first, so each ID has at most one live timer.
    disarmTimer(id);
    // Splits into whole seconds and remaining nanoseconds: 1,500,000,000 ns gives 1 + 0.5 = 1.5 s,
    // then clamped to 0 through maximumScheduledTimeout_, so with the default 5 s a 10 s delay
    // becomes 5 s.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(delay);
    const double seconds =
        static_cast<double>(whole.count()) + static_cast<double>((delay - whole).count()) / 1e9;
    const double bounded = std::isfinite(seconds) ? std::clamp(seconds, 0.0, maximumScheduledTimeout_)
                                                  : maximumScheduledTimeout_;
    report("sds.receiver.timerArmed",
           {{"timerID", std::to_string(id)}, {"boundedSeconds", SDSDiagnostics::decimalText(bounded)}});
    // The timer's action runs on the scheduler's queue and only hands the
    // firing over to the state queue.
    const std::uint64_t arming = ++timerArmings_;
    // The closures hold the session weakly, so a pending timer does not keep it alive.
    auto token = scheduler_->schedule(bounded, [queue = stateQueue_, weak = weak_from_this(), id, arming] {
        queue->async([weak, id, arming] {
            if (const auto session = weak.lock()) {
                session->timerFired(id, arming);
            }
        });
    });
    scheduledTimers_[id] = ScheduledTimer{std::move(token), arming};
}

void SDSReceiveSession::disarmTimer(std::uint64_t id) {
    if (const auto timer = scheduledTimers_.find(id); timer != scheduledTimers_.end()) {
        // The token is moved out and its entry erased before it is cancelled.
        const auto token = std::move(timer->second.token);
        scheduledTimers_.erase(timer);
        token->cancel();
    }
}

void SDSReceiveSession::timerFired(std::uint64_t id, std::uint64_t arming) {
    const auto timer = scheduledTimers_.find(id);
    if (timer == scheduledTimers_.end() || timer->second.arming != arming) {
        return; // cancelled or replaced after its firing was handed over
    }
    // Erased before the machine runs, so the machine may arm the same ID again from this timeout.
    scheduledTimers_.erase(timer);
    if (transportFailed_) {
        return;
    }
    report("sds.receiver.timerFired", {{"timerID", std::to_string(id)}});
    perform(receiver_.handle(SDSReceiverEvent::timeout(id)), nullptr);
}

void SDSReceiveSession::deferCompletion() {
    // Captured by value so a firing after this hold has been finalised, or replaced by a newer
    // one, does nothing.
    const std::uint64_t id = pendingCompletion_->id;
    pendingCompletionTimer_ =
        scheduler_->schedule(trailingEndOfFileGracePeriod_, [queue = stateQueue_, weak = weak_from_this(), id] {
            queue->async([weak, id] {
                const auto session = weak.lock();
                if (session && session->pendingCompletion_ && session->pendingCompletion_->id == id) {
                    session->finalizePendingCompletion();
                }
            });
        });
}

void SDSReceiveSession::finalizePendingCompletion() {
    // Always cancels the grace timer, even with nothing held, so calling this more than once is
    // harmless.
    if (pendingCompletionTimer_) {
        pendingCompletionTimer_->cancel();
        pendingCompletionTimer_.reset();
    }
    if (!pendingCompletion_) {
        return;
    }
    PendingSDSReceiveCompletion pending = std::move(*pendingCompletion_);
    pendingCompletion_.reset();
    // Metadata is kept for every dump, including format none, whose samples are not delivered.
    completedSampleMetadata_.push_back({pending.header, pending.sampleName, pending.sps1UWName});
    if (pending.format == SDSReceiveFormat::none) {
        return;
    }
    // The completion is built from the moved-out record, so the handler owns its samples.
    post(completionHandler_, std::move(pending).materialize());
}

// Clears only the current transfer; parked SPS-1UW names, completed metadata, kept messages and
// the transport-failure flag survive until resetSession.
void SDSReceiveSession::resetTransferState() {
    cancelAllTimers();
    receiver_.reset();
    currentHeader_.reset();
    currentName_.reset();
    pendingName_.reset();
    currentSPS1UWName_.reset();
    currentRawMessages_.clear();
    currentLastPacketNumber_ = 0;
}

void SDSReceiveSession::cancelAllTimers() {
    for (const auto& [id, timer] : scheduledTimers_) {
        timer.token->cancel();
    }
    scheduledTimers_.clear();
}

// An inert session sends nothing, so a cancel after a failed send is dropped.
void SDSReceiveSession::cancelTransfer() {
    if (transportFailed_) {
        return;
    }
    report("sds.receiver.cancelRequested", {{"status", receiver_.status().textualForm()}});
    // A held dump is delivered before the cancel so it is not lost when the machine's reaction
    // resets transfer state.
    finalizePendingCompletion();
    perform(receiver_.handle(SDSReceiverEvent::cancel()), nullptr);
}

void SDSReceiveSession::resetSession() {
    finalizePendingCompletion();
    resetTransferState();
    // A new machine: the old one may remember an acknowledgement whose send
    // failed, and would answer the sender's repeat of that header or packet
    // without taking it.
    receiver_ = SDSReceiverStateMachine(receiver_.configuration());
    // Unlike resetTransferState, this also drops every parked name, all history and the inert
    // flag.
    pendingSPS1UWNames_.clear();
    completedSampleMetadata_.clear();
    nonePassthroughMessages_.clear();
    genericPassthroughMessages_.clear();
    transportFailed_ = false;
}

void SDSReceiveSession::report(const std::string& name, const SDSDiagnosticFields& fields) const {
    // Calls a copy taken under the lock, synchronously on the calling thread, so the lock is not
    // held during the call.
    if (const SDSDiagnosticHandler handler = onDiagnosticEvent()) {
        handler(name, fields);
    }
}

template <typename Handler, typename... Values>
void SDSReceiveSession::post(const Handler& slot, Values... values) const {
    // With no handler set nothing is queued and the values are dropped.
    if (Handler handler = read(slot)) {
        // Each value is handed on, not copied: the closure runs once.
        callbackQueue_->async(
            [handler = std::move(handler), ... values = std::move(values)]() mutable { handler(std::move(values)...); });
    }
}

} // namespace q7
