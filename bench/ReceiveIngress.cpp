// Throughput of the receive ingress: 256 MiB of SysEx traffic in packets of 3
// to 256 bytes, pushed through the producer on this thread and delivered by
// the worker thread, with the transport's storage sizes. Reports bytes per
// second, the heap allocations made inside the producer (must be 0), the
// bytes dropped (0: the feeder waits while a quarter of the descriptor queue
// is outstanding) and whether every batch balanced its counters and hashes.

#include "ingress/Q7MIDIIngressHandle.hpp"
#include "midi/transport/NativeMIDIReceiveIngress.hpp"
#include "platform/midi/MIDIPacketListBuilder.hpp"

#include <benchmark/benchmark.h>

#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

namespace {

// Heap allocations are counted only while this thread is inside the producer.
thread_local bool countingAllocations = false;
std::atomic<std::uint64_t> producerAllocations{0};

void* allocate(std::size_t size, std::size_t alignment = 0) noexcept {
    if (countingAllocations) {
        producerAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (size == 0) {
        size = 1;
    }
    if (alignment > alignof(std::max_align_t)) {
        return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    }
    return std::malloc(size);
}

// Out of line, so that the compiler does not pair a free with an inlined new.
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }

} // namespace

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* p = allocate(size, static_cast<std::size_t>(alignment))) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace {

constexpr std::uint64_t pushedBytes = 256ULL << 20;
constexpr std::uint64_t ringBytes = 16'777'216;
constexpr std::uint64_t descriptorCount = 65'536;
constexpr std::uint64_t deliveryBytes = 1'048'576;

// One read callback per packet: SysEx messages of 8 to 2,048 bytes, cut into
// packets of 3 to 256 bytes, about 4 MiB of them, reused round after round.
struct Traffic {
    std::vector<q7::MIDIPacket> packets;
    std::uint64_t byteCount = 0;

    Traffic() {
        std::mt19937_64 random(0x1A9E55);
        q7::Bytes stream;
        while (stream.size() < (4U << 20)) {
            const std::size_t payload = 6 + random() % 2041;
            stream.push_back(0xF0);
            for (std::size_t i = 0; i < payload; ++i) {
                stream.push_back(static_cast<std::uint8_t>(random() & 0x7F));
            }
            stream.push_back(0xF7);
        }
        std::size_t offset = 0;
        while (offset < stream.size()) {
            const std::size_t length = std::min<std::size_t>(3 + random() % 254, stream.size() - offset);
            q7::MIDIPacket& packet = packets.emplace_back();
            packet.length = static_cast<std::uint16_t>(length);
            std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(offset), length, packet.data.begin());
            offset += length;
            byteCount += length;
        }
    }
};

const Traffic& traffic() {
    static const Traffic shared;
    return shared;
}

// Pushes pushedBytes through the read procedure, waiting whenever a quarter
// of the descriptor queue is outstanding, then until everything is delivered.
template <typename PendingDeliveries>
void push(Q7MIDIIngressConnection* connection, PendingDeliveries pendingDeliveries) {
    const Traffic& source = traffic();
    std::uint64_t pushed = 0;
    std::size_t sinceLook = 0;
    while (pushed < pushedBytes) {
        for (const q7::MIDIPacket& packet : source.packets) {
            if (++sinceLook == 64) {
                sinceLook = 0;
                while (pendingDeliveries() > descriptorCount / 4) {
                    sched_yield();
                }
            }
            const q7::MIDIPacketList list{{&packet, 1}, false};
            countingAllocations = true;
            Q7MIDIIngressReadProc(&list, nullptr, connection);
            countingAllocations = false;
            pushed += packet.length;
        }
    }
    while (pendingDeliveries() != 0) {
        sched_yield();
    }
}

// What the worker saw, written on the worker thread only.
struct Delivery {
    std::uint64_t bytes = 0;
    std::uint64_t dropped = 0;
    bool exact = true;

    static void receive(void* context, const Q7MIDIIngressBatch* batch) {
        auto& delivery = *static_cast<Delivery*>(context);
        delivery.bytes += batch->byteCount;
        delivery.dropped += batch->droppedByteCount;
        delivery.exact = delivery.exact && Q7BatchBalances(*batch);
    }
};

// The ingress alone; range(0) turns diagnostics (timing, size classes, hashes) on.
void producerAndWorker(benchmark::State& state) {
    Delivery delivery;
    Q7MIDIIngressHandle* ingress =
        Q7MIDIIngressCreate(1, 1, ringBytes, descriptorCount, deliveryBytes, &Delivery::receive, &delivery);
    Q7MIDIIngressConnection* connection = Q7MIDIIngressConnectionCreate(ingress);
    Q7MIDIIngressSetDiagnosticsEnabled(ingress, state.range(0) != 0);
    producerAllocations = 0;
    for (auto _ : state) {
        push(connection, [ingress] { return Q7MIDIIngressPendingDeliveryCount(ingress); });
    }
    const std::uint64_t allocations = producerAllocations.load();
    Q7MIDIIngressConnectionDestroy(connection);
    Q7MIDIIngressDestroy(ingress); // joins the worker: its counts are ours to read
    state.SetBytesProcessed(static_cast<std::int64_t>(delivery.bytes));
    state.counters["producer_allocations"] = static_cast<double>(allocations);
    state.counters["dropped_bytes"] = static_cast<double>(delivery.dropped);
    state.counters["conservation_exact"] = delivery.exact ? 1 : 0;
}

// The same through the transport's owner object, which copies each batch.
void throughOwner(benchmark::State& state) {
    std::uint64_t bytes = 0;
    std::uint64_t dropped = 0;
    bool exact = true;
    auto owner = q7::NativeMIDIReceiveIngress::open(
        1, 1,
        [&](q7::NativeMIDIReceiveBatch batch) {
            bytes += batch.bytes.size();
            dropped += static_cast<std::uint64_t>(batch.droppedByteCount);
            exact = exact && batch.rawReceiveBatch(std::nullopt, std::nullopt).ringConservationIsExact();
        },
        true);
    producerAllocations = 0;
    for (auto _ : state) {
        push(owner->sourceConnection(), [&owner] { return owner->pendingDeliveryCount(); });
    }
    const std::uint64_t allocations = producerAllocations.load();
    owner->stop();
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["producer_allocations"] = static_cast<double>(allocations);
    state.counters["dropped_bytes"] = static_cast<double>(dropped);
    state.counters["conservation_exact"] = exact ? 1 : 0;
}

} // namespace

BENCHMARK(producerAndWorker)->ArgName("diagnostics")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(throughOwner)->Unit(benchmark::kMillisecond)->UseRealTime();
