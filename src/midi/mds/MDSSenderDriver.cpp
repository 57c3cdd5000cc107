/*
 * Drives one MDS machine transfer at a time: it sends the transfer's frames in order over the
 * transport, waits for the Machinedrum's reply to each, and reports progress and a final
 * MDSInstallationResult on the callback queue. All transfer state is touched only on the worker
 * queue: start runs load there synchronously, receive copies incoming bytes and parses them there,
 * and deadline timers and cancel completion are dispatched there too. callbackLock_ guards only
 * the handlers and the sessionActive_ and cancelRequested_ flags, which cancel reads from the
 * caller's thread. A frame is resent on each expired deadline up to maximumTimeoutResends times, a
 * wait reply restarts the deadline up to maximumWaits times, and a repair request resends a named
 * frame once per transfer. finish clears transfer_, so any reply, timer or cancel task that
 * arrives later finds no transfer and returns.
 */
#include "midi/mds/MDSSenderDriver.hpp"

#include "core/mds/MDSFrame.hpp"
#include "core/base/Stamp.hpp"
#include "midi/mds/MDSInstallationError.hpp"
#include "midi/mds/MDSTransactionIDs.hpp"
#include "platform/ApplicationIdentifier.hpp"
#include "platform/dispatch/SerialQueue.hpp"

#include <algorithm>
#include <exception>

namespace q7 {
namespace {

// Offsets in the body of a reply.
constexpr std::size_t acknowledgementBodyBytes = 14;
constexpr std::size_t shortReplyBodyBytes = 2; // wait and cancel
constexpr std::size_t rejectBodyBytes = 4;     // reject and repair request
// A reply body starts with the command byte of the frame it answers, then the status at 1, a
// four-byte big-endian generation at 2 to 5 and the first eight content-ID bytes at 6 to 13, which
// is why an acknowledgement body is 14 bytes.
constexpr std::size_t statusOffset = 1;
constexpr std::size_t generationOffset = 2;
constexpr std::size_t contentIDPrefixOffset = 6;
constexpr std::size_t contentIDPrefixBytes = 8;

// Acknowledgement status values; corruptData is the reject reason that, together with a frame
// named in the last two body bytes, turns a reject into a repair request.
constexpr std::uint8_t uncommitted = 0;
constexpr std::uint8_t committed = 1;
constexpr std::uint8_t corruptData = 6;

// A corrupt-data reject whose last two bytes name a frame (command, sequence) other than 0, 0 asks
// for a resend instead of ending the transfer.
bool isRepairRequest(const MDSFrame& reply) {
    const Bytes& body = reply.body();
    return reply.command() == MDSCommand::reject && body.size() == rejectBodyBytes && body[1] == corruptData &&
           (body[2] != 0 || body[3] != 0);
}

// Tells the Machinedrum that the transfer of frame's machine ends here.
MDSFrame cancelFrameFor(const MDSFrame& frame) {
    // The body names the command of the frame in flight, and the cancel frame reuses that frame's
    // transaction, slot, sequence and device so it addresses the same transfer.
    const std::uint8_t body[] = {frame.command(), 0x00};
    return MDSFrame::encode(MDSCommand::cancel, frame.transaction(), frame.slot(), frame.sequence(), body,
                            frame.device());
}

// Reads four bytes from offset as a big-endian value, so 00 00 01 02 gives 258; the caller makes
// sure offset plus 4 stays within bytes, here 2 plus 4 within the 14-byte acknowledgement.
std::uint32_t bigEndian32(const Bytes& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | bytes[offset + i];
    }
    return value;
}

// Progress counts the full encoded size of each frame.
std::int64_t byteCount(const MDSFrame& frame) { return static_cast<std::int64_t>(frame.bytes().size()); }

} // namespace

std::shared_ptr<MDSSenderDriver> MDSSenderDriver::create(std::shared_ptr<MIDITransporting> transport,
                                                         std::shared_ptr<DispatchQueue> callbackQueue) {
    // Uses the dispatch-based scheduler and defaultTimeout as the reply deadline for every frame.
    return create(std::move(transport), std::move(callbackQueue), std::make_shared<DispatchMonotonicScheduler>(),
                  defaultTimeout);
}

