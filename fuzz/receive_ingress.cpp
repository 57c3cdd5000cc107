// The receive ingress driven by arbitrary MIDI input in tiny storage: read
// callbacks of any bytes and packet sizes, overflows, generation and
// diagnostics changes and drains in any order. Every batch must balance its
// counters, carry the hash of the bytes really delivered in its epoch, and the
// last batch must account for every byte fed. The worker runs on this thread.

#include "core/base/FNV1a64.hpp"
#include "ingress/Q7MIDIIngressHandle.hpp"
#include "platform/midi/MIDIPacketListBuilder.hpp"

#include <cstdlib>

namespace {

// Checks each delivered batch as it arrives and keeps the last one for the totals checked after
// destroy.
struct Observer {
    // Batch sequence numbers must start at 1 and rise by exactly one per batch.
    std::uint64_t expectedSequence = 1;
    std::uint64_t epoch = 0;
    std::uint64_t hash = q7::FNV1a64::offsetBasis;
    std::uint64_t deliveryCapacity = 0;
    Q7MIDIIngressBatch last{};
    bool delivered = false;

    static void receive(void* context, const Q7MIDIIngressBatch* batch) {
        auto& observer = *static_cast<Observer*>(context);
        // Aborts when a batch's counters do not balance, when it is out of sequence, or when it
        // holds more bytes than the delivery capacity.
        if (!Q7BatchBalances(*batch) || batch->batchSequence != observer.expectedSequence++ ||
            batch->byteCount > observer.deliveryCapacity) {
            std::abort();
        }
        // A new diagnostics epoch restarts the running hash, so the hash covers only the bytes
        // delivered in the current epoch.
        if (batch->diagnosticsEpoch != observer.epoch) {
            observer.epoch = batch->diagnosticsEpoch;
            observer.hash = q7::FNV1a64::offsetBasis;
        }
        observer.hash = q7::FNV1a64::fold(observer.hash, batch->bytes, batch->byteCount);
        // When hashes are present, both the accepted and the drained hash must equal the hash of
        // the bytes delivered in this epoch.
        if (batch->hashesAvailable != 0 &&
            (batch->acceptedFNV1a64 != observer.hash || batch->drainedFNV1a64 != observer.hash)) {
            std::abort();
        }
        for (std::size_t i = 0; i < batch->byteCount; ++i) {
            // F8 (timing clock) and FE (active sensing) are filtered out and must never be
            // delivered. The feeder counts them separately.
            if (batch->bytes[i] == 0xF8 || batch->bytes[i] == 0xFE) {
                std::abort();
            }
        }
        // A copy, because the last batch is read after the ingress that sent it is destroyed.
        observer.last = *batch;
        observer.delivered = true;
    }
};

std::uint64_t tickingClock(void* context) noexcept {
    // Each call advances the counter by one, so readings strictly increase. Since ticks starts at
    // 1, the first reading is 2.
    return ++*static_cast<std::uint64_t*>(context);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    Observer observer;
    // Each size byte picks one of four sizes: 256, 384, 512 or 640.
    observer.deliveryCapacity = 256 + data[2] % 4 * 128;
    std::uint64_t ticks = 1;
    Q7IngressConfiguration configuration;
    configuration.clock = Q7IngressClock{.now = tickingClock, .context = &ticks, .numerator = 3, .denominator = 2};
    // Without a worker thread, batches are delivered on this thread during drains and destroy.
    configuration.startsWorkerThread = false;
    Q7MIDIIngressHandle* ingress = Q7IngressCreate(1, 1, 256 + data[0] % 4 * 128, 4 + data[1] % 13,
                                                   observer.deliveryCapacity, &Observer::receive, &observer,
                                                   configuration);
    std::uint64_t fedBytes = 0;
    std::uint64_t fedFiltered = 0;
    std::uint64_t callbacks = 0;
    std::uint64_t generation = 1;
    q7::MIDIPacketListBuilder builder;
    std::size_t at = 3;
    while (at < size) {
        const std::uint8_t operation = data[at++];
        // Operation % 8 selects: 0 bumps the generation, 1 sets diagnostics from bit 7, 2 drains,
        // and 3 to 7 feed a read callback.
        switch (operation % 8) {
        case 0:
            Q7MIDIIngressSetGeneration(ingress, ++generation);
            break;
        case 1:
            Q7MIDIIngressSetDiagnosticsEnabled(ingress, (operation & 0x80) != 0);
            break;
        case 2:
            Q7IngressDrainPublished(*ingress);
            break;
        default: { // a read callback: up to 4 packets, the high bits give their sizes
            builder.clear();
            // Bits 3 and 4 give one to four packets. For example, 0x1B has 0x1B % 8 = 3 (a
            // callback) and (0x1B >> 3) & 3 = 3, so four packets. Its bit 7 is clear, so it marks
            // no overflow.
            const std::size_t packets = operation >> 3 & 3;
            for (std::size_t p = 0; p <= packets && at < size; ++p) {
                // Each packet asks for 1 to 64 bytes, clamped to what remains. It is empty if its
                // size byte was the last one.
                const std::size_t wanted = 1 + data[at++] % 64;
                const std::size_t length = std::min(wanted, size - at);
                builder.add(q7::ByteSpan(data + at, length));
                for (std::size_t i = 0; i < length; ++i) {
                    fedFiltered += data[at + i] == 0xF8 || data[at + i] == 0xFE ? 1U : 0U;
                }
                fedBytes += length;
                at += length;
            }
            if ((operation & 0x80) != 0) {
                builder.markInputOverflow();
            }
            const q7::MIDIPacketList list = builder.list();
            Q7MIDIIngressCapturePacketList(ingress, &list);
            ++callbacks;
            break;
        }
        }
    }
    Q7MIDIIngressDestroy(ingress); // delivers the last batches here
    // With no callbacks nothing was fed, so there are no totals to check.
    if (callbacks != 0) {
        const Q7MIDIIngressBatch& last = observer.last;
        // The last batch's cumulative counts must match everything fed, and no callback-owned
        // bytes may remain pending.
        if (!observer.delivered || last.cumulativeObservedByteCount != fedBytes ||
            last.cumulativeFilteredRealtimeByteCount != fedFiltered || last.cumulativeCallbackCount != callbacks ||
            last.pendingCallbackOwnedByteCount != 0) {
            std::abort();
        }
    }
    return 0;
}
