// The producer: runs inside the platform's read callback. It never locks,
// allocates or blocks; it stores into the preallocated ring and descriptor
// queue, counts every byte exactly once (accepted, filtered, dropped,
// cancelled or pending), and signals the worker at most once per callback.
//
// Three rules let the transport see exactly where input was lost: bytes are
// published in whole SysEx messages or in runs of at most 256 bytes; a loss is
// reported in the descriptor sequence before any byte that arrived after it;
// an unfinished message that cannot be completed is discarded and counted,
// never delivered in part.

#include "ingress/Q7MIDIIngressHandle.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr std::uint8_t sysExStart = 0xF0;
constexpr std::uint8_t sysExEnd = 0xF7;
constexpr std::uint8_t timingClock = 0xF8;
constexpr std::uint8_t activeSensing = 0xFE;

constexpr std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) noexcept {
    const std::uint64_t sum = a + b;
    return sum < a ? Q7AllOnes : sum;
}

std::uint64_t pendingBytes(const Q7MIDIIngressHandle::Producer& producer) noexcept {
    return producer.ringWritePosition - producer.ringPublishedPosition;
}

// Forgets the unpublished bytes; returns how many there were.
std::uint64_t discardPendingBytes(Q7MIDIIngressHandle& ingress) noexcept {
    auto& producer = ingress.producer;
    const std::uint64_t discarded = pendingBytes(producer);
    producer.ringWritePosition = producer.ringPublishedPosition;
    producer.ringWriteSlot = producer.ringPublishedPosition % ingress.ringCapacity;
    return discarded;
}

// Forgets the open message: the unpublished bytes and the state of being
// inside SysEx. Returns how many bytes it forgot.
std::uint64_t forgetOpenMessage(Q7MIDIIngressHandle& ingress) noexcept {
    const std::uint64_t forgotten = discardPendingBytes(ingress);
    ingress.producer.insideSysEx = false;
    return forgotten;
}

void raiseHighWaterMarks(Q7MIDIIngressHandle& ingress) noexcept {
    auto& producer = ingress.producer;
    const std::uint64_t bytesOutstanding =
        producer.ringWritePosition - ingress.publishedRingReadPosition.load(std::memory_order_acquire);
    const std::uint64_t descriptorsOutstanding =
        producer.descriptorWriteIndex - ingress.publishedReadIndex.load(std::memory_order_acquire);
    producer.totals.ringHighWaterByteCount = std::max(producer.totals.ringHighWaterByteCount, bytesOutstanding);
    producer.totals.queueHighWaterDescriptorCount =
        std::max(producer.totals.queueHighWaterDescriptorCount, descriptorsOutstanding);
}

// The totals as they stand now, with the current callback's counts.
Q7IngressTotals currentTotals(const Q7MIDIIngressHandle& ingress, const Q7CallbackTally& tally) noexcept {
    const auto& producer = ingress.producer;
    Q7IngressTotals totals = producer.totals;
    totals.packetCount += tally.packetCount;
    totals.observedByteCount += tally.observedByteCount;
    totals.filteredRealtimeByteCount += tally.filteredRealtimeByteCount;
    totals.droppedByteCount += tally.droppedByteCount;
    totals.pendingByteCount = pendingBytes(producer);
    return totals;
}

// The slot at the write index, cleared and stamped with the producer's state.
Q7MIDIIngressDescriptor& fillNextSlot(Q7MIDIIngressHandle& ingress, std::uint8_t kind, std::uint64_t time) noexcept {
    const auto& producer = ingress.producer;
    Q7MIDIIngressDescriptor& descriptor =
        ingress.descriptors[producer.descriptorWriteIndex % ingress.descriptorCapacity];
    std::memset(static_cast<void*>(&descriptor), 0, sizeof descriptor);
    descriptor.kind = kind;
    descriptor.diagnosticsEnabled = producer.diagnosticsEnabled ? 1 : 0;
    descriptor.generation = producer.generation;
    descriptor.diagnosticsEpoch = producer.diagnosticsEpoch;
    // Only descriptors published with diagnostics on carry a time, so that a
    // batch without diagnostics reports no worker lag.
    descriptor.publishTime = producer.diagnosticsEnabled ? time : 0;
    return descriptor;
}

