/*
 * Sends whole SysEx messages to the selected output and manages that output's maximum SysEx speed
 * property. send validates the framing, takes a fresh send generation and picks one of two paths:
 * a legacy platform SysEx request whose completion it awaits under a deadline, or, when a speed
 * above standard is configured and the message is not itself a Turbo frame, UMP SysEx7 event lists
 * sent in batches on the send queue. cancelPendingSends bumps the generation, abandons the active
 * legacy request and flushes the output, and each path checks the generation to report
 * cancellation. configureMaximumSysExSpeed applies a speed after snapshotting the original or
 * restores that snapshot, emitting its events once the state lock is released.
 */
#include "midi/transport/CoreMIDITransport.hpp"

#include "core/sysex/ElektronValidatedFamily.hpp"
#include "midi/transport/LegacySysExSendOperation.hpp"
#include "midi/transport/MIDIEventListStorage.hpp"
#include "platform/midi/MIDIPlatformFailure.hpp"
#include "midi/transport/SysEx7UMPCodec.hpp"

#include <algorithm>
#include <limits>

namespace q7 {
namespace {

// Names used in failures of reading and writing the speed property.
constexpr const char* speedReadOperation = "MIDIObjectGetIntegerProperty(kMIDIPropertyMaxSysExSpeed)";
constexpr const char* speedWriteOperation = "MIDIObjectSetIntegerProperty(kMIDIPropertyMaxSysExSpeed)";

// Runs before any lock or platform call. Example: F0 F7 passes; F0 41 80 F7 fails on the status
// byte; F0 41 without F7 fails the framing.
void validateForSend(ByteSpan message) {
    if (static_cast<std::int64_t>(message.size()) > CoreMIDITransport::maximumMessageBytes) {
        throw MIDITransportError::messageTooLarge(CoreMIDITransport::maximumMessageBytes);
    }
    if (message.size() < 2 || message.front() != 0xF0 || message.back() != 0xF7) {
        throw MIDITransportError::invalidSysEx("missing F0/F7 framing");
    }
    if (std::any_of(message.begin() + 1, message.end() - 1, [](std::uint8_t byte) { return byte >= 0x80; })) {
        throw MIDITransportError::invalidSysEx("payload contains a status byte");
    }
}

bool isTurboMIDIFrame(ByteSpan message) {
    // Only a message that validates as an Elektron family of kind turbo counts.
    const auto family = ElektronSysEx::validatedFamily(message);
    return family && family->kind == ElektronSysExFamily::Kind::turbo;
}

MIDITransportDiagnosticEvent speedEvent(std::string name, std::map<std::string, std::string> fields) {
    return MIDITransportDiagnosticEvent{std::move(name), std::move(fields)};
}

} // namespace

void CoreMIDITransport::send(ByteSpan sysEx) {
    send(sysEx, SendProgressHandler{});
}

void CoreMIDITransport::send(ByteSpan sysEx, const SendProgressHandler& progress) {
    validateForSend(sysEx);
    // Held for the whole send, so only one SysEx send runs at a time.
    const std::lock_guard sending(sysExSendLock_);
    std::uint64_t generation = 0;
    MIDIEndpointRef destination = 0;
    bool turbo = false;
    {
        const std::lock_guard state(stateLock_);
        // Each send takes a new generation; a cancel that bumps it later makes this send report
        // cancelled.
        generation = ++sendGeneration_;
        destination = selectedOutput_;
        // The turbo path needs a configured speed above the standard MIDI rate.
        turbo = configuredMaximumSysExSpeed_ && *configuredMaximumSysExSpeed_ > standardMIDISpeed;
        if (stopped_) {
            throw MIDITransportError::cancelled();
        }
    }
    // A message that is itself a Turbo frame still takes the legacy path.
    turbo = turbo && !isTurboMIDIFrame(sysEx);
    if (destination == 0) {
        throw MIDITransportError::noOutputSelected();
    }
    if (onTransportDiagnostic()) {
        emit("sysEx.send.started", {{"endpointRef", std::to_string(destination)},
                                    {"byteCount", std::to_string(sysEx.size())},
                                    {"path", turbo ? "turboUMP" : "legacyCompletion"}});
    }
    if (!turbo) {
        sendLegacyAndWaitForCompletion(sysEx, destination, generation, progress);
        return;
    }
    // Stays false if the send queue dropped the job, which is then reported as cancelled.
    bool ran = false;
    // The error comes back as a copy: the queue's thread then never holds
    // the last reference to an exception that this thread still reads.
    std::optional<MIDITransportError> failure;
    sendQueue_->sync([&] {
        ran = true;
        try {
            sendTurboUMP(sysEx, destination, generation, progress);
        } catch (const MIDITransportError& error) {
            failure = error;
        }
    });
    if (failure) {
        throw *failure;
    }
    // A platform error wins over cancellation; otherwise a job that never ran or a bumped
    // generation means cancelled.
    if (!ran || !sendIsCurrent(generation)) {
        throw MIDITransportError::cancelled();
    }
}

bool CoreMIDITransport::sendIsCurrent(std::uint64_t generation) const {
    const std::lock_guard state(stateLock_);
    return sendGeneration_ == generation;
}

std::chrono::nanoseconds CoreMIDITransport::sendCompletionBound(std::size_t length, MIDIEndpointRef destination) {
    std::int32_t speed = 0;
    // A failed read or a non-positive speed falls back to the standard MIDI rate.
    if (platform_->getIntegerProperty(destination, MIDIIntegerProperty::maxSysExSpeed, speed) != 0 || speed <= 0) {
        speed = standardMIDISpeed;
    }
    // At most 16,777,216 bytes at 1 byte per second: far below the range of nanoseconds.
    const auto wireTime = std::chrono::nanoseconds(static_cast<std::int64_t>(length) * 1'000'000'000 / speed);
    // The bound is wire time plus a quarter of it plus the configured margin. Example: 500 bytes
    // at 1000 bytes per second gives 500 ms of wire time, so 625 ms plus the margin.
    return wireTime + wireTime / 4 + options_.sendCompletionMargin;
}

void CoreMIDITransport::sendLegacyAndWaitForCompletion(ByteSpan message, MIDIEndpointRef destination,
                                                       std::uint64_t generation, const SendProgressHandler& progress) {
    const MonotonicInstant deadline =
        saturatingAdd(options_.clock->now(), sendCompletionBound(message.size(), destination));
    const std::shared_ptr<LegacySysExSendOperation> operation =
        LegacySysExSendOperation::make(destination, message, deadline);
    const auto finish = [&] {
        const std::lock_guard state(stateLock_);
        if (activeSysExSend_ == operation) {
            activeSysExSend_.reset();
        }
    };
    {
        // Checking the generation, registering the operation and issuing the request under one
        // lock means a cancel either comes first and is seen here, or finds the operation and
        // abandons its request.
        const std::lock_guard state(stateLock_);
        if (sendGeneration_ != generation) {
            throw MIDITransportError::cancelled();
        }
        activeSysExSend_ = operation;
        if (const MIDIStatus status = platform_->sendSysEx(operation->request())) {
            // A refused request is unregistered before the throw, so no cancel tries to abandon
            // it.
            activeSysExSend_.reset();
            throw platformFailure("MIDISendSysex", status);
        }
    }
    // No status means the deadline passed without a completion.
    const std::optional<MIDIStatus> status = operation->waitUntil(*options_.clock, deadline);
    // The slot is cleared only if it still holds this operation.
    finish();
    // Cancellation is reported in preference to whatever status the completion gave.
    if (!sendIsCurrent(generation)) {
        throw MIDITransportError::cancelled();
    }
    if (!status) {
        // The completion never came (the device went away mid-send): give the
        // request up so that later sends are not held behind it.
        operation->request()->abandon();
        throw MIDITransportError::coreMIDI("MIDISendSysex", MIDIPlatformStatus::timedOut);
    }
    if (*status != MIDIPlatformStatus::noError) {
        throw MIDITransportError::coreMIDI("MIDISendSysex", *status, operation->request()->failedCall());
    }
    // The legacy path reports progress once, as complete, after the completion arrives.
    if (progress) {
        const auto length = static_cast<std::int64_t>(message.size());
        progress(length, length);
    }
}

void CoreMIDITransport::sendTurboUMP(ByteSpan message, MIDIEndpointRef destination, std::uint64_t generation,
                                     const SendProgressHandler& progress) {
    const auto length = static_cast<std::int64_t>(message.size());
    // The payload leaves out the F0 and F7 bytes and is never negative.
    const std::int64_t payloadLength = std::max<std::int64_t>(length - 2, 0);
    std::int64_t sentPayloadBytes = 0;
    SysEx7UMPCodec::forEachEncodedBatch(
        message, 0, SysEx7UMPCodec::packetsPerEventList, [&](std::span<const SysEx7UMPPacket> batch) {
            // The generation is checked before each batch, so a cancel stops the send between
            // event lists.
            if (!sendIsCurrent(generation)) {
                throw MIDITransportError::cancelled();
            }
            MIDIEventListStorage::withEventList(batch, [&](const MIDIEventList& list) {
                if (const MIDIStatus status = platform_->sendEventList(outputPort_, destination, list)) {
                    throw platformFailure("MIDISendEventList", status);
                }
            });
            for (const SysEx7UMPPacket& packet : batch) {
                // The payload byte count of each SysEx7 packet sits in bits 16 to 19 of its first
                // word.
                sentPayloadBytes += (packet[0] >> 16) & 0xF;
            }
            if (progress) {
                // Progress counts F0 plus the payload sent and stays below the full length until
                // all payload is out. Example: a 10-byte message with 8 payload bytes reports 7
                // after 6 payload bytes and 10 after all 8.
                const std::int64_t completed =
                    sentPayloadBytes >= payloadLength ? length : std::min(sentPayloadBytes + 1, length - 1);
                progress(completed, length);
            }
        });
}

void CoreMIDITransport::cancelPendingSends() {
    MIDIEndpointRef output = 0;
    {
        const std::lock_guard state(stateLock_);
        // The bump makes any running send report cancelled at its next check.
        ++sendGeneration_;
        output = selectedOutput_;
        if (activeSysExSend_) {
            // A legacy send awaiting its completion has its request abandoned under the same lock
            // that registers it.
            activeSysExSend_->request()->abandon();
        }
    }
    // The flush runs outside the state lock; with no output selected there is nothing to flush.
    if (output != 0) {
        if (const MIDIStatus status = platform_->flushOutput(output)) {
            throw platformFailure("MIDIFlushOutput", status);
        }
    }
}

void CoreMIDITransport::configureMaximumSysExSpeed(std::optional<std::int64_t> bytesPerSecond) {
    // Whether diagnostics are wanted is read once, before the lock, and decides whether events are
    // collected.
    const bool diagnostics = static_cast<bool>(onTransportDiagnostic());
    PendingEvents events;
    std::optional<MIDITransportError> failure;
    {
        const std::lock_guard state(stateLock_);
        try {
            if (bytesPerSecond) {
                applyMaximumSysExSpeed(*bytesPerSecond, events, diagnostics);
            } else {
                restoreMaximumSysExSpeed(events, diagnostics);
            }
        } catch (const MIDITransportError& error) {
            // The error is kept so the collected events still go out before it is rethrown.
            failure = error;
        }
    }
    // The events are called after the state lock is released, like every other callback.
    emitAll(events);
    if (failure) {
        throw *failure;
    }
}

void CoreMIDITransport::applyMaximumSysExSpeed(std::int64_t bytesPerSecond, PendingEvents& events, bool diagnostics) {
    // The accepted range is 1 to the int32 maximum, the width the platform property takes.
    if (bytesPerSecond <= 0 || bytesPerSecond > std::numeric_limits<std::int32_t>::max()) {
        throw MIDITransportError::invalidMaximumSysExSpeed(bytesPerSecond);
    }
    const auto value = static_cast<std::int32_t>(bytesPerSecond);
    const MIDIEndpointRef output = selectedOutput_;
    if (output == 0) {
        throw MIDITransportError::noOutputSelected();
    }
    const std::string endpoint = std::to_string(output);
    // The original speed is snapshotted only on the first apply, so later applies still restore
    // the value from before any of them.
    if (!maximumSysExSpeedSnapshot_) {
        std::int32_t current = 0;
        const MIDIStatus status = platform_->getIntegerProperty(output, MIDIIntegerProperty::maxSysExSpeed, current);
        if (status != 0) {
            current = 0;
        }
        // The snapshot event is recorded even when the read failed, before that failure is thrown.
        if (diagnostics) {
            events.push_back(speedEvent("maximumSysExSpeed.snapshot", {{"endpointRef", endpoint},
                                                                       {"value", std::to_string(current)},
                                                                       {"osStatus", std::to_string(status)}}));
        }
        if (status != 0) {
            throw platformFailure(speedReadOperation, status);
        }
        // If the write or read-back below fails, this snapshot stays and the configured speed is
        // left unchanged.
        maximumSysExSpeedSnapshot_ = SpeedSnapshot{output, current};
    }
    const MIDIStatus applied = platform_->setIntegerProperty(output, MIDIIntegerProperty::maxSysExSpeed, value);
    if (diagnostics) {
        events.push_back(speedEvent("maximumSysExSpeed.apply", {{"endpointRef", endpoint},
                                                                {"value", std::to_string(value)},
                                                                {"osStatus", std::to_string(applied)}}));
    }
    if (applied != 0) {
        throw platformFailure(speedWriteOperation, applied);
    }
    // The value is read back to confirm the platform kept it; a read failure or a different value
    // throws.
    std::int32_t observed = 0;
    const MIDIStatus read = platform_->getIntegerProperty(output, MIDIIntegerProperty::maxSysExSpeed, observed);
    if (read != 0) {
        observed = 0;
    }
    if (diagnostics) {
        events.push_back(speedEvent("maximumSysExSpeed.verified", {{"endpointRef", endpoint},
                                                                   {"requestedValue", std::to_string(value)},
                                                                   {"observedValue", std::to_string(observed)},
                                                                   {"osStatus", std::to_string(read)}}));
    }
    if (read != 0) {
        throw platformFailure(speedReadOperation, read);
    }
    if (observed != value) {
        throw MIDITransportError::maximumSysExSpeedVerificationFailed(value, observed);
    }
    // Set only after write and read-back agree, so send's turbo choice follows verified speeds.
    configuredMaximumSysExSpeed_ = value;
}

void CoreMIDITransport::restoreMaximumSysExSpeed(PendingEvents& events, bool diagnostics) {
    // Without a snapshot nothing was changed on the platform, so only the configured speed is
    // cleared.
    if (!maximumSysExSpeedSnapshot_) {
        configuredMaximumSysExSpeed_.reset();
        return;
    }
    const SpeedSnapshot snapshot = *maximumSysExSpeedSnapshot_;
    // The snapshot's own endpoint is restored, which may differ from the output selected now.
    const MIDIStatus status =
        platform_->setIntegerProperty(snapshot.endpoint, MIDIIntegerProperty::maxSysExSpeed, snapshot.value);
    // The failed call's text is fetched only when the write failed.
    const std::string failedCall = status != 0 ? MIDIPlatformFailure::takeCall(status) : std::string();
    const Fields fields{{"endpointRef", std::to_string(snapshot.endpoint)},
                        {"value", std::to_string(snapshot.value)},
                        {"osStatus", std::to_string(status)}};
    if (diagnostics) {
        events.push_back(speedEvent("maximumSysExSpeed.restore", fields));
    }
    // A failure on an output that still exists throws and keeps the snapshot and configured speed,
    // so a later restore can try again.
    if (status != 0 && destinationExists(snapshot.endpoint)) {
        throw MIDITransportError::coreMIDI("MIDIObjectSetIntegerProperty(kMIDIPropertyMaxSysExSpeed restore)",
                                           status, failedCall);
    }
    if (status != 0 && diagnostics) {
        // The output is gone, and its speed with it: keeping the snapshot
        // would refuse every later change of output.
        events.push_back(speedEvent("maximumSysExSpeed.snapshotDropped", fields));
    }
    // Reached on success or when the output no longer exists; both forget the snapshot.
    maximumSysExSpeedSnapshot_.reset();
    configuredMaximumSysExSpeed_.reset();
}

} // namespace q7
