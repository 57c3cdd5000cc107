/*
 * Drives one SDS send at a time. start loads a sender state machine on the serial worker queue and
 * queues its start event. Received bytes, timer expiries and cancel become events that process
 * hands to the machine. perform then carries out the returned actions: it passes messages to the
 * transport, arms and cancels timers, and posts progress. On completion or failure it calls
 * finish, which clears timers and the machine and posts exactly one result to the callback queue.
 * All queued work carries the generation stamped by start, so isCurrent drops anything from an
 * earlier or ended transfer.
 */
#include "midi/sds/SDSSenderDriver.hpp"

#include "core/sds/SDSControlMessage.hpp"
#include "core/sds/SDSError.hpp"
#include "core/base/Stamp.hpp"
#include "core/sysex/SysExFileCodec.hpp"
#include "platform/ApplicationIdentifier.hpp"
#include "platform/dispatch/SerialQueue.hpp"

#include <string>
#include <utility>

namespace q7 {
namespace {

// The limits of splitting one send action into messages.
constexpr std::int64_t maximumActionMessageBytes = 16'777'216;
constexpr std::int64_t maximumActionMessages = 100'000;

// Shared by the input report and the ignored-control report, so both describe a control message
// the same way.
SDSDiagnosticFields controlFields(const SDSControlMessage& message) {
    return {
        {"control", textualForm(message.kind())},
        {"actualDeviceID", std::to_string(message.deviceID())},
        {"actualPacketNumber", std::to_string(message.packetNumber())},
    };
}

} // namespace

std::shared_ptr<SDSSenderDriver> SDSSenderDriver::create(std::shared_ptr<MIDITransporting> transport,
                                                         std::shared_ptr<DispatchQueue> callbackQueue,
                                                         bool automaticallyRouteIncomingControls,
                                                         std::shared_ptr<SDSMonotonicScheduling> scheduler,
                                                         std::shared_ptr<DispatchQueue> workerQueue) {
    // Defaults are filled here rather than in the constructor, so the constructor always receives
    // non-null collaborators.
    if (!scheduler) {
        scheduler = std::make_shared<DispatchMonotonicScheduler>();
    }
    if (!workerQueue) {
        workerQueue = std::make_shared<SerialQueue>(applicationScoped(".sds.sender"));
    }
    // Passkey is private, so only create can construct a driver even though make_shared needs a
    // public constructor.
    auto driver = std::make_shared<SDSSenderDriver>(Passkey{}, std::move(transport), std::move(callbackQueue),
                                                    std::move(scheduler), std::move(workerQueue));
    // Routing is installed only after the shared_ptr exists, because weak_from_this is empty
    // during construction.
    if (automaticallyRouteIncomingControls) {
        driver->installAutomaticRouting();
    }
    return driver;
}

SDSSenderDriver::SDSSenderDriver(Passkey, std::shared_ptr<MIDITransporting> transport,
                                 std::shared_ptr<DispatchQueue> callbackQueue,
                                 std::shared_ptr<SDSMonotonicScheduling> scheduler,
                                 std::shared_ptr<DispatchQueue> workerQueue)
    : transport_(std::move(transport)), callbackQueue_(std::move(callbackQueue)), workerQueue_(std::move(workerQueue)),
      scheduler_(std::move(scheduler)) {}

SDSSenderDriver::~SDSSenderDriver() {
    // Queued work holds the driver weakly, so nothing else touches the timers now.
    for (const auto& [id, timer] : timers_) {
        timer->cancel();
    }
}

void SDSSenderDriver::installAutomaticRouting() {
    // Chains onto whatever receive handler the transport already had. The driver is captured
    // weakly, so routing never keeps it alive. The earlier handler runs on a dedicated serial
    // queue, so it cannot delay the driver and still sees the bytes in arrival order.
    auto previous = transport_->onReceiveBytes();
    auto forwarding = std::make_shared<SerialQueue>(applicationScoped(".sds.sender.receive-forwarding"));
    transport_->setOnReceiveBytes([weak = weak_from_this(), previous = std::move(previous),
                                   forwarding = std::move(forwarding)](const Bytes& bytes) {
        if (const auto driver = weak.lock()) {
            driver->receive(bytes);
        }
        if (previous) {
            forwarding->async([previous, bytes] { previous(bytes); });
        }
    });
}

SDSSenderDriver::ProgressHandler SDSSenderDriver::onProgress() const {
    const std::lock_guard lock(callbackLock_);
    return progressHandler_;
}

void SDSSenderDriver::setOnProgress(ProgressHandler handler) {
    const std::lock_guard lock(callbackLock_);
    std::swap(progressHandler_, handler); // the old handler is destroyed after the lock is released
}

SDSSenderDriver::CompletionHandler SDSSenderDriver::onCompletion() const {
    const std::lock_guard lock(callbackLock_);
    return completionHandler_;
}

void SDSSenderDriver::setOnCompletion(CompletionHandler handler) {
    const std::lock_guard lock(callbackLock_);
    std::swap(completionHandler_, handler);
}

SDSDiagnosticHandler SDSSenderDriver::onDiagnosticEvent() const {
    const std::lock_guard lock(callbackLock_);
    return diagnosticHandler_;
}

void SDSSenderDriver::setOnDiagnosticEvent(SDSDiagnosticHandler handler) {
    const std::lock_guard lock(callbackLock_);
    std::swap(diagnosticHandler_, handler);
}

void SDSSenderDriver::start(SDSSenderStateMachine sender) {
    bool alreadyActive = false;
    // The check and the loading run on the worker queue, so they cannot race a finish that is
    // resetting sender_.
    workerQueue_->sync([&] {
        if (sender_) {
            alreadyActive = true;
            return;
        }
        // A fresh stamp, derived from the previous one, makes every timer and event queued under
        // an older stamp fail isCurrent.
        generation_ = nextStamp(generation_);
        transferMode_ = sender.configuration().mode();
        sender_.emplace(std::move(sender));
        // The retry count is per transfer; finish leaves it alone, and it restarts here.
        retryEventCount_ = 0;
        // receiveParser_ keeps whatever partial input it holds.
        workerQueue_->async(weakly(shared_from_this(), [generation = generation_](SDSSenderDriver& driver) {
            driver.process(SDSSenderEvent::start(), generation);
        }));
    });
    // Thrown only after sync has returned, so the exception never has to cross the queue call.
    if (alreadyActive) {
        throw SDSSenderDriverError::alreadyActive();
    }
}

void SDSSenderDriver::receive(const Bytes& bytes) {
    // The bytes are copied into the queued work; parsing and decoding happen later on the worker
    // queue.
    workerQueue_->async(weakly(shared_from_this(), [bytes](SDSSenderDriver& driver) { driver.consume(bytes); }));
}

// The generation is read when the queued work runs. A cancel issued while idle therefore reaches
// process with no machine loaded and is dropped.
void SDSSenderDriver::cancel() {
    // Held strongly: a receiver in closed loop waits for our CANCEL, and an
    // owner that cancels and then lets go must not lose it.
    workerQueue_->async([driver = shared_from_this()] { driver->process(SDSSenderEvent::cancel(), driver->generation_); });
}

bool SDSSenderDriver::isActive() {
    bool active = false;
    workerQueue_->sync([&] { active = sender_.has_value(); });
    return active;
}

std::optional<SDSSenderStatus> SDSSenderDriver::status() {
    std::optional<SDSSenderStatus> status;
    workerQueue_->sync([&] {
        if (sender_) {
            status = sender_->status();
        }
    });
    return status;
}

// Drops the event when it belongs to an older transfer or no machine is loaded. Otherwise it
// reports the input before handing the machine's actions to perform.
void SDSSenderDriver::process(const SDSSenderEvent& event, std::uint64_t generation) {
    if (!isCurrent(generation)) {
        return;
    }
    report("sds.sender.input", inputFields(event));
    perform(sender_->handle(event), generation);
}

// Builds the diagnostic fields and, as a side effect, bumps retryEventCount_. For example, a
// negative acknowledgement, then another, then a timeout report retryCount 1, 2 and 3. Callers
// reach it only through process after isCurrent, so sender_ is loaded.
SDSDiagnosticFields SDSSenderDriver::inputFields(const SDSSenderEvent& event) {
    SDSDiagnosticFields fields{
        {"generation", std::to_string(generation_)},
        {"statusBefore", sender_->status().textualForm()},
    };
    const auto countRetry = [&](const char* cause) {
        ++retryEventCount_;
        fields["retryCause"] = cause;
        fields["retryCount"] = std::to_string(retryEventCount_);
    };
    if (const auto* timeout = std::get_if<SDSSenderEvent::Timeout>(&event.value)) {
        fields["input"] = "timeout";
        fields["timerID"] = std::to_string(timeout->id);
        countRetry("timeout"); // every timeout counts, open-loop pacing included
    } else if (const auto* control = std::get_if<SDSSenderEvent::Control>(&event.value)) {
        fields["input"] = "control";
        fields.merge(controlFields(control->message));
        // Only negative acknowledgements count as retries; other control kinds are reported
        // without counting.
        if (control->message.kind() == SDSControlKind::negativeAcknowledgement) {
            countRetry("negativeAcknowledgement");
        }
    } else if (std::holds_alternative<SDSSenderEvent::Start>(event.value)) {
        fields["input"] = "start";
    } else {
        fields["input"] = "cancel";
    }
    return fields;
}

// isCurrent is checked before each action because an earlier one can end the transfer: a failed
// send calls finish and clears sender_, and the rest of the list is then dropped.
void SDSSenderDriver::perform(std::vector<SDSSenderAction> actions, std::uint64_t generation) {
    for (SDSSenderAction& action : actions) {
        if (!isCurrent(generation)) {
            return;
        }
        if (const auto* sendAction = action.as<SDSSenderAction::Send>()) {
            // False means send already called finish, so no later action may run.
            if (!send(sendAction->bytes, generation)) {
                return;
            }
        } else if (const auto* schedule = action.as<SDSSenderAction::ScheduleTimeout>()) {
            // Arming reuses the machine's timer id, so an already armed timer with that id is
            // replaced.
            armTimer(schedule->id, schedule->delay, generation);
        } else if (const auto* cancelAction = action.as<SDSSenderAction::CancelTimeout>()) {
            report("sds.sender.timerCancelled", {{"timerID", std::to_string(cancelAction->id)}});
            // An id with no armed timer is ignored.
            cancelTimer(cancelAction->id);
        } else if (const auto* progress = action.as<SDSSenderAction::Progress>()) {
            // Progress is posted in action order to the serial callback handling.
            post(progressHandler_, SDSSenderDriverProgress{progress->sentSampleWords, progress->totalSampleWords,
                                                           progress->completedWireBytes, progress->totalWireBytes});
        } else if (const auto* completed = action.as<SDSSenderAction::Completed>()) {
            report("sds.sender.completed", {{"nextSamplePosition", std::to_string(completed->nextSamplePosition)}});
            // The mode stored at start chooses the completion kind. Handshake mode yields
            // handshakeAcknowledged, and any other mode yields openLoopTransportSubmitted.
            finish(generation, *transferMode_ == SDSTransferMode::handshake
                                   ? SDSSenderDriverCompletion::handshakeAcknowledged(completed->nextSamplePosition)
                                   : SDSSenderDriverCompletion::openLoopTransportSubmitted(completed->nextSamplePosition));
            return;
        } else if (auto* failed = std::get_if<SDSSenderAction::Failed>(&action.value)) {
            report("sds.sender.failed", {{"failure", failed->failure.textualForm()}});
            finish(generation, SDSSenderDriverError::transfer(std::move(failed->failure)));
            return;
        } else if (const auto* ignored = action.as<SDSSenderAction::IgnoredControl>()) {
            report("sds.sender.controlIgnored", controlFields(ignored->message));
        } else if (const auto* ignoredTimeout = action.as<SDSSenderAction::IgnoredTimeout>()) {
            report("sds.sender.timerIgnored", {{"timerID", std::to_string(ignoredTimeout->id)}});
        }
    }
}

// One Send action may hold several SysEx messages. All of them are parsed before the first is
// sent, so a parse error sends nothing.
bool SDSSenderDriver::send(const Bytes& bytes, std::uint64_t generation) {
    report("sds.sender.send", {{"byteCount", std::to_string(bytes.size())}});
    // One transport call per message; the transport blocks until the
    // platform has taken each one. Messages already sent stay sent.
    try {
        for (const Bytes& message :
             SysExFileCodec::parse(bytes, maximumActionMessageBytes, maximumActionMessages).messages) {
            transport_->send(message);
        }
        return true;
    } catch (const SysExParseError& error) {
        finish(generation, SDSSenderDriverError::invalidStateMachineOutput(error));
    } catch (const MIDITransportError& error) {
        finish(generation, SDSSenderDriverError::transport(error));
    } catch (const std::exception& error) {
        finish(generation, SDSSenderDriverError::transport(std::string(error.what())));
    }
    return false;
}

// Any earlier timer under the same id is cancelled first, so at most one timer per id can fire.
// The callback holds the driver weakly and carries the generation, so a timer outliving its
// transfer is dropped in timeoutFired.
void SDSSenderDriver::armTimer(std::uint64_t id, std::chrono::nanoseconds delay, std::uint64_t generation) {
    report("sds.sender.timerArmed", {{"timerID", std::to_string(id)}, {"delay", SDSDiagnostics::secondsText(delay)}});
    cancelTimer(id);
    timers_[id] = scheduler_->schedule(delay, workerQueue_, [weak = weak_from_this(), id, generation] {
        if (const auto driver = weak.lock()) {
            driver->timeoutFired(id, generation);
        }
    });
}

void SDSSenderDriver::cancelTimer(std::uint64_t id) {
    if (const auto found = timers_.find(id); found != timers_.end()) {
        const auto timer = std::move(found->second);
        timers_.erase(found);
        timer->cancel();
    }
}

// Runs at most once per transfer. After the first call sender_ is empty, so isCurrent rejects any
// later call with the same generation. Timers are cancelled before the machine is released, and
// the result is posted last.
void SDSSenderDriver::finish(std::uint64_t generation, SDSSenderDriverResult result) {
    if (!isCurrent(generation)) {
        return;
    }
    for (const auto& [id, timer] : timers_) {
        timer->cancel();
    }
    timers_.clear();
    sender_.reset();
    transferMode_.reset();
    post(completionHandler_, std::move(result));
}

// A stale generation means the transfer already finished or was replaced, so the expiry is
// dropped.
void SDSSenderDriver::timeoutFired(std::uint64_t id, std::uint64_t generation) {
    if (!isCurrent(generation)) {
        return;
    }
    report("sds.sender.timerFired", {{"timerID", std::to_string(id)}, {"generation", std::to_string(generation)}});
    timers_.erase(id); // it has fired: nothing to cancel
    process(SDSSenderEvent::timeout(id), generation);
}

// receiveParser_ persists between calls, so a message split across several receive calls is
// reassembled. Anything that does not decode as an SDS control message is skipped.
void SDSSenderDriver::consume(const Bytes& bytes) {
    for (SysExParseEvent& event : receiveParser_.consume(bytes)) {
        const auto* message = std::get_if<SysExParseEvent::Message>(&event.value);
        if (!message) {
            continue; // real-time bytes, broken and oversized messages
        }
        std::optional<SDSControlMessage> control;
        try {
            control = SDSControlMessage::decode(message->bytes);
        } catch (const SDSError&) {
            continue;
        }
        // Messages that arrive while idle are still parsed but then dropped. While loaded,
        // generation_ is always current.
        if (sender_) {
            process(SDSSenderEvent::control(*control), generation_);
        }
    }
}

// The handler is copied out under the lock and called without it. A handler that calls
// setOnDiagnosticEvent therefore does not block on the non-recursive mutex.
void SDSSenderDriver::report(const std::string& name, const SDSDiagnosticFields& fields) const {
    if (const SDSDiagnosticHandler handler = onDiagnosticEvent()) {
        handler(name, fields);
    }
}

// Copies the handler under the lock and queues the call with the value moved in. If no handler is
// set at that moment, the value is discarded; a handler installed later does not receive it.
template <typename Handler, typename Value>
void SDSSenderDriver::post(const Handler& slot, Value value) const {
    Handler handler;
    {
        const std::lock_guard lock(callbackLock_);
        handler = slot;
    }
    if (handler) {
        callbackQueue_->async([handler = std::move(handler), value = std::move(value)] { handler(value); });
    }
}

} // namespace q7