bool lossPending(const Q7MIDIIngressMetrics& metrics) noexcept {
    return metrics.droppedByteCount != 0 || metrics.cancelledPendingByteCount != 0 || metrics.uncountedLossCount != 0;
}

// An overflow the platform could not count: the open message lost bytes, so
// it is dropped whole, and the loss is counted once.
void recordUncountedLoss(Q7MIDIIngressHandle& ingress) noexcept {
    auto& producer = ingress.producer;
    const std::uint64_t discarded = forgetOpenMessage(ingress);
    producer.metrics.droppedByteCount = saturatingAdd(producer.metrics.droppedByteCount, discarded);
    producer.totals.droppedByteCount += discarded;
    producer.metrics.uncountedLossCount = saturatingAdd(producer.metrics.uncountedLossCount, 1);
    producer.totals.uncountedLossCount += 1;
}

// Applies a requested generation unless the queue has no room for the
// metrics it must flush first; until then bytes keep the old generation.
void applyGenerationChange(Q7MIDIIngressHandle& ingress, std::uint64_t time, bool& published) noexcept {
    auto& producer = ingress.producer;
    const std::uint64_t requested = ingress.requestedGeneration.load(std::memory_order_acquire);
    if (requested == producer.generation) {
        return;
    }
    const bool queueFull = Q7FreeDescriptorSlots(ingress) == 0;
    const bool postpone = pendingBytes(producer) == 0 ? Q7MetricsPending(producer.metrics) && queueFull : queueFull;
    if (postpone) {
        return;
    }
    Q7CancelPendingBytes(ingress);
    published = Q7PublishMetricsDescriptor(ingress, time, true, {}) || published;
    producer.generation = requested;
    ingress.pendingCallbackOwnedByteCount.store(0, std::memory_order_release);
}

// Applies a requested diagnostics change unless the queue has no room for the
// metrics of the old epoch; returns false while it is postponed.
bool applyDiagnosticsChange(Q7MIDIIngressHandle& ingress, std::uint64_t time, bool& published) noexcept {
    auto& producer = ingress.producer;
    const std::uint64_t requested = ingress.requestedDiagnosticsEpoch.load(std::memory_order_acquire);
    if (requested == producer.diagnosticsEpoch) {
        return true;
    }
    if (Q7MetricsPending(producer.metrics) && Q7FreeDescriptorSlots(ingress) == 0) {
        return false;
    }
    published = Q7PublishMetricsDescriptor(ingress, time, true, {}) || published;
    producer.diagnosticsEpoch = requested;
    producer.diagnosticsEnabled = ingress.requestedDiagnosticsEnabled.load(std::memory_order_acquire);
    producer.lastCallbackTime = 0;
    return true;
}

// The per-callback size measurements, kept only while diagnostics are on.
struct CallbackSizes {
    std::uint64_t minimumPacket = Q7AllOnes;
    std::uint64_t maximumPacket = 0;
    Q7LengthBuckets packetBuckets{};

    void addPacket(std::uint64_t length) noexcept {
        minimumPacket = std::min(minimumPacket, length);
        maximumPacket = std::max(maximumPacket, length);
        ++packetBuckets[Q7LengthBucket(length)];
    }
};

// The producer's ring position, copied into locals while bytes are stored:
// a store into the byte ring may alias anything in memory, so fields read
// through the handle would be reloaded and rewritten on every byte.
struct RingCursor {
    std::uint64_t write;
    std::uint64_t slot;
    std::uint64_t limit; // no room once write reaches it
    std::uint64_t published;
    bool insideSysEx;

    static RingCursor of(const Q7MIDIIngressHandle::Producer& producer) noexcept {
        return {producer.ringWritePosition, producer.ringWriteSlot, producer.ringReadLimit,
                producer.ringPublishedPosition, producer.insideSysEx};
    }