std::shared_ptr<MDSSenderDriver> MDSSenderDriver::create(std::shared_ptr<MIDITransporting> transport,
                                                         std::shared_ptr<DispatchQueue> callbackQueue,
                                                         std::shared_ptr<SDSMonotonicScheduling> scheduler,
                                                         std::chrono::nanoseconds timeout,
                                                         std::shared_ptr<DispatchQueue> worker) {
    // Without a given worker each driver gets its own serial queue, which is what keeps the
    // transfer state on one thread at a time.
    if (!worker) {
        worker = std::make_shared<SerialQueue>(applicationScoped(".mds.sender"));
    }
    return std::make_shared<MDSSenderDriver>(Private{}, std::move(transport), std::move(callbackQueue),
                                             std::move(scheduler), timeout, std::move(worker));
}

MDSSenderDriver::MDSSenderDriver(Private, std::shared_ptr<MIDITransporting> transport,
                                 std::shared_ptr<DispatchQueue> callbackQueue,
                                 std::shared_ptr<SDSMonotonicScheduling> scheduler, std::chrono::nanoseconds timeout,
                                 std::shared_ptr<DispatchQueue> worker)
    : transport_(std::move(transport)), callbackQueue_(std::move(callbackQueue)), worker_(std::move(worker)),
      scheduler_(std::move(scheduler)), timeout_(timeout) {}

MDSSenderDriver::~MDSSenderDriver() {
    // Work of the driver runs only while it holds the driver, so nothing else
    // touches the worker's state now.
    if (timer_) {
        timer_->cancel();
    }
    // A cancel frame is sent only while a transfer is open and at least one of its frames has gone
    // out; before that the Machinedrum knows of no transfer.
    if (!transfer_ || !hasSentFrame_) {
        return;
    }
    try {
        // The task captures the transport and the already encoded cancel frame rather than the
        // driver, since the driver is being destroyed; the send itself runs later on the worker.
        worker_->async([transport = transport_, frame = cancelFrameFor(currentFrame()).bytes()] {
            try {
                transport->send(frame);
            } catch (const std::exception&) {
                // Nobody is left to tell; the Machinedrum's own time-out ends the transfer.
            }
        });
    } catch (const std::exception&) {
        // The cancel frame could not be built; a destructor must not throw.
    }
}

MDSSenderDriver::ProgressHandler MDSSenderDriver::onProgress() const {
    const std::lock_guard lock(callbackLock_);
    return progressHandler_;
}

void MDSSenderDriver::setOnProgress(ProgressHandler handler) {
    const std::lock_guard lock(callbackLock_);
    // After the swap the old handler sits in the parameter, so it is destroyed only once the lock
    // has been released.
    std::swap(progressHandler_, handler);
}

MDSSenderDriver::CompletionHandler MDSSenderDriver::onCompletion() const {
    const std::lock_guard lock(callbackLock_);
    return completionHandler_;
}

void MDSSenderDriver::setOnCompletion(CompletionHandler handler) {
    const std::lock_guard lock(callbackLock_);
    std::swap(completionHandler_, handler);
}

void MDSSenderDriver::start(const MDSTransfer& transfer, std::optional<std::uint16_t> transaction) {
    // Runs load on the worker and waits for it, so transfer state is touched only there; the first
    // frame goes out from a separate task that load queues.
    worker_->sync([&] { load(transfer, transaction); });
}

void MDSSenderDriver::receive(ByteSpan bytes) {
    // The bytes are copied because the span need not outlive this call; the task runs with the
    // driver only while the driver still exists.
    worker_->async(weakly(shared_from_this(), [bytes = Bytes(bytes.begin(), bytes.end())](MDSSenderDriver& driver) {
        driver.handleIncoming(bytes);
    }));
}

void MDSSenderDriver::cancel(bool notifyReceiver) {
    {
        const std::lock_guard lock(callbackLock_);
        // Only the first cancel of an active session takes effect; a cancel with no session, or a
        // repeated one, returns at once.
        if (!sessionActive_ || cancelRequested_) {
            return;
        }
        cancelRequested_ = true;
    }
    // On the caller's thread, so that it can interrupt a send that blocks the worker.
    std::optional<MDSError> failure;
    try {
        transport_->cancelPendingSends();
    } catch (const std::exception& error) {
        // A failure to cancel pending sends is carried to the worker and becomes the transfer's
        // result instead of cancelled.
        failure = MDSError::transport(error.what());
    }
    // Holds the driver strongly: an owner that lets go of the driver right
    // after cancelling must not keep the cancel frame from the Machinedrum.
    worker_->async([driver = shared_from_this(), notifyReceiver, failure = std::move(failure)] {
        driver->finishCancel(notifyReceiver, failure);
    });
}

// Valid only while a transfer is loaded; callers test transfer_ before reaching here.
const MDSFrame& MDSSenderDriver::currentFrame() const { return transfer_->frames()[index_]; }

