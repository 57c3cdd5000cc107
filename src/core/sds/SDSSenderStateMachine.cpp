/*
 * Runs one SDS sample dump from the sending side. Either constructor lays out every byte to send
 * as frames. Frame 0 holds the preamble messages and each later frame one data packet, all stored
 * back to back in frameBytes_, with frames_ keeping each frame's end offset, its running
 * sample-word count and the packet number a reply must carry. handle turns one event into the
 * actions the driver must carry out in order, while phase_ records whether the dump is idle,
 * waiting on a reply, pacing frames in open loop, completed or failed. A fired timer only counts
 * when its id matches the one the current phase holds.
 */
#include "core/sds/SDSSenderStateMachine.hpp"

#include "core/sds/SDSCodec.hpp"
#include "core/sds/SDSDataPacket.hpp"
#include "core/sds/SDSError.hpp"
#include "core/sds/SDSSamplePositionCounter.hpp"
#include "core/sds/SDSWire.hpp"
#include "core/base/Stamp.hpp"

#include <algorithm>
#include <limits>

namespace q7 {
namespace {

// Bytes that the sender's own end-of-file control message adds to the wire total.
constexpr std::int64_t endOfFileByteCount = static_cast<std::int64_t>(SDSControlMessage::encodedByteCount);

// The sample number after the dump's: 0 follows 16383.
std::uint16_t nextSamplePosition(const SDSDumpHeaderMessage& header) {
    SDSSamplePositionCounter position(header.sampleNumber());
    position.advance();
    return position.current();
}

// A packet that fails to decode gets acknowledgement number 0 rather than stopping the build.
std::uint8_t packetNumberOf(ByteSpan message) {
    try {
        return SDSDataPacket::decode(message).packetNumber();
    } catch (const SDSError&) {
        return 0;
    }
}

std::int64_t byteCount(const std::vector<Bytes>& messages) {
    std::int64_t total = 0;
    for (const Bytes& message : messages) {
        total += static_cast<std::int64_t>(message.size());
    }
    return total;
}

} // namespace

SDSSenderStateMachine::SDSSenderStateMachine(SDSDumpHeaderMessage header, std::span<const std::int32_t> samples,
                                             std::optional<SDSSampleNameMessage> sampleName,
                                             std::span<const Bytes> supplementalPreambleMessages,
                                             SDSSenderConfiguration configuration)
    : header_(std::move(header)), configuration_(configuration) {
    // The header's count is unsigned 64-bit, but totals and progress are kept as int64, so larger
    // counts are refused first.
    const std::uint64_t expected = header_.expectedSampleWordCount();
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    if (expected > static_cast<std::uint64_t>(largest)) {
        throw SDSError::sampleTooLarge(largest, expected);
    }
    if (samples.size() != expected) {
        throw SDSError::sampleCountMismatch(static_cast<std::int64_t>(expected),
                                            static_cast<std::int64_t>(samples.size()));
    }
    // The name message goes out in the same preamble frame as the header, so it must name the same
    // device and sample.
    if (sampleName && sampleName->deviceID() != header_.deviceID()) {
        throw SDSError::inconsistentDeviceID(header_.deviceID(), sampleName->deviceID());
    }
    if (sampleName && sampleName->sampleNumber() != header_.sampleNumber()) {
        throw SDSError::inconsistentSampleNumber(header_.sampleNumber(), sampleName->sampleNumber());
    }

    Bytes preamble = header_.encode();
    if (sampleName) {
        const Bytes name = sampleName->encode();
        preamble.insert(preamble.end(), name.begin(), name.end());
    }
    // Each extra message is checked for framing, then appended as it stands after the header and
    // name.
    for (const Bytes& message : supplementalPreambleMessages) {
        SDSWire::requireFraming(message);
        preamble.insert(preamble.end(), message.begin(), message.end());
    }

    const std::uint8_t bits = header_.significantBits();
    const std::size_t perPacket = SDSCodec::samplesPerPacket(bits);
    // Packets round up: if samplesPerPacket gave 40, then 100 samples make 2 full packets plus 1
    // for the last 20.
    const std::size_t packets = samples.size() / perPacket + (samples.size() % perPacket != 0 ? 1 : 0);
    frameBytes_.reserve(preamble.size() + packets * SDSDataPacket::encodedByteCount);
    frames_.reserve(packets + 1);
    // Frame 0 is the whole preamble; it carries no sample words and is answered with packet number
    // 0.
    appendFrame(preamble, 0, 0);

    std::uint8_t number = 0;
    // Each frame records the running sample-word count once it is through: for 100 samples at 40
    // per packet, frames 1 to 3 record 40, 80 and 100.
    for (std::size_t start = 0; start < samples.size(); start += perPacket) {
        const auto run = samples.subspan(start, std::min(perPacket, samples.size() - start));
        const Bytes packet = SDSDataPacket::make(header_.deviceID(), number, run, bits).encode();
        appendFrame(packet, static_cast<std::int64_t>(start + run.size()), number);
        number = SDSCodec::nextPacketNumber(number);
    }

    totalSampleWords_ = static_cast<std::int64_t>(expected);
    // The wire total counts every frame, plus an end-of-file message when the configuration sends
    // one. With no samples the only frame is the preamble, whose packet number 0 also becomes the
    // end-of-file's number.
    totalWireBytes_ = static_cast<std::int64_t>(frames_.back().end) +
                      (configuration_.emitEndOfFile() ? endOfFileByteCount : 0);
    endOfFilePacketNumber_ = frames_.back().acknowledgementNumber;
}

SDSSenderStateMachine::SDSSenderStateMachine(const SDSFileTransfer& fileTransfer,
                                             SDSSenderConfiguration configuration)
    : header_(fileTransfer.header), configuration_(configuration),
      completionMessages_(fileTransfer.completionMessages) {
    const std::int64_t completionBytes = byteCount(completionMessages_);
    // Completion messages are sent apart from the frames, so their bytes are left out of the frame
    // buffer's reservation.
    frameBytes_.reserve(static_cast<std::size_t>(fileTransfer.wireByteCount() - completionBytes));
    frames_.reserve(fileTransfer.packetMessages.size() + 1);

    Bytes preamble;
    for (const Bytes& message : fileTransfer.preambleMessages) {
        preamble.insert(preamble.end(), message.begin(), message.end());
    }
    appendFrame(preamble, 0, 0);

    const auto& counts = fileTransfer.packetSampleWordCounts;
    std::int64_t words = 0;
    // The counts are taken as per-packet and summed: 40, 40 and 20 give frames of 40, 80 and 100
    // words.
    for (std::size_t k = 0; k < fileTransfer.packetMessages.size(); ++k) {
        // The record is plain data: tolerate a count list that does not match.
        words += k < counts.size() ? counts[k] : 0;
        const Bytes& packet = fileTransfer.packetMessages[k];
        appendFrame(packet, words, packetNumberOf(packet));
    }

    totalSampleWords_ = fileTransfer.totalSampleWords();
    const auto framesEnd = static_cast<std::int64_t>(frames_.back().end);
    // A record's own completion messages take the place of the generated end-of-file, so their
    // bytes are counted instead.
    if (!completionMessages_.empty()) {
        totalWireBytes_ = framesEnd + completionBytes;
    } else {
        totalWireBytes_ = framesEnd + (configuration_.emitEndOfFile() ? endOfFileByteCount : 0);
    }
    endOfFilePacketNumber_ = frames_.back().acknowledgementNumber;
}

void SDSSenderStateMachine::appendFrame(ByteSpan bytes, std::int64_t sampleWords, std::uint8_t acknowledgementNumber) {
    // Each frame's end is the buffer size after its bytes go in, so frame k spans from frame k-1's
    // end up to its own.
    frameBytes_.insert(frameBytes_.end(), bytes.begin(), bytes.end());
    frames_.push_back({frameBytes_.size(), sampleWords, acknowledgementNumber});
}

Bytes SDSSenderStateMachine::frameBytes(std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : frames_[index - 1].end;
    const auto first = frameBytes_.begin() + static_cast<std::ptrdiff_t>(begin);
    return Bytes(first, frameBytes_.begin() + static_cast<std::ptrdiff_t>(frames_[index].end));
}

std::uint64_t SDSSenderStateMachine::takeTimerID() noexcept {
    const std::uint64_t id = nextTimerID_;
    // Hands out the stored id and stores nextStamp of it for the following timer; timeout and
    // control compare ids against the one kept in phase_.
    nextTimerID_ = nextStamp(nextTimerID_);
    return id;
}

SDSSenderStatus SDSSenderStateMachine::status() const {
    const auto frameCount = this->frameCount();
    if (const auto* waiting = std::get_if<Waiting>(&phase_)) {
        // Frames are reported from 1: waiting on frame index 0, the preamble, shows as frame 1.
        const auto frame = static_cast<std::int64_t>(waiting->frameIndex) + 1;
        return waiting->isWait ? SDSSenderStatus::waiting(frame, frameCount)
                               : SDSSenderStatus::transmitting(frame, frameCount);
    }
    if (const auto* openLoop = std::get_if<OpenLoop>(&phase_)) {
        return SDSSenderStatus::transmitting(static_cast<std::int64_t>(openLoop->frameIndex) + 1, frameCount);
    }
    if (const auto* failed = std::get_if<Failed>(&phase_)) {
        return SDSSenderStatus::failed(failed->failure);
    }
    return std::holds_alternative<Completed>(phase_) ? SDSSenderStatus::completed() : SDSSenderStatus::idle();
}

std::vector<SDSSenderAction> SDSSenderStateMachine::handle(const SDSSenderEvent& event) {
    Actions actions;
    if (const auto* c = std::get_if<SDSSenderEvent::Control>(&event.value)) {
        control(c->message, actions);
    } else if (const auto* t = std::get_if<SDSSenderEvent::Timeout>(&event.value)) {
        timeout(t->id, actions);
    } else if (std::holds_alternative<SDSSenderEvent::Start>(event.value)) {
        start(actions);
    } else {
        cancel(actions);
    }
    return actions;
}

void SDSSenderStateMachine::start(Actions& actions) {
    // Start acts only from Idle; in any other phase it adds no actions.
    if (!std::holds_alternative<Idle>(phase_)) {
        return;
    }
    if (configuration_.mode() == SDSTransferMode::openLoop) {
        sendOpenLoopFrame(0, actions);
    } else {
        sendHandshakeFrame(0, 0, actions);
    }
}

void SDSSenderStateMachine::timeout(std::uint64_t id, Actions& actions) {
    // An optional timer id compares equal only when it is set, so a phase waiting with no timeout
    // never matches a fired id.
    if (const auto* waiting = std::get_if<Waiting>(&phase_); waiting && waiting->timerID == id) {
        // Also when a WAIT held the frame: the hold ran out, so the frame goes again.
        retryFrame(waiting->frameIndex, waiting->retries, SDSRetryCause::timeout, actions);
    } else if (const auto* openLoop = std::get_if<OpenLoop>(&phase_); openLoop && openLoop->timerID == id) {
        // The delay after frame k ran out, so frame k + 1 goes next.
        sendOpenLoopFrame(openLoop->frameIndex + 1, actions);
    } else {
        actions.push_back(SDSSenderAction::ignoredTimeout(id));
    }
}

void SDSSenderStateMachine::cancel(Actions& actions) {
    std::optional<std::uint64_t> timerID;
    std::size_t frameIndex = 0;
    if (const auto* waiting = std::get_if<Waiting>(&phase_)) {
        timerID = waiting->timerID;
        frameIndex = waiting->frameIndex;
    } else if (const auto* openLoop = std::get_if<OpenLoop>(&phase_)) {
        timerID = openLoop->timerID;
        frameIndex = openLoop->frameIndex;
    } else if (!std::holds_alternative<Idle>(phase_)) {
        return; // completed or failed: nothing left to stop
    }
    if (timerID) {
        actions.push_back(SDSSenderAction::cancelTimeout(*timerID));
    }
    // The CANCEL carries the current frame's packet number. From Idle that is frame 0's number 0,
    // and the message is still sent.
    sendControl(SDSControlKind::cancel, frames_[frameIndex].acknowledgementNumber, actions);
    fail(SDSTransferFailure::localCancelled(), actions);
}

void SDSSenderStateMachine::control(const SDSControlMessage& message, Actions& actions) {
    // A message from a device outside the policy is reported and changes nothing, whatever its
    // kind.
    if (!matches(configuration_.deviceMatchPolicy(), header_.deviceID(), message.deviceID())) {
        actions.push_back(SDSSenderAction::ignoredControl(message));
        return;
    }
    std::optional<std::uint64_t> timerID;
    if (const auto* waiting = std::get_if<Waiting>(&phase_)) {
        if (message.kind() != SDSControlKind::cancel) {
            controlWhileWaiting(message, *waiting, actions);
            return;
        }
        timerID = waiting->timerID;
    } else if (const auto* openLoop = std::get_if<OpenLoop>(&phase_); openLoop && message.kind() == SDSControlKind::cancel) {
        timerID = openLoop->timerID;
    } else {
        actions.push_back(SDSSenderAction::ignoredControl(message));
        return;
    }
    // A receiver's CANCEL carries the packet number it expects next, which
    // need not be the frame in flight here: it stops the send whatever it says.
    if (timerID) {
        actions.push_back(SDSSenderAction::cancelTimeout(*timerID));
    }
    fail(SDSTransferFailure::remoteCancelled(), actions);
}

void SDSSenderStateMachine::controlWhileWaiting(const SDSControlMessage& message, const Waiting& waiting,
                                                Actions& actions) {
    const std::size_t index = waiting.frameIndex;
    // A reply for any other packet number is reported and the timer keeps running, so a stray ACK
    // does not move the dump on.
    if (message.packetNumber() != frames_[index].acknowledgementNumber) {
        actions.push_back(SDSSenderAction::ignoredControl(message));
        return;
    }
    // The reply answers this frame, so its timer is cancelled before any kind is handled, a WAIT
    // included.
    if (waiting.timerID) {
        actions.push_back(SDSSenderAction::cancelTimeout(*waiting.timerID));
    }
    switch (message.kind()) {
    case SDSControlKind::acknowledgement:
        reportProgress(index, actions);
        if (index == lastFrame()) {
            complete(true, actions);
        } else {
            sendHandshakeFrame(index + 1, 0, actions);
        }
        break;
    case SDSControlKind::negativeAcknowledgement:
        // Retries count resends of this frame: with maximumRetries 2 the frame goes out at most
        // three times before retryExhausted.
        retryFrame(index, waiting.retries, SDSRetryCause::negativeAcknowledgement, actions);
        break;
    case SDSControlKind::wait: {
        std::optional<std::uint64_t> holdTimer;
        // Without a wait timeout no timer is set, and the frame stays held until the receiver
        // sends another control message.
        if (const auto hold = configuration_.waitTimeout()) {
            holdTimer = takeTimerID();
            actions.push_back(SDSSenderAction::scheduleTimeout(*holdTimer, *hold));
        }
        // A WAIT keeps the retry count, so holding a frame earns no extra resends.
        phase_ = Waiting{index, waiting.retries, holdTimer, true};
        break;
    }
    case SDSControlKind::endOfFile:
        // The receiver's end of file acknowledges the last frame.
        if (index == lastFrame()) {
            reportProgress(index, actions);
            // False: the receiver has already closed the dump, so no end-of-file or completion
            // messages are sent.
            complete(false, actions);
        } else {
            fail(SDSTransferFailure::unexpectedEndOfFile(), actions);
        }
        break;
    case SDSControlKind::cancel: // handled by the caller
        break;
    }
}

void SDSSenderStateMachine::sendHandshakeFrame(std::size_t index, std::int64_t retries, Actions& actions) {
    actions.push_back(SDSSenderAction::send(frameBytes(index)));
    std::optional<std::uint64_t> timerID;
    if (const auto timeout = configuration_.acknowledgementTimeout()) {
        timerID = takeTimerID();
        actions.push_back(SDSSenderAction::scheduleTimeout(*timerID, *timeout));
    }
    phase_ = Waiting{index, retries, timerID, false};
}

void SDSSenderStateMachine::sendOpenLoopFrame(std::size_t index, Actions& actions) {
    actions.push_back(SDSSenderAction::send(frameBytes(index)));
    // In open loop, progress is reported as soon as a frame is sent, since no reply is awaited.
    reportProgress(index, actions);
    if (index == lastFrame()) {
        complete(true, actions);
        return;
    }
    // Every frame but the last waits openLoopInterMessageDelay for a driver timer before the next,
    // even when that delay is zero.
    const std::uint64_t timerID = takeTimerID();
    phase_ = OpenLoop{index, timerID};
    actions.push_back(SDSSenderAction::scheduleTimeout(timerID, configuration_.openLoopInterMessageDelay()));
}

void SDSSenderStateMachine::retryFrame(std::size_t index, std::int64_t retries, SDSRetryCause cause,
                                       Actions& actions) {
    if (retries < configuration_.maximumRetries()) {
        sendHandshakeFrame(index, retries + 1, actions);
    } else {
        fail(SDSTransferFailure::retryExhausted(cause, frames_[index].acknowledgementNumber), actions);
    }
}

void SDSSenderStateMachine::complete(bool emitEndOfFile, Actions& actions) {
    if (emitEndOfFile) {
        // A file transfer's completion messages go out in order. Only when there are none does the
        // configured end-of-file go out, with the last frame's packet number.
        for (const Bytes& message : completionMessages_) {
            actions.push_back(SDSSenderAction::send(message));
        }
        if (completionMessages_.empty() && configuration_.emitEndOfFile()) {
            sendControl(SDSControlKind::endOfFile, endOfFilePacketNumber_, actions);
        }
    }
    // When closing bytes are counted beyond the frames, a last report lifts both counts to their
    // totals: frames ending at 500 with a total of 508 give one report of 508 of 508.
    if (static_cast<std::int64_t>(frames_.back().end) < totalWireBytes_) {
        actions.push_back(
            SDSSenderAction::progress(totalSampleWords_, totalSampleWords_, totalWireBytes_, totalWireBytes_));
    }
    phase_ = Completed{};
    actions.push_back(SDSSenderAction::completed(nextSamplePosition(header_)));
}

void SDSSenderStateMachine::fail(SDSTransferFailure failure, Actions& actions) {
    // The failure is copied into the phase so status can report it, then moved into the action.
    phase_ = Failed{failure};
    actions.push_back(SDSSenderAction::failed(std::move(failure)));
}

void SDSSenderStateMachine::reportProgress(std::size_t index, Actions& actions) const {
    const Frame& frame = frames_[index];
    // Uses the running totals in frames_, so a frame's report covers every frame before it as
    // well.
    actions.push_back(SDSSenderAction::progress(frame.sampleWords, totalSampleWords_,
                                                static_cast<std::int64_t>(frame.end), totalWireBytes_));
}

void SDSSenderStateMachine::sendControl(SDSControlKind kind, std::uint8_t packetNumber, Actions& actions) const {
    // Only a device ID or packet number above 127 could fail here, which a
    // decoded header and the wrapping packet numbers never give; such a
    // message is left out.
    try {
        actions.push_back(SDSSenderAction::send(SDSControlMessage(header_.deviceID(), kind, packetNumber).encode()));
    } catch (const SDSError&) {
    }
}

} // namespace q7