    void storeInto(Q7MIDIIngressHandle::Producer& producer) const noexcept {
        producer.ringWritePosition = write;
        producer.ringWriteSlot = slot;
        producer.ringReadLimit = limit;
        producer.insideSysEx = insideSysEx;
    }
};

// Every byte of every packet. Returns whether data was published.
//
// Ordinary bytes (below 0xF0) are copied in spans: as many as fit before the
// next status byte, the end of the ring's free room or of its storage, or the
// end of a 256-byte run. Status bytes from 0xF0 up go one at a time, since
// they start or end messages or are filtered.
bool captureBytes(Q7MIDIIngressHandle& ingress, const q7::MIDIPacketList& packets, std::uint64_t time,
                  bool diagnostics, bool dropping, Q7CallbackTally& tally, CallbackSizes& sizes) noexcept {
    auto& producer = ingress.producer;
    std::uint8_t* const ring = ingress.ring;
    const std::uint64_t capacity = ingress.ringCapacity;
    std::uint64_t packetCount = tally.packetCount;
    std::uint64_t observed = tally.observedByteCount;
    std::uint64_t filtered = tally.filteredRealtimeByteCount;
    std::uint64_t dropped = tally.droppedByteCount;
    RingCursor cursor = RingCursor::of(producer);
    bool dataPublished = false;

    const auto advance = [&](std::uint64_t count) {
        cursor.write += count;
        cursor.slot += count;
        if (cursor.slot == capacity) {
            cursor.slot = 0;
        }
    };
    const auto publishPending = [&](bool endsMessage) {
        const std::uint64_t pending = cursor.write - cursor.published;
        cursor.storeInto(producer);
        const bool published =
            Q7PublishDataDescriptor(ingress, time, Q7CallbackTally{packetCount, observed, filtered, dropped});
        cursor = RingCursor::of(producer);
        if (endsMessage) {
            cursor.insideSysEx = false;
        }
        if (published) {
            dataPublished = true;
        } else {
            dropped += pending;
            dropping = true;
        }
    };

    for (const q7::MIDIPacket& packet : packets.packets) {
        const q7::ByteSpan bytes = packet.bytes();
        if (diagnostics) {
            sizes.addPacket(bytes.size());
        }
        const std::uint8_t* const data = bytes.data();
        const std::size_t size = bytes.size();
        std::size_t i = 0;
        while (i < size) {
            if (dropping) {
                for (; i < size; ++i) {
                    ++observed;
                    if (data[i] == timingClock || data[i] == activeSensing) {
                        ++filtered;
                    } else {
                        ++dropped;
                    }
                }
                break;
            }
            if (cursor.write >= cursor.limit) {
                cursor.limit = ingress.publishedRingReadPosition.load(std::memory_order_acquire) + capacity;
            }
            const std::uint8_t byte = data[i];
            if (cursor.write >= cursor.limit) { // the ring is full
                ++observed;
                ++i;
                if (byte == timingClock || byte == activeSensing) {
                    ++filtered;
                } else {
                    ++dropped;
                    dropping = true;
                }
                continue;
            }
            if (byte < sysExStart) {
                const std::uint64_t room = std::min({cursor.limit - cursor.write, capacity - cursor.slot,
                                                     Q7MaximumRunBytes - (cursor.write - cursor.published),
                                                     static_cast<std::uint64_t>(size - i)});
                std::size_t end = i + 1;
                while (end < i + room && data[end] < sysExStart) {
                    ++end;
                }
                std::memcpy(ring + cursor.slot, data + i, end - i);
                advance(end - i);
                observed += end - i;
                i = end;
                if (cursor.write - cursor.published >= Q7MaximumRunBytes) {
                    publishPending(false);
                }
                continue;
            }
            ++observed;
            ++i;
            if (byte == timingClock || byte == activeSensing) {
                ++filtered;
                continue;
            }
            ring[cursor.slot] = byte;
            advance(1);
            if (byte == sysExStart) {
                cursor.insideSysEx = true;
            }
            if (byte == sysExEnd || cursor.write - cursor.published >= Q7MaximumRunBytes) {
                publishPending(byte == sysExEnd);
            }
        }
        ++packetCount;
    }
    cursor.storeInto(producer);
    tally = Q7CallbackTally{packetCount, observed, filtered, dropped};
    return dataPublished;
}