bool MDSSenderDriver::isCancelRequested() const {
    const std::lock_guard lock(callbackLock_);
    return cancelRequested_;
}

void MDSSenderDriver::load(const MDSTransfer& transfer, std::optional<std::uint16_t> transaction) {
    if (transfer_) {
        throw MDSInstallationError::anotherTransferActive();
    }
    // An explicit transaction number is applied as given; otherwise the shared MDSTransactionIDs
    // allocator picks one.
    MDSTransfer assigned =
        transaction ? transfer.withTransaction(*transaction) : MDSTransactionIDs::shared().assign(transfer);
    transfer_ = std::move(assigned);
    // A new generation makes every deadline task from an earlier transfer stale, since
    // deadlineExpired compares it.
    generation_ = nextStamp(generation_);
    index_ = 0;
    acknowledgedBytes_ = 0;
    timeoutRetries_ = 0;
    waitCount_ = 0;
    repairedFrames_.clear();
    hasSentFrame_ = false;
    {
        const std::lock_guard lock(callbackLock_);
        // Reset under the callback lock because cancel reads these flags from other threads.
        cancelRequested_ = false;
        sessionActive_ = true;
    }
    // A fresh parser drops any partial reply left over from a previous transfer.
    parser_ = SysExStreamParser(maximumReplyBytes);
    // Queued rather than called directly, so start returns before the first send, which can block
    // the worker.
    worker_->async(weakly(shared_from_this(), [](MDSSenderDriver& driver) { driver.sendCurrentFrame(); }));
}

void MDSSenderDriver::sendCurrentFrame() {
    if (!transfer_ || isCancelRequested()) {
        return;
    }
    dropDeadline();
    // Progress is reported before every send, resends included; at the End of Dump it also says
    // the driver now waits for the commit.
    reportProgress(currentFrame().command() == MDSCommand::endOfDump);
    // Set before the send, so a cancel that interrupts this very send still sends the cancel frame
    // in finishCancel.
    hasSentFrame_ = true;
    try {
        transport_->send(currentFrame().bytes());
    } catch (const std::exception& error) {
        // A send that failed because a cancel interrupted it is left to finishCancel, which cancel
        // queued behind this running task.
        if (!isCancelRequested()) {
            finish(MDSError::transport(error.what()));
        }
        return; // a cancel finishes the transfer itself
    }
    // The deadline starts only after the send returns, so a slow send does not eat into the reply
    // timeout.
    armDeadline();
}

void MDSSenderDriver::armDeadline() {
    dropDeadline();
    // Each arming gets a new number, so a timer that fired just before it was cancelled is
    // recognised as stale.
    ++deadlineGeneration_;
    const MDSFrame& frame = currentFrame();
    // The task carries the transfer generation, frame index and arming number, which must all
    // still match, plus the command and sequence for the timeout error.
    timer_ = scheduler_->schedule(
        timeout_, worker_,
        weakly(shared_from_this(), [generation = generation_, index = index_, deadline = deadlineGeneration_,
                                    command = frame.command(), sequence = frame.sequence()](MDSSenderDriver& driver) {
            driver.deadlineExpired(generation, index, deadline, command, sequence);
        }));
}

void MDSSenderDriver::dropDeadline() {
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
}

void MDSSenderDriver::deadlineExpired(std::uint64_t generation, std::size_t index, std::uint64_t deadlineGeneration,
                                      std::uint8_t command, std::uint8_t sequence) {
    if (!transfer_ || generation != generation_ || index != index_ || deadlineGeneration != deadlineGeneration_ ||
        isCancelRequested()) {
        return;
    }
    // With a limit of N the frame goes out N plus 1 times in all; timeoutRetries_ resets only when
    // a frame is acknowledged or a transfer is loaded.
    if (timeoutRetries_ >= maximumTimeoutResends) {
        finish(MDSError::timeout(command, sequence));
        return;
    }
    ++timeoutRetries_;
    sendCurrentFrame();
}

void MDSSenderDriver::handleIncoming(const Bytes& bytes) {
    if (!transfer_) {
        return;
    }
    // The parser is kept across calls, so a reply split over several receive batches is still seen
    // as one message.
    for (SysExParseEvent& event : parser_.consume(bytes)) {
        // Parse events other than complete messages are skipped.
        const auto* message = std::get_if<SysExParseEvent::Message>(&event.value);
        if (message == nullptr) {
            continue;
        }
        std::optional<MDSFrame> reply;
        try {
            reply.emplace(message->bytes);
        } catch (const MDSError&) {
            continue; // not an MDS frame, or a damaged one: the deadline decides
        }
        handleReply(*reply);
    }
}

