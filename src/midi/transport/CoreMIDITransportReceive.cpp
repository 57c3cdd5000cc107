/*
 * Turns native MIDI receive batches into delivered SysEx messages, issues and diagnostic events on
 * the worker queue. enqueueDecode posts each batch to decode, which marks receive activity for
 * drains, passes the raw batch and diagnostics to their callbacks, drops batches of an old receive
 * generation, and feeds the rest to a SysEx stream decoder kept per source and generation.
 * handleDecoderEvents routes the decoder's output to message delivery, malformed reports or
 * diagnostic events, and stops once the generation changes. cancelPendingReceives bumps that
 * generation, and a queued reset then discards decoders of every other generation.
 */
#include "midi/transport/CoreMIDITransport.hpp"

#include "core/backup/MachinedrumDumpValidator.hpp"
#include "core/base/Stamp.hpp"
#include "core/base/TextualForm.hpp"

#include <fmt/format.h>

#include <string>
#include <thread>
#include <type_traits>

namespace q7 {
namespace {

// Reason given both when the open message of a lossy batch is cut and in its malformed report.
const std::string overflowReason = "MIDI receive ingress buffer overflow";

std::string decimal(std::integral auto value) {
    return std::to_string(value);
}

std::string optionalDecimal(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string("unavailable");
}

// Example: hash 0xab with hashes available gives 00000000000000ab.
std::string hashText(bool available, std::uint64_t hash) {
    return available ? fmt::format("{:016x}", hash) : std::string("disabled");
}

// Example: buckets 3, 0, 7 give "3,0,7"; no buckets give an empty string.
std::string bucketList(const NativeMIDIReceiveBatch::Buckets& buckets) {
    std::string text;
    for (const std::uint64_t count : buckets) {
        text += (text.empty() ? "" : ",") + std::to_string(count);
    }
    return text;
}

} // namespace

void CoreMIDITransport::emit(const std::string& name, Fields fields) const {
    if (const TransportDiagnosticHandler diagnostic = onTransportDiagnostic()) {
        diagnostic(MIDITransportDiagnosticEvent{name, std::move(fields)});
    }
}

// The empty check skips fetching the handler when nothing is pending; all events go to the one
// handler fetched here.
void CoreMIDITransport::emitAll(const PendingEvents& events) const {
    if (events.empty()) {
        return;
    }
    if (const TransportDiagnosticHandler diagnostic = onTransportDiagnostic()) {
        for (const MIDITransportDiagnosticEvent& event : events) {
            diagnostic(event);
        }
    }
}

void CoreMIDITransport::enqueueDecode(NativeMIDIReceiveBatch batch) {
    // Counted before posting, so settleReceivedInput sees the job as queued as soon as this
    // returns.
    queuedDecodeCount_->fetch_add(1, std::memory_order_acq_rel);
    // The job captures the counter apart from the transport, so the decrement runs even when the
    // transport is gone and no decode happens.
    workerQueue_->async([weak = weak_from_this(), queued = queuedDecodeCount_, batch = std::move(batch)] {
        if (const auto transport = weak.lock()) {
            transport->decode(batch);
        }
        queued->fetch_sub(1, std::memory_order_acq_rel);
    });
}

void CoreMIDITransport::settleReceivedInput() {
    std::vector<std::shared_ptr<NativeMIDIReceiveIngress>> ingresses;
    {
        // Ingresses are copied under the state lock so the waits below run without holding it;
        // unreaped connections are included because their batches may still be in flight.
        const std::lock_guard state(stateLock_);
        for (const auto& [reference, ingress] : inputConnections_) {
            ingresses.push_back(ingress);
        }
        ingresses.insert(ingresses.end(), unreapedInputConnections_.begin(), unreapedInputConnections_.end());
    }
    // The worker's batch handler only posts to the receive queue, so each
    // published batch is delivered soon; a stopped ingress reports none.
    for (const auto& ingress : ingresses) {
        while (ingress->pendingDeliveryCount() > 0) {
            std::this_thread::yield();
        }
    }
    // Nothing to wait for when every decode job handed to the queue has run;
    // a stopped queue drops its jobs, and its sync returns at once.
    if (queuedDecodeCount_->load(std::memory_order_acquire) > 0) {
        workerQueue_->sync([] {});
    }
}

void CoreMIDITransport::decode(const NativeMIDIReceiveBatch& batch) {
    // Any dropped or uncounted loss makes the batch lossy, which changes how its open message is
    // handled below.
    const bool lossy = batch.droppedByteCount > 0 || batch.uncountedLossCount > 0;
    // Only current-generation batches carrying bytes, loss or cancelled bytes mark activity; the
    // sequence and time feed the receive drain's quiet check.
    if (batch.generation == receiveGeneration() &&
        (!batch.bytes.empty() || lossy || batch.cancelledPendingByteCount > 0)) {
        ++receiveActivitySequence_;
        lastReceiveActivityNanoseconds_ = uptimeNanoseconds();
    }

    RawReceiveBatchHandler raw;
    TransportDiagnosticHandler diagnostic;
    {
        // Callbacks are copied under their lock and called after it is released.
        const std::lock_guard lock(callbackLock_);
        raw = rawReceiveCallback_;
        diagnostic = transportDiagnosticCallback_;
    }
    if (raw || diagnostic) {
        // The raw callback sees every batch, stale ones included, since the generation check comes
        // later; a zero source skips the endpoint lookup.
        if (raw) {
            std::optional<std::int32_t> id;
            std::optional<std::string> name;
            if (batch.source != 0) {
                MIDIEndpoint endpoint = endpointFor(batch.source, "MIDI input");
                id = endpoint.id;
                name = std::move(endpoint.name);
            }
            raw(batch.rawReceiveBatch(id, std::move(name)));
        }
        if (diagnostic) {
            emitCallbackEvent(batch, diagnostic);
        }
    }

    const std::uint64_t current = receiveGeneration();
    // Stale batches stop here and never reach a decoder or deliver messages.
    if (batch.generation != current) {
        if (onTransportDiagnostic()) {
            Fields fields = sourceFields(batch.source);
            fields["byteCount"] = decimal(batch.bytes.size());
            fields["callbackCount"] = decimal(batch.callbackCount);
            fields["generation"] = decimal(batch.generation);
            fields["currentGeneration"] = decimal(current);
            emit("midi1.receive.discardedStaleCallback", std::move(fields));
        }
        return;
    }

    // Each source has its own decoder per generation, so SysEx from two inputs, or from before and
    // after a cancel, is never merged.
    const ReceiveStreamKey key{batch.source, batch.generation};
    auto found = receiveDecoders_.find(key);
    if (found == receiveDecoders_.end()) {
        // A missing decoder is created with the transport's message size limit.
        found = receiveDecoders_.emplace(key, MIDI1SysExStreamDecoder(maximumMessageBytes)).first;
    }
    const std::vector<MIDI1SysExStreamDecoder::Event> events = found->second.consume(batch.bytes);

    if (!lossy) {
        // A decoder with no open message is removed, so the map holds only streams that are
        // mid-SysEx.
        if (!found->second.isReceiving()) {
            receiveDecoders_.erase(found);
        }
        handleDecoderEvents(events, batch.source, batch.generation);
        return;
    }

    // Every byte of a lossy batch arrived before the loss, so the messages it
    // completes are whole; only the message still open at its end was cut.
    std::int64_t discarded = batch.droppedByteCount;
    // The open message's bytes are added to the native loss. Example: 10 dropped bytes and a cut
    // 40-byte message report 50.
    if (const auto cut = found->second.discardActiveMessage(overflowReason)) {
        discarded += cut->discardedByteCount;
    }
    // The decoder is erased either way, so the source's next batch starts a fresh stream.
    receiveDecoders_.erase(found);
    // The loss is reported only if the generation is still current after the events are handled.
    if (handleDecoderEvents(events, batch.source, batch.generation)) {
        reportMalformedReceive(overflowReason, discarded, batch.source);
    }
}

void CoreMIDITransport::emitCallbackEvent(const NativeMIDIReceiveBatch& batch,
                                          const TransportDiagnosticHandler& diagnostic) {
    // Built without endpoint details, only to ask whether the ring counters balance.
    const MIDIRawReceiveBatch raw = batch.rawReceiveBatch(std::nullopt, std::nullopt);
    Fields fields = sourceFields(batch.source);
    const auto put = [&fields](const char* key, std::string value) { fields[key] = std::move(value); };
    put("generation", decimal(batch.generation));
    put("diagnosticsEpoch", decimal(batch.diagnosticsEpoch));
    put("batchSequence", decimal(batch.batchSequence));
    put("firstCallbackSequence", decimal(batch.firstCallbackSequence));
    put("lastCallbackSequence", decimal(batch.lastCallbackSequence));
    put("callbackCount", decimal(batch.callbackCount));
    put("packetCount", decimal(batch.packetCount));
    put("byteCount", decimal(batch.bytes.size()));
    put("observedByteCount", decimal(batch.observedByteCount));
    put("acceptedByteCount", decimal(batch.acceptedByteCount));
    put("filteredRealtimeByteCount", decimal(batch.filteredRealtimeByteCount));
    put("droppedByteCount", decimal(batch.droppedByteCount));
    put("cancelledPendingByteCount", decimal(batch.cancelledPendingByteCount));
    put("pendingCallbackOwnedByteCount", decimal(batch.pendingCallbackOwnedByteCount));
    put("minimumCallbackByteCount", decimal(batch.minimumCallbackByteCount));
    put("maximumCallbackByteCount", decimal(batch.maximumCallbackByteCount));
    put("minimumPacketByteCount", decimal(batch.minimumPacketByteCount));
    put("maximumPacketByteCount", decimal(batch.maximumPacketByteCount));
    put("ringHighWaterMark", decimal(batch.queueHighWaterByteCount));
    put("queueHighWaterDescriptorCount", decimal(batch.queueHighWaterDescriptorCount));
    put("cumulativeObservedByteCount", decimal(batch.cumulativeObservedByteCount));
    put("cumulativeAcceptedByteCount", decimal(batch.cumulativeAcceptedByteCount));
    put("cumulativeFilteredRealtimeByteCount", decimal(batch.cumulativeFilteredRealtimeByteCount));
    put("cumulativeDrainedByteCount", decimal(batch.cumulativeDrainedByteCount));
    put("cumulativeDroppedByteCount", decimal(batch.cumulativeDroppedByteCount));
    put("cumulativeCancelledPendingByteCount", decimal(batch.cumulativeCancelledPendingByteCount));
    // Observed bytes never carry a hash, and this field always says so.
    put("observedFNV1a64", "unavailableByDesign");
    put("acceptedFNV1a64", hashText(batch.hashesAvailable, batch.acceptedFNV1a64));
    put("drainedFNV1a64", hashText(batch.hashesAvailable, batch.drainedFNV1a64));
    put("maximumCallbackDurationNanoseconds", decimal(batch.maximumCallbackDurationNanoseconds));
    put("maximumCallbackGapNanoseconds", decimal(batch.maximumCallbackGapNanoseconds));
    put("maximumWorkerLagNanoseconds", decimal(batch.maximumWorkerLagNanoseconds));
    put("callbackByteLengthBuckets", bucketList(batch.callbackByteLengthBuckets));
    put("packetByteLengthBuckets", bucketList(batch.packetByteLengthBuckets));
    put("ringConservationExact", raw.ringConservationIsExact() ? "true" : "false");
    put("protocol", "MIDI1Raw");
    diagnostic(MIDITransportDiagnosticEvent{"midi1.receive.callback", std::move(fields)});
}

// Returns whether the generation is still current after the events, which tells decode whether to
// report a lossy batch.
bool CoreMIDITransport::handleDecoderEvents(const std::vector<MIDI1SysExStreamDecoder::Event>& events,
                                            MIDIEndpointRef source, std::uint64_t generation) {
    using Decoder = MIDI1SysExStreamDecoder;
    for (const Decoder::Event& event : events) {
        // Checked before each event, since a delivered message or a callback may cancel receive;
        // the remaining events are then dropped.
        if (receiveGeneration() != generation) {
            return false;
        }
        // The handler is looked up per event, so one set or cleared mid-batch applies from the
        // next event.
        const bool diagnostics = static_cast<bool>(onTransportDiagnostic());
        std::visit(
            [&](const auto& value) {
                using Value = std::decay_t<decltype(value)>;
                // Whole messages and malformed reports are handled whether or not diagnostics are
                // wanted; every other event only produces a diagnostic.
                if constexpr (std::is_same_v<Value, Decoder::Event::Message>) {
                    deliverReceivedMessage(value.bytes, source, generation);
                } else if constexpr (std::is_same_v<Value, Decoder::Malformed>) {
                    reportMalformedReceive(value.reason, value.discardedByteCount, source);
                } else if (diagnostics) {
                    Fields fields = sourceFields(source);
                    std::string name;
                    if constexpr (std::is_same_v<Value, Decoder::Transition>) {
                        if (std::holds_alternative<Decoder::Transition::Start>(value.value)) {
                            name = "midi1.sysex.start";
                        } else if (const auto* more = std::get_if<Decoder::Transition::Continuation>(&value.value)) {
                            name = "midi1.sysex.continue";
                            fields["payloadByteCount"] = decimal(more->payloadByteCount);
                        } else {
                            name = "midi1.sysex.end";
                            fields["messageByteCount"] =
                                decimal(std::get<Decoder::Transition::End>(value.value).messageByteCount);
                        }
                    } else if constexpr (std::is_same_v<Value, Decoder::Event::Realtime>) {
                        name = "midi1.realtime";
                        fields["status"] = hexByte(value.byte);
                    } else {
                        // The remaining alternative is a system-common byte seen outside any SysEx
                        // message.
                        name = "midi1.systemCommon.ignored";
                        fields["status"] = hexByte(value.byte);
                        fields["reason"] = "no active SysEx message";
                    }
                    emit(name, std::move(fields));
                }
            },
            event.value);
    }
    return receiveGeneration() == generation;
}

void CoreMIDITransport::deliverReceivedMessage(const Bytes& message, MIDIEndpointRef source,
                                               std::uint64_t generation) {
    if (onTransportDiagnostic()) {
        Fields fields = sourceFields(source);
        fields["messageByteCount"] = decimal(message.size());
        emit("midi1.sysex.message", std::move(fields));
    }
    // Re-checked after the diagnostic event, whose handler may have cancelled receive.
    if (receiveGeneration() != generation) {
        return;
    }
    // The validation only feeds the diagnostic event, so it runs only when one is wanted.
    if (onTransportDiagnostic()) {
        if (const auto validation = MachinedrumDumpValidator::validate(message)) {
            Fields fields = sourceFields(source);
            fields["command"] = hexByte(static_cast<std::uint8_t>(validation->command));
            fields["position"] =
                validation->encodedPosition ? decimal(*validation->encodedPosition) : std::string("unavailable");
            fields["messageByteCount"] = decimal(validation->messageByteCount);
            fields["valid"] = validation->isValid() ? "true" : "false";
            fields["storedChecksum"] = optionalDecimal(validation->storedChecksum);
            fields["calculatedChecksum"] = optionalDecimal(validation->calculatedChecksum);
            fields["storedDocumentLength"] = optionalDecimal(validation->storedDocumentLength);
            fields["requiredDocumentLength"] = decimal(validation->requiredDocumentLength);
            emit("machinedrum.receive.validation", std::move(fields));
            // The validation event's handler may also have moved the generation, so delivery stops
            // here if it did.
            if (receiveGeneration() != generation) {
                return;
            }
        }
    }
    // The receive handler gets the message only if the generation is still the batch's.
    const ReceiveBytesHandler receive = onReceiveBytes();
    if (receive && receiveGeneration() == generation) {
        receive(message);
    }
}

void CoreMIDITransport::reportMalformedReceive(const std::string& reason, std::int64_t discardedByteCount,
                                               MIDIEndpointRef source) {
    std::uint64_t total = 0;
    {
        const std::lock_guard state(stateLock_);
        // The running issue count is bumped under the state lock, so each report gets its own
        // total.
        total = ++receiveIssueCount_;
    }
    if (onTransportDiagnostic()) {
        Fields fields = sourceFields(source);
        fields["reason"] = reason;
        fields["discardedByteCount"] = decimal(discardedByteCount);
        fields["totalCount"] = decimal(total);
        emit("midi1.sysex.malformed", std::move(fields));
    }
    if (const TransportIssueHandler issue = onTransportIssue()) {
        std::optional<std::int32_t> id;
        // A zero source has no endpoint, so the issue carries no id.
        if (source != 0) {
            id = endpointFor(source, "MIDI input").id;
        }
        issue(MIDITransportIssue::malformedReceive(id, reason, discardedByteCount, total));
    }
}

void CoreMIDITransport::scheduleReceiveStateReset(std::uint64_t keepingGeneration, std::string reason) {
    workerQueue_->async([weak = weak_from_this(), keepingGeneration, reason = std::move(reason)] {
        const auto transport = weak.lock();
        // A later bump makes this reset obsolete; the later one follows.
        if (transport && transport->receiveGeneration() == keepingGeneration) {
            transport->resetReceiveState(keepingGeneration, reason);
        }
    });
}

// Runs on the worker queue; decoders of the kept generation stay, all others are removed and their
// open messages discarded.
void CoreMIDITransport::resetReceiveState(std::uint64_t keepingGeneration, const std::string& reason) {
    std::int64_t sum = 0;
    for (auto entry = receiveDecoders_.begin(); entry != receiveDecoders_.end();) {
        if (entry->first.generation == keepingGeneration) {
            ++entry;
            continue;
        }
        const ReceiveStreamKey key = entry->first;
        // The decoder is moved out before the erase so its open message can still be discarded and
        // counted.
        MIDI1SysExStreamDecoder decoder = std::move(entry->second);
        entry = receiveDecoders_.erase(entry);
        const auto discarded = decoder.discardActiveMessage(reason);
        // A decoder with no open message is removed without an event.
        if (!discarded) {
            continue;
        }
        sum += discarded->discardedByteCount;
        if (onTransportDiagnostic()) {
            Fields fields = sourceFields(key.source);
            fields["reason"] = reason;
            fields["discardedByteCount"] = decimal(discarded->discardedByteCount);
            fields["generation"] = decimal(key.generation);
            emit("midi1.receive.stateReset", std::move(fields));
        }
    }
    // When nothing was discarded, one event with a zero count still records the reset for the kept
    // generation.
    if (sum == 0) {
        emit("midi1.receive.stateReset",
             {{"reason", reason}, {"discardedByteCount", "0"}, {"generation", decimal(keepingGeneration)}});
    }
}

void CoreMIDITransport::cancelPendingReceives() {
    // The selection lock is taken before the state lock and holds the selected input steady while
    // the generation changes.
    const std::lock_guard selection(inputSelectionLock_);
    std::uint64_t generation = 0;
    std::shared_ptr<NativeMIDIReceiveIngress> ingress;
    {
        const std::lock_guard state(stateLock_);
        // Every batch and drain tagged with the old generation is now stale.
        receiveGeneration_ = nextStamp(receiveGeneration_);
        generation = receiveGeneration_;
        if (const auto found = inputConnections_.find(selectedInput_); found != inputConnections_.end()) {
            ingress = found->second;
        }
    }
    if (ingress) {
        // The ingress learns the new generation outside the state lock, so its later batches carry
        // it.
        ingress->setGeneration(generation);
    }
    // Decoders of older generations are cleared later on the worker queue, behind decode jobs
    // already posted.
    scheduleReceiveStateReset(generation, "MIDI receive cancelled");
}

} // namespace q7