void addPerCallbackMetrics(Q7MIDIIngressMetrics& metrics, std::uint64_t sequence, const Q7CallbackTally& tally,
                           std::uint64_t droppedTotal) noexcept {
    if (metrics.callbackCount == 0) {
        metrics.firstCallbackSequence = sequence;
    }
    metrics.lastCallbackSequence = sequence;
    metrics.callbackCount = saturatingAdd(metrics.callbackCount, 1);
    metrics.packetCount = saturatingAdd(metrics.packetCount, tally.packetCount);
    metrics.observedByteCount = saturatingAdd(metrics.observedByteCount, tally.observedByteCount);
    metrics.filteredRealtimeByteCount =
        saturatingAdd(metrics.filteredRealtimeByteCount, tally.filteredRealtimeByteCount);
    metrics.droppedByteCount = saturatingAdd(metrics.droppedByteCount, droppedTotal);
}

void addDiagnosticMetrics(Q7MIDIIngressMetrics& metrics, const Q7CallbackTally& tally, const CallbackSizes& sizes,
                          std::uint64_t gap) noexcept {
    const std::uint64_t callbackBytes = tally.observedByteCount;
    metrics.minimumCallbackByteCount = std::min(metrics.minimumCallbackByteCount, callbackBytes);
    metrics.maximumCallbackByteCount = std::max(metrics.maximumCallbackByteCount, callbackBytes);
    if (tally.packetCount != 0) {
        metrics.minimumPacketByteCount = std::min(metrics.minimumPacketByteCount, sizes.minimumPacket);
    }
    metrics.maximumPacketByteCount = std::max(metrics.maximumPacketByteCount, sizes.maximumPacket);
    metrics.maximumCallbackGapNanoseconds = std::max(metrics.maximumCallbackGapNanoseconds, gap);
    auto& callbackBucket = metrics.callbackByteLengthBuckets[Q7LengthBucket(callbackBytes)];
    callbackBucket = saturatingAdd(callbackBucket, 1);
    for (std::size_t i = 0; i < sizes.packetBuckets.size(); ++i) {
        metrics.packetByteLengthBuckets[i] = saturatingAdd(metrics.packetByteLengthBuckets[i], sizes.packetBuckets[i]);
    }
}