void MDSSenderDriver::handleReply(const MDSFrame& reply) {
    if (!transfer_) {
        return;
    }
    const MDSFrame& frame = currentFrame();
    // Replies for another device, transaction or slot belong to a different exchange and are
    // ignored.
    if (reply.device() != frame.device() || reply.transaction() != frame.transaction() ||
        reply.slot() != frame.slot()) {
        return;
    }
    const bool cancelling = isCancelRequested();
    // Repair requests are tested before the sequence check because one may carry the sequence of
    // the frame it names rather than that of the current frame.
    if (!cancelling && isRepairRequest(reply)) {
        handleRepairRequest(reply);
        return;
    }
    const Bytes& body = reply.body();
    // Every other reply must answer the current frame: same sequence, and a body starting with its
    // command.
    if (reply.sequence() != frame.sequence() || body.empty() || body[0] != frame.command()) {
        return;
    }
    if (cancelling) {
        // Only the news that the machine is stored still counts.
        if (reply.command() == MDSCommand::acknowledgement && body.size() == acknowledgementBodyBytes &&
            body[statusOffset] == committed) {
            handleAcknowledgement(body);
        }
        return;
    }
    switch (reply.command()) {
    case MDSCommand::cancel:
        if (body.size() == shortReplyBodyBytes) {
            finish(MDSError::cancelled());
        }
        break;
    case MDSCommand::wait:
        if (body.size() == shortReplyBodyBytes) {
            handleWait();
        }
        break;
    case MDSCommand::reject:
        // The reject reason is body[1] and its 16-bit detail is body[2] and body[3], so bytes 01
        // 02 give 258.
        if (body.size() == rejectBodyBytes) {
            finish(MDSError::rejected(body[1], static_cast<std::uint16_t>(body[2] * 256 + body[3])));
        }
        break;
    case MDSCommand::acknowledgement:
        if (body.size() == acknowledgementBodyBytes) {
            handleAcknowledgement(body);
        }
        break;
    // Unknown commands and replies of the wrong length are ignored, leaving the deadline to
    // resend.
    default:
        break;
    }
}

void MDSSenderDriver::handleWait() {
    const MDSFrame& frame = currentFrame();
    // Waits are counted per frame; one past maximumWaits ends the transfer as a timeout of the
    // current frame.
    if (++waitCount_ > maximumWaits) {
        finish(MDSError::timeout(frame.command(), frame.sequence()));
        return;
    }
    // Each wait restarts the full timeout without counting as a timeout resend.
    armDeadline();
    reportProgress(frame.command() == MDSCommand::endOfDump);
}

void MDSSenderDriver::handleAcknowledgement(const Bytes& body) {
    const MDSFrame& frame = currentFrame();
    const bool isEndOfDump = frame.command() == MDSCommand::endOfDump;
    switch (body[statusOffset]) {
    case uncommitted:
        // An uncommitted acknowledgement must have zeros in all its generation and content-ID
        // bytes.
        if (std::any_of(body.begin() + generationOffset, body.end(), [](std::uint8_t b) { return b != 0; })) {
            finish(MDSInstallationError::uncommittedAcknowledgementWithIdentity());
        } else if (!isEndOfDump) { // at the End of Dump only the committed acknowledgement counts
            // Moves to the next frame and sends it at once, with fresh retry and wait counts.
            acknowledgeCurrentFrame();
            sendCurrentFrame();
        }
        return;
    case committed: {
        if (!isEndOfDump) {
            // A commit is accepted only as the answer to the End of Dump frame.
            finish(MDSInstallationError::committedBeforeEndOfDump());
            return;
        }
        const Bytes& contentID = transfer_->contentID();
        const auto prefix = body.begin() + contentIDPrefixOffset;
        // Only the first eight bytes of the content identifier come back in the acknowledgement,
        // so only they are compared.
        if (contentID.size() < contentIDPrefixBytes ||
            !std::equal(prefix, prefix + contentIDPrefixBytes, contentID.begin())) {
            finish(MDSInstallationError::committedWithDifferentContentID());
            return;
        }
        // The End of Dump frame's bytes are counted only here, on commit, since its uncommitted
        // acknowledgement is ignored.
        acknowledgedBytes_ += byteCount(frame);
        reportProgress(false);
        // The reported generation is the big-endian value in body bytes 2 to 5.
        finish(MDSInstallation{frame.slot(), contentID, bigEndian32(body, generationOffset)});
        return;
    }
    // Any status other than uncommitted or committed ends the transfer.
    default:
        finish(MDSInstallationError::unknownAcknowledgementStatus());
        return;
    }
}

