#pragma once

// An ingress without a worker thread, with a clock the test drives: captures
// run on the test's thread and drain() delivers the published batches there,
// so every step can be checked in order.

#include "core/base/Bytes.hpp"
#include "ingress/Q7MIDIIngressHandle.hpp"
#include "platform/midi/MIDIPacketListBuilder.hpp"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace q7::testing_support {

// A delivered batch with a copy of its bytes.
struct DeliveredBatch {
    Q7MIDIIngressBatch record;
    Bytes bytes;
};

struct ManualIngressSizes {
    std::uint64_t ring = 4096;
    std::uint64_t descriptors = 64;
    std::uint64_t delivery = 4096;
};

class ManualIngress {
public:
    using Sizes = ManualIngressSizes;

    explicit ManualIngress(Sizes sizes = {}, std::uint64_t generation = 1, std::uint32_t source = 7) {
        Q7IngressConfiguration configuration;
        configuration.clock = Q7IngressClock{.now = &ManualIngress::readClock, .context = this};
        configuration.startsWorkerThread = false;
        handle = Q7IngressCreate(source, generation, sizes.ring, sizes.descriptors, sizes.delivery,
                                 &ManualIngress::record, this, configuration);
    }
    ~ManualIngress() { destroy(); }
    ManualIngress(const ManualIngress&) = delete;
    ManualIngress& operator=(const ManualIngress&) = delete;

    // One read callback with one packet per list entry.
    void capture(std::initializer_list<Bytes> packets, bool inputOverflowed = false) {
        MIDIPacketListBuilder builder;
        for (const Bytes& packet : packets) {
            builder.add(packet);
        }
        if (inputOverflowed) {
            builder.markInputOverflow();
        }
        const MIDIPacketList list = builder.list();
        Q7MIDIIngressCapturePacketList(handle, &list);
    }

    // The batches delivered since the last call, draining what is published.
    std::vector<DeliveredBatch> drain() {
        Q7IngressDrainPublished(*handle);
        return takeDelivered();
    }

    std::vector<DeliveredBatch> takeDelivered() {
        std::vector<DeliveredBatch> taken;
        taken.swap(delivered_);
        return taken;
    }

    // Destroys the ingress, which delivers its last batches here.
    std::vector<DeliveredBatch> destroy() {
        Q7MIDIIngressDestroy(handle);
        handle = nullptr;
        return takeDelivered();
    }

    // The descriptors published and not yet drained.
    std::vector<Q7MIDIIngressDescriptor> published() const {
        std::vector<Q7MIDIIngressDescriptor> descriptors;
        const std::uint64_t end = handle->publishedWriteIndex.load();
        for (std::uint64_t i = handle->worker.descriptorReadIndex; i != end; ++i) {
            descriptors.push_back(handle->descriptors[i % handle->descriptorCapacity]);
        }
        return descriptors;
    }

    // Times the worker was signalled and has not yet taken.
    int wakeCount() {
        int value = 0;
        sem_getvalue(&handle->semaphore, &value);
        return value;
    }

    std::uint64_t pendingCallbackOwnedByteCount() const { return Q7MIDIIngressPendingCallbackOwnedByteCount(handle); }

    Q7MIDIIngressHandle* handle = nullptr;
    // Each read of the clock first moves it on by clockStep ticks.
    std::uint64_t clockTicks = 1'000;
    std::uint64_t clockStep = 0;

private:
    static std::uint64_t readClock(void* context) noexcept {
        auto* self = static_cast<ManualIngress*>(context);
        self->clockTicks += self->clockStep;
        return self->clockTicks;
    }

    static void record(void* context, const Q7MIDIIngressBatch* batch) {
        static_cast<ManualIngress*>(context)->delivered_.push_back(
            {*batch, Bytes(batch->bytes, batch->bytes + batch->byteCount)});
    }

    std::vector<DeliveredBatch> delivered_;
};

inline Bytes repeated(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

} // namespace q7::testing_support