// One capture, inside the in-flight count. The worker is signalled only when
// something was published.
void capture(Q7MIDIIngressHandle& ingress, const q7::MIDIPacketList& packets) noexcept {
    auto& producer = ingress.producer;
    const bool clockNeeded =
        producer.diagnosticsEnabled || ingress.requestedDiagnosticsEnabled.load(std::memory_order_relaxed);
    std::uint64_t t0 = clockNeeded ? ingress.clock.read() : 0;
    bool published = false;

    applyGenerationChange(ingress, t0, published);
    const bool diagnosticsChangeDone = applyDiagnosticsChange(ingress, t0, published);

    const bool diagnostics = producer.diagnosticsEnabled;
    if (diagnostics && !clockNeeded) { // turned on by a request that came after the first look
        t0 = ingress.clock.read();
    }
    bool dropping = !diagnosticsChangeDone;
    if (packets.inputOverflowed) {
        recordUncountedLoss(ingress);
    }
    // New bytes are refused while an earlier loss cannot yet be reported.
    if (lossPending(producer.metrics)) {
        if (Q7PublishMetricsDescriptor(ingress, t0, true, {})) {
            published = true;
        } else {
            dropping = true;
        }
    }

    producer.totals.callbackCount += 1;
    const std::uint64_t sequence = producer.totals.callbackCount;

    Q7CallbackTally tally{};
    CallbackSizes sizes;
    bool dataPublished = captureBytes(ingress, packets, t0, diagnostics, dropping, tally, sizes);

    // End-of-callback flush; an open SysEx message stays pending.
    if (!producer.insideSysEx && pendingBytes(producer) != 0) {
        const std::uint64_t pending = pendingBytes(producer);
        if (Q7PublishDataDescriptor(ingress, t0, tally)) {
            dataPublished = true;
        } else {
            tally.droppedByteCount += pending;
        }
    }

    const bool droppedInCallback = tally.droppedByteCount != 0;
    if (droppedInCallback) {
        raiseHighWaterMarks(ingress);
        tally.droppedByteCount += forgetOpenMessage(ingress);
    }
    producer.totals.packetCount += tally.packetCount;
    producer.totals.observedByteCount += tally.observedByteCount;
    producer.totals.filteredRealtimeByteCount += tally.filteredRealtimeByteCount;
    producer.totals.droppedByteCount += tally.droppedByteCount;

    std::uint64_t gap = 0;
    if (diagnostics) {
        if (producer.lastCallbackTime != 0 && t0 > producer.lastCallbackTime) {
            gap = ingress.clock.nanoseconds(t0 - producer.lastCallbackTime);
        }
        producer.lastCallbackTime = t0;
    } else {
        producer.lastCallbackTime = 0;
    }

    auto& metrics = producer.metrics;
    addPerCallbackMetrics(metrics, sequence, tally, tally.droppedByteCount);
    if (diagnostics) {
        addDiagnosticMetrics(metrics, tally, sizes, gap);
    }

    ingress.pendingCallbackOwnedByteCount.store(pendingBytes(producer), std::memory_order_release);
    raiseHighWaterMarks(ingress);

    const bool lossToReport = droppedInCallback || metrics.cancelledPendingByteCount != 0 ||
                              metrics.uncountedLossCount != 0;
    const bool publishMetricsNow = lossToReport || dataPublished || metrics.callbackCount >= Q7MetricsCallbackLimit;

    std::uint64_t t1 = 0;
    if (diagnostics) {
        t1 = ingress.clock.read();
        if (t1 > t0) {
            metrics.maximumCallbackDurationNanoseconds =
                std::max(metrics.maximumCallbackDurationNanoseconds, ingress.clock.nanoseconds(t1 - t0));
        }
    }

    if (!dataPublished) {
        if (publishMetricsNow && Q7PublishMetricsDescriptor(ingress, t1, lossToReport, {})) {
            published = true;
        }
        if (!published) {
            return;
        }
    } else if (Q7MetricsPending(metrics)) {
        // The counters travel with the callback's last data.
        Q7MIDIIngressDescriptor& last =
            ingress.descriptors[(producer.descriptorWriteIndex - 1) % ingress.descriptorCapacity];
        if (last.kind == Q7DescriptorKindData && last.generation == producer.generation) {
            Q7MoveProducerMetricsToDescriptor(metrics, last);
            last.totals = currentTotals(ingress, {});
        }
    }
    Q7PublishWriteIndexAndSignal(ingress);
}

} // namespace

std::uint64_t Q7LengthBucket(std::uint64_t length) noexcept {
    if (length >= 4096) {
        return 11;
    }
    if (length >= 512) {
        return 10;
    }
    // 0 -> 0, 1 -> 1, 2...3 -> 2, ..., 256...511 -> 9
    return static_cast<std::uint64_t>(std::bit_width(length));
}

bool Q7MetricsPending(const Q7MIDIIngressMetrics& metrics) noexcept {
    return metrics.callbackCount != 0 || lossPending(metrics);
}

std::uint64_t Q7FreeDescriptorSlots(const Q7MIDIIngressHandle& ingress) noexcept {
    const std::uint64_t outstanding =
        ingress.producer.descriptorWriteIndex - ingress.publishedReadIndex.load(std::memory_order_acquire);
    return ingress.descriptorCapacity - outstanding;
}