void MDSSenderDriver::acknowledgeCurrentFrame() {
    dropDeadline();
    acknowledgedBytes_ += byteCount(currentFrame());
    ++index_;
    timeoutRetries_ = 0;
    waitCount_ = 0;
}

void MDSSenderDriver::handleRepairRequest(const MDSFrame& reply) {
    const Bytes& body = reply.body();
    // body[2] and body[3] name the command and sequence of the frame to resend; the first frame of
    // the transfer with that pair is taken.
    const std::uint8_t command = body[2];
    const std::uint8_t sequence = body[3];
    const std::vector<MDSFrame>& frames = transfer_->frames();
    const auto named = std::find_if(frames.begin(), frames.end(), [&](const MDSFrame& candidate) {
        return candidate.command() == command && candidate.sequence() == sequence;
    });
    if (named == frames.end()) {
        return;
    }
    const auto repaired = static_cast<std::size_t>(named - frames.begin());
    const MDSFrame& frame = currentFrame();
    // A request may name the frame after a data frame: the Machinedrum took
    // the current one and wants the next one resent.
    const bool isNext = repaired != index_;
    // With the current frame at index 4 being a data packet, a request naming frame 5 is accepted,
    // while one naming frame 3, or naming 5 when frame 4 is not a data packet, is ignored.
    if (isNext && (frame.command() != MDSCommand::dataPacket || repaired != index_ + 1)) {
        return;
    }
    // The reply must be addressed to the current or the named frame, both in its sequence and in
    // its first body byte.
    if ((reply.sequence() != frame.sequence() && reply.sequence() != sequence) ||
        (body[0] != frame.command() && body[0] != command)) {
        return;
    }
    // Each frame may be repaired once per transfer; a second request for it ends the transfer as a
    // corrupt-data rejection naming that frame.
    if (repairedFrames_.contains(repaired)) {
        finish(MDSError::rejected(corruptData, static_cast<std::uint16_t>(command * 256 + sequence)));
        return;
    }
    repairedFrames_.insert(repaired);
    if (isNext) {
        // Jumping to the next frame counts the current one as acknowledged and resets its retry
        // and wait counts.
        acknowledgeCurrentFrame();
    }
    // A repair resend leaves timeoutRetries_ unchanged, so it does not use up a timeout resend.
    sendCurrentFrame();
}

void MDSSenderDriver::finishCancel(bool notifyReceiver, const std::optional<MDSError>& failure) {
    if (!transfer_) {
        return; // it ended before the cancel came through
    }
    // A failure from cancelPendingSends becomes the result, and no cancel frame is sent.
    if (failure) {
        finish(*failure);
        return;
    }
    // The cancel frame goes out only when asked for and only if the Machinedrum has seen a frame
    // of this transfer.
    if (notifyReceiver && hasSentFrame_) {
        try {
            transport_->send(cancelFrameFor(currentFrame()).bytes());
        } catch (const std::exception& error) {
            finish(MDSError::transport(error.what()));
            return;
        }
    }
    finish(MDSError::cancelled());
}

void MDSSenderDriver::reportProgress(bool waitingForCommit) {
    const MDSSenderProgress progress{acknowledgedBytes_, transfer_->wireByteCount(), waitingForCommit};
    // The handler is copied under the lock and then run on the callback queue, never on the
    // worker.
    ProgressHandler handler = onProgress();
    if (handler) {
        callbackQueue_->async([handler = std::move(handler), progress] { handler(progress); });
    }
}

void MDSSenderDriver::finish(MDSInstallationResult result) {
    // Only the first result of a transfer is delivered; later calls find transfer_ already
    // cleared.
    if (!transfer_) {
        return;
    }
    dropDeadline();
    // Clearing transfer_ ends the transfer for every pending timer, reply and cancel task, since
    // each tests it first.
    transfer_.reset();
    CompletionHandler handler;
    {
        const std::lock_guard lock(callbackLock_);
        // With the session inactive, a later cancel has no effect until load starts another
        // transfer.
        sessionActive_ = false;
        handler = completionHandler_;
    }
    if (handler) {
        // The result is moved into the task and handed to the completion handler on the callback
        // queue.
        callbackQueue_->async([handler = std::move(handler), result = std::move(result)] { handler(result); });
    }
}

} // namespace q7
