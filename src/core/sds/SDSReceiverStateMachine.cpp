/*
 * Drives the SDS receive protocol as a pure state machine. handle() sorts each event into receive,
 * timeout or cancel, and these steps append to one action list that the caller performs in order.
 * phase_ holds Idle, Receiving with its Transfer, Completed or Failed; only Receiving owns a
 * timer, and complete() and fail() cancel it before leaving that phase. lastAcknowledgement_
 * outlives a dump, so a byte-identical repeat of the last acknowledged header or packet is
 * answered again before any decoding. A timeout whose ID differs from the running transfer's
 * timerID is only reported.
 */
#include "core/sds/SDSReceiverStateMachine.hpp"

#include "core/sds/SDSCodec.hpp"
#include "core/sds/SDSDataPacket.hpp"
#include "core/sds/SDSError.hpp"
#include "core/sds/SDSSampleNameMessage.hpp"
#include "core/sds/SDSSamplePositionCounter.hpp"
#include "core/sds/SDSWire.hpp"
#include "core/base/Stamp.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace q7 {
namespace {

// Sub-ID bytes are read at message[3]. An extended message carries a second sub-ID at message[4]
// that tells a header from a sample name.
constexpr std::uint8_t headerSubID = 0x01;
constexpr std::uint8_t dataPacketSubID = 0x02;
constexpr std::uint8_t extendedSubID = 0x05;
constexpr std::uint8_t sampleNameSubID = 0x03;
constexpr std::uint8_t extendedHeaderSubID = 0x05;

// Any byte that SDSControlKinds recognises sends the message to control(), and this test runs
// before the header and packet sub-IDs are checked.
bool isControlKindByte(std::uint8_t byte) {
    return SDSControlKinds::fromRawValue(byte).has_value();
}

// The sample number after the dump's: 0 follows 16383.
std::uint16_t nextSamplePosition(const SDSDumpHeaderMessage& header) {
    // The position counter keeps the wrap in one place; a header for sample 5 yields 6.
    SDSSamplePositionCounter position(header.sampleNumber());
    position.advance();
    return position.current();
}

// A device ID or packet number above 127 cannot be sent; after decoding there
// is none, so nothing is ever left out in practice.
std::optional<Bytes> controlBytes(std::uint8_t deviceID, SDSControlKind kind, std::uint8_t packetNumber) {
    try {
        return SDSControlMessage(deviceID, kind, packetNumber).encode();
    } catch (const SDSError&) {
        return std::nullopt;
    }
}

void sendControl(std::uint8_t deviceID, SDSControlKind kind, std::uint8_t packetNumber,
                 std::vector<SDSReceiverAction>& actions) {
    // A message that cannot be encoded is left out with no other action, so the caller still arms
    // timers or fails as planned.
    if (auto bytes = controlBytes(deviceID, kind, packetNumber)) {
        actions.push_back(SDSReceiverAction::send(std::move(*bytes)));
    }
}

// Room for every word a header announces. A header may ask for more than this
// computer can give; that fails the dump instead of ending the process.
std::optional<std::vector<std::int32_t>> reservedWords(std::int64_t count) {
    // reserve() throws length_error for a count beyond max_size and bad_alloc when memory runs
    // out; both become nullopt. The vector comes back empty with its capacity set, so appending
    // packets later stays within it.
    try {
        std::vector<std::int32_t> words;
        words.reserve(static_cast<std::size_t>(count));
        return words;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

} // namespace

SDSReceiverStatus SDSReceiverStateMachine::status() const {
    // Receiving reports the words held, the words expected and the packet number awaited next.
    if (const auto* r = std::get_if<Receiving>(&phase_)) {
        return SDSReceiverStatus::receiving(r->transfer.heldSampleWords(), r->transfer.expectedSampleWords,
                                            r->transfer.expectedPacketNumber);
    }
    if (const auto* failed = std::get_if<Failed>(&phase_)) {
        return SDSReceiverStatus::failed(failed->failure);
    }
    return std::holds_alternative<Completed>(phase_) ? SDSReceiverStatus::completed() : SDSReceiverStatus::idle();
}

void SDSReceiverStateMachine::reset() noexcept {
    phase_ = Idle{};
    // Only a packet ACK survives. A remembered header ACK would answer a resent header as a repeat
    // instead of letting it start the new dump that idle expects.
    if (lastAcknowledgement_ && lastAcknowledgement_->message[3] != dataPacketSubID) {
        lastAcknowledgement_.reset();
    }
}

std::vector<SDSReceiverAction> SDSReceiverStateMachine::handle(const SDSReceiverEvent& event) {
    Actions actions;
    // Cancel is the only case left, so it needs no test.
    if (const auto* message = std::get_if<SDSReceiverEvent::Message>(&event.value)) {
        receive(message->bytes, actions);
    } else if (const auto* t = std::get_if<SDSReceiverEvent::Timeout>(&event.value)) {
        timeout(t->id, actions);
    } else {
        cancel(actions);
    }
    return actions;
}

SDSReceiverStateMachine::Transfer* SDSReceiverStateMachine::receiving() noexcept {
    // Null outside Receiving. The pointer points into phase_ and stays valid only until phase_ is
    // next assigned.
    auto* r = std::get_if<Receiving>(&phase_);
    return r ? &r->transfer : nullptr;
}

std::uint64_t SDSReceiverStateMachine::takeTimerID() noexcept {
    // Hands out the current value and moves the counter on with nextStamp; the counter starts at
    // 1.
    const std::uint64_t id = nextTimerID_;
    nextTimerID_ = nextStamp(nextTimerID_);
    return id;
}

void SDSReceiverStateMachine::armPacketTimer(Transfer& transfer, Actions& actions) {
    // Without a packetTimeout no timer is armed, so a missing packet never causes a timeout NAK
    // and the transfer waits for messages.
    if (const auto delay = configuration_.packetTimeout()) {
        transfer.timerID = takeTimerID();
        actions.push_back(SDSReceiverAction::scheduleTimeout(*transfer.timerID, *delay));
    }
}

void SDSReceiverStateMachine::cancelTimer(Transfer& transfer, Actions& actions) {
    // Clearing timerID makes a later cancel, such as the one in fail() or complete(), emit
    // nothing. A later firing of the old ID then becomes an ignoredTimeout.
    if (transfer.timerID) {
        actions.push_back(SDSReceiverAction::cancelTimeout(*transfer.timerID));
        transfer.timerID.reset();
    }
}

bool SDSReceiverStateMachine::addressedToThisReceiver(std::uint8_t deviceID) const noexcept {
    return matches(configuration_.deviceMatchPolicy(), configuration_.deviceID(), deviceID);
}

void SDSReceiverStateMachine::receive(const Bytes& message, Actions& actions) {
    const std::size_t n = message.size();
    // Anything that is not a universal non-real-time SysEx message with a byte at index 3 is
    // reported as ignored, not failed.
    if (n <= 3 || message[0] != SDSWire::sysExStart || message[1] != SDSWire::universalNonRealTime ||
        message.back() != SDSWire::sysExEnd) {
        actions.push_back(SDSReceiverAction::ignoredMessage(message));
        return;
    }
    // The comparison is byte for byte before decoding, so a repeat is answered even in Completed,
    // with no transfer running.
    if (lastAcknowledgement_ && message == lastAcknowledgement_->message) {
        acknowledgeAgain(actions);
        return;
    }
    const std::uint8_t subID = message[3];
    try {
        if (isControlKindByte(subID)) {
            control(SDSControlMessage::decode(message), actions);
        } else if (subID == headerSubID || (subID == extendedSubID && n > 4 && message[4] == extendedHeaderSubID)) {
            begin(SDSDumpHeaderMessage::decode(message), message, actions);
        } else if (subID == dataPacketSubID) {
            receivePacket(message, actions);
        } else if (subID == extendedSubID && n > 4 && message[4] == sampleNameSubID) {
            receiveSampleName(message, actions);
        } else {
            actions.push_back(SDSReceiverAction::ignoredMessage(message));
        }
    } catch (const SDSError& error) {
        // A malformed SDS message fails whatever runs, even an idle receiver.
        fail(SDSTransferFailure::protocolError(error), actions);
    }
}

// The sender did not get our ACK and sent the same header or packet again:
// acknowledge it once more without taking it twice or counting a retry.
void SDSReceiverStateMachine::acknowledgeAgain(Actions& actions) {
    // retries stays as it is, because a repeat is not a bad packet. The timer restarts, so the
    // sender gets a full packetTimeout after the resent ACK.
    Transfer* transfer = receiving();
    if (transfer) {
        cancelTimer(*transfer, actions);
    }
    actions.push_back(SDSReceiverAction::send(lastAcknowledgement_->reply));
    if (transfer) {
        armPacketTimer(*transfer, actions);
    }
}

void SDSReceiverStateMachine::begin(const SDSDumpHeaderMessage& header, const Bytes& message, Actions& actions) {
    // The ignored message is the re-encoded header, not the bytes received.
    if (!addressedToThisReceiver(header.deviceID())) {
        actions.push_back(SDSReceiverAction::ignoredMessage(header.encode()));
        return;
    }
    const std::uint64_t expected = header.expectedSampleWordCount();
    const std::int64_t maximum = configuration_.maximumSampleWords();
    // The configuration clamps maximum to at least 0, so the unsigned cast keeps its value. With
    // maximum 0, only a header announcing 0 words passes.
    if (static_cast<std::uint64_t>(maximum) < expected) {
        fail(SDSTransferFailure::protocolError(SDSError::sampleTooLarge(maximum, expected)), actions);
        return;
    }
    const auto expectedWords = static_cast<std::int64_t>(expected); // at most the configured maximum
    // The reservation happens before the previous transfer is touched. If it fails, fail() still
    // cancels the previous transfer's timer.
    auto samples = reservedWords(expectedWords);
    if (!samples) {
        fail(SDSTransferFailure::insufficientMemory(expected), actions);
        return;
    }

    // A new header while receiving replaces the running dump. Its timer is cancelled, and an
    // unfinished dump is reported before the new header is accepted.
    if (Transfer* previous = receiving()) {
        cancelTimer(*previous, actions);
        if (previous->heldSampleWords() < previous->expectedSampleWords) {
            actions.push_back(SDSReceiverAction::discardedIncompleteTransfer(previous->heldSampleWords(),
                                                                             previous->expectedSampleWords));
        }
    }
    // Expected and last packet numbers start at 0, so the header ACK and an end-of-file for an
    // empty dump carry packet number 0.
    Transfer transfer{header, expectedWords, 0, 0, std::move(*samples), 0, std::nullopt};
    actions.push_back(SDSReceiverAction::acceptedHeader(header));
    // The ACK goes out before any end-of-file that complete() may send.
    acknowledge(transfer, message, 0, actions);
    // An empty dump completes at once and never enters Receiving, so phase_ goes straight to
    // Completed.
    if (expectedWords == 0) {
        complete(transfer, true, actions);
        return;
    }
    armPacketTimer(transfer, actions);
    // The timer is armed on the local Transfer before it moves into phase_, and timerID moves with
    // it.
    phase_ = Receiving{std::move(transfer)};
}

void SDSReceiverStateMachine::receivePacket(const Bytes& message, Actions& actions) {
    Transfer* transfer = receiving();
    // The packet's device byte is matched against the running header's device ID under the
    // configured policy, not against the configured ID.
    if (!transfer || !matches(configuration_.deviceMatchPolicy(), transfer->header.deviceID(), message[2])) {
        actions.push_back(SDSReceiverAction::ignoredMessage(message));
        return;
    }
    std::vector<std::int32_t> words;
    std::uint8_t number = 0;
    try {
        const SDSDataPacket packet = SDSDataPacket::decode(message);
        number = packet.packetNumber();
        // A wrong number is thrown inside this try, so it is handled like a corrupt packet: a NAK
        // and retry in closed loop, a failure in open loop.
        if (number != transfer->expectedPacketNumber) {
            throw SDSError::unexpectedPacketNumber(transfer->expectedPacketNumber, number);
        }
        const std::uint8_t bits = transfer->header.significantBits();
        const auto perPacket = static_cast<std::int64_t>(SDSCodec::samplesPerPacket(bits));
        // The last packet may carry padding. With 100 words expected and 60 held, at most 40 are
        // taken, whatever samplesPerPacket allows.
        const std::int64_t valid =
            std::min(transfer->expectedSampleWords - transfer->heldSampleWords(), perPacket);
        words = packet.decodedSamples(bits, valid);
    } catch (const SDSError& error) {
        handleInvalidPacket(*transfer, error, actions);
        return;
    }

    cancelTimer(*transfer, actions);
    // valid never exceeds the words still missing, so samples stays within the room reserved in
    // begin.
    transfer->samples.insert(transfer->samples.end(), words.begin(), words.end());
    // retries counts per expected packet, so accepting a packet resets the count for the next one.
    transfer->retries = 0;
    transfer->lastPacketNumber = number;
    actions.push_back(
        SDSReceiverAction::acceptedPacket(number, transfer->heldSampleWords(), transfer->expectedSampleWords));
    acknowledge(*transfer, message, number, actions);
    // The final packet's ACK goes out before the end-of-file and stays remembered after
    // completion.
    if (transfer->heldSampleWords() == transfer->expectedSampleWords) {
        complete(*transfer, true, actions);
        return;
    }
    // expectedPacketNumber moves only on acceptance, so a NAK asks again for the same number.
    transfer->expectedPacketNumber = SDSCodec::nextPacketNumber(number);
    armPacketTimer(*transfer, actions);
}

void SDSReceiverStateMachine::handleInvalidPacket(Transfer& transfer, SDSError error, Actions& actions) {
    cancelTimer(transfer, actions);
    // Open loop has no NAK, so the first bad packet fails the dump.
    if (configuration_.mode() == SDSTransferMode::openLoop) {
        fail(SDSTransferFailure::protocolError(std::move(error)), actions);
    } else if (transfer.retries < configuration_.maximumRetries()) {
        sendControl(transfer.header.deviceID(), SDSControlKind::negativeAcknowledgement, transfer.expectedPacketNumber,
                    actions);
        armPacketTimer(transfer, actions);
        ++transfer.retries;
    } else {
        fail(SDSTransferFailure::retryExhausted(SDSRetryCause::invalidPacket, transfer.expectedPacketNumber), actions);
    }
}

void SDSReceiverStateMachine::receiveSampleName(const Bytes& message, Actions& actions) {
    // Decoding comes before the address check, so a malformed name fails the transfer even when it
    // is meant for another device.
    SDSSampleNameMessage name = SDSSampleNameMessage::decode(message);
    if (addressedToThisReceiver(name.deviceID())) {
        actions.push_back(SDSReceiverAction::receivedSampleName(std::move(name)));
    } else {
        actions.push_back(SDSReceiverAction::ignoredMessage(message));
    }
}

void SDSReceiverStateMachine::control(const SDSControlMessage& message, Actions& actions) {
    Transfer* transfer = receiving();
    // Outside a running dump, every control message is ignored and reported re-encoded, whatever
    // its kind.
    if (!transfer || !addressedToThisReceiver(message.deviceID())) {
        actions.push_back(SDSReceiverAction::ignoredMessage(message.encode()));
        return;
    }
    switch (message.kind()) {
    case SDSControlKind::endOfFile:
        // A dump that holds every word has completed already; this one has not.
        cancelTimer(*transfer, actions);
        fail(SDSTransferFailure::unexpectedEndOfFile(), actions);
        break;
    // WAIT restarts the packet timer without touching retries; with no packetTimeout it only
    // reports the wait.
    case SDSControlKind::wait:
        cancelTimer(*transfer, actions);
        armPacketTimer(*transfer, actions);
        actions.push_back(SDSReceiverAction::waiting(message.packetNumber()));
        break;
    case SDSControlKind::cancel:
        cancelTimer(*transfer, actions);
        fail(SDSTransferFailure::remoteCancelled(), actions);
        break;
    // ACK and NAK from the other side are not answers this receiver expects, so they are only
    // reported.
    case SDSControlKind::acknowledgement:
    case SDSControlKind::negativeAcknowledgement:
        actions.push_back(SDSReceiverAction::ignoredMessage(message.encode()));
        break;
    }
}

void SDSReceiverStateMachine::timeout(std::uint64_t id, Actions& actions) {
    Transfer* transfer = receiving();
    // A stale ID, or any firing while no dump runs or timerID is empty, is only reported.
    if (!transfer || transfer->timerID != id) {
        actions.push_back(SDSReceiverAction::ignoredTimeout(id));
        return;
    }
    transfer->timerID.reset(); // it has fired
    // Open loop fails on the first timeout. Closed loop sends a NAK for the awaited packet until
    // retries reaches maximumRetries; with maximumRetries 0, the first timeout fails.
    if (configuration_.mode() == SDSTransferMode::openLoop || transfer->retries >= configuration_.maximumRetries()) {
        fail(SDSTransferFailure::retryExhausted(SDSRetryCause::timeout, transfer->expectedPacketNumber), actions);
        return;
    }
    sendControl(transfer->header.deviceID(), SDSControlKind::negativeAcknowledgement, transfer->expectedPacketNumber,
                actions);
    armPacketTimer(*transfer, actions);
    ++transfer->retries;
}

void SDSReceiverStateMachine::cancel(Actions& actions) {
    Transfer* transfer = receiving();
    // With no running dump, a cancel produces no actions at all and the returned list is empty.
    if (!transfer) {
        return;
    }
    cancelTimer(*transfer, actions);
    // Only closed loop tells the sender, naming the packet it was waiting for.
    if (configuration_.mode() == SDSTransferMode::handshake) {
        sendControl(transfer->header.deviceID(), SDSControlKind::cancel, transfer->expectedPacketNumber, actions);
    }
    fail(SDSTransferFailure::localCancelled(), actions);
}

// Closed loop only: sends the ACK and remembers it for a repeat of the message.
void SDSReceiverStateMachine::acknowledge(const Transfer& transfer, const Bytes& message, std::uint8_t packetNumber,
                                          Actions& actions) {
    // Open loop sends no ACK and remembers none, so repeats there are decoded again.
    if (configuration_.mode() != SDSTransferMode::handshake) {
        return;
    }
    auto reply = controlBytes(transfer.header.deviceID(), SDSControlKind::acknowledgement, packetNumber);
    if (!reply) {
        return;
    }
    actions.push_back(SDSReceiverAction::send(*reply));
    // The exact incoming bytes are stored, and receive() later compares them byte for byte.
    lastAcknowledgement_ = Acknowledgement{message, std::move(*reply)};
}

void SDSReceiverStateMachine::complete(Transfer& transfer, bool emitEndOfFile, Actions& actions) {
    cancelTimer(transfer, actions);
    // Both the caller's flag and the configuration must allow the end-of-file. It names the last
    // accepted packet, or 0 for an empty dump.
    if (emitEndOfFile && configuration_.emitEndOfFile()) {
        sendControl(transfer.header.deviceID(), SDSControlKind::endOfFile, transfer.lastPacketNumber, actions);
    }
    // Everything needed from transfer is read before phase_ is assigned below.
    const std::uint16_t next = nextSamplePosition(transfer.header);
    std::vector<std::int32_t> samples = std::move(transfer.samples);
    phase_ = Completed{}; // transfer may live in phase_: nothing touches it after this
    actions.push_back(SDSReceiverAction::completed(std::move(samples), next));
}

void SDSReceiverStateMachine::fail(SDSTransferFailure failure, Actions& actions) {
    if (Transfer* transfer = receiving()) {
        // fail() cancels the running timer itself. Callers that already cancelled it emit nothing
        // twice, because cancelTimer cleared timerID.
        cancelTimer(*transfer, actions);
    }
    phase_ = Failed{failure};
    // Dropping the remembered ACK means a repeated header after a failure starts a new dump, and a
    // repeated packet is ignored.
    lastAcknowledgement_.reset();
    actions.push_back(SDSReceiverAction::failed(std::move(failure)));
}

} // namespace q7