void Q7ResetProducerMetrics(Q7MIDIIngressMetrics& metrics) noexcept {
    metrics = Q7MIDIIngressMetrics{};
    metrics.minimumCallbackByteCount = Q7AllOnes;
    metrics.minimumPacketByteCount = Q7AllOnes;
}

void Q7MoveProducerMetricsToDescriptor(Q7MIDIIngressMetrics& metrics, Q7MIDIIngressDescriptor& descriptor) noexcept {
    descriptor.metrics = metrics;
    if (descriptor.metrics.minimumCallbackByteCount == Q7AllOnes) {
        descriptor.metrics.minimumCallbackByteCount = 0;
    }
    if (descriptor.metrics.minimumPacketByteCount == Q7AllOnes) {
        descriptor.metrics.minimumPacketByteCount = 0;
    }
    Q7ResetProducerMetrics(metrics);
}

bool Q7PublishDataDescriptor(Q7MIDIIngressHandle& ingress, std::uint64_t time, const Q7CallbackTally& tally) noexcept {
    auto& producer = ingress.producer;
    const std::uint64_t pending = pendingBytes(producer);
    if (pending == 0) {
        return true;
    }
    // The last free slot stays in reserve for the metrics that report a loss.
    if (Q7FreeDescriptorSlots(ingress) < 2) {
        discardPendingBytes(ingress);
        return false;
    }
    Q7MIDIIngressDescriptor& descriptor = fillNextSlot(ingress, Q7DescriptorKindData, time);
    descriptor.ringOffset = producer.ringPublishedPosition;
    descriptor.byteCount = pending;
    ++producer.descriptorWriteIndex;
    producer.ringPublishedPosition = producer.ringWritePosition;
    producer.totals.acceptedByteCount += pending;
    raiseHighWaterMarks(ingress);
    descriptor.totals = currentTotals(ingress, tally);
    return true;
}

bool Q7PublishMetricsDescriptor(Q7MIDIIngressHandle& ingress, std::uint64_t time, bool forced,
                                const Q7CallbackTally& tally) noexcept {
    auto& producer = ingress.producer;
    if (!Q7MetricsPending(producer.metrics)) {
        return false;
    }
    if (Q7FreeDescriptorSlots(ingress) < (forced ? 1U : 2U)) {
        return false;
    }
    Q7MIDIIngressDescriptor& descriptor = fillNextSlot(ingress, Q7DescriptorKindMetrics, time);
    Q7MoveProducerMetricsToDescriptor(producer.metrics, descriptor);
    ++producer.descriptorWriteIndex;
    raiseHighWaterMarks(ingress);
    descriptor.totals = currentTotals(ingress, tally);
    return true;
}

void Q7CancelPendingBytes(Q7MIDIIngressHandle& ingress) noexcept {
    auto& producer = ingress.producer;
    const std::uint64_t cancelled = forgetOpenMessage(ingress);
    producer.metrics.cancelledPendingByteCount = saturatingAdd(producer.metrics.cancelledPendingByteCount, cancelled);
    producer.totals.cancelledPendingByteCount += cancelled;
}

void Q7PublishWriteIndexAndSignal(Q7MIDIIngressHandle& ingress) noexcept {
    // Sequentially consistent with the worker's announcement that it waits:
    // either it sees the new index and does not wait, or this sees it waiting.
    ingress.publishedWriteIndex.store(ingress.producer.descriptorWriteIndex, std::memory_order_seq_cst);
    if (ingress.workerWaiting.load(std::memory_order_seq_cst)) {
        sem_post(&ingress.semaphore);
    }
}

extern "C" void Q7MIDIIngressCapturePacketList(Q7MIDIIngressHandle* ingress,
                                               const q7::MIDIPacketList* packets) noexcept {
    if (ingress == nullptr || packets == nullptr || !Q7IngressEnter(ingress->inFlight)) {
        return;
    }
    capture(*ingress, *packets);
    Q7IngressLeave(ingress->inFlight);
}
