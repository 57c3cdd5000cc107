#pragma once

#include "midi/transport/NativeMIDIReceiveBatch.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

struct Q7MIDIIngressHandle;
struct Q7MIDIIngressConnection;
struct Q7MIDIIngressBatch;

namespace q7 {

// The preallocated storage of one receive ingress; the defaults are the transport's.
struct NativeMIDIReceiveIngressCapacities {
    std::uint64_t ringBytes = 16'777'216;
    std::uint64_t descriptors = 65'536;
    std::uint64_t deliveryBytes = 1'048'576;
};

// Owns one receive ingress for one source: the ingress with its worker
// thread, the connection cell the platform passes to the read callback, and
// the delivery context that turns each batch into a NativeMIDIReceiveBatch.
//
// The batch handler runs on the ingress's worker thread. It must never own
// this object, nor anything that owns it: the worker cannot stop itself, so
// this object must not end on that thread (that stops the process). Hand
// batches on to a queue and let the owner stop from its own thread.
class NativeMIDIReceiveIngress final {
public:
    using BatchHandler = std::function<void(NativeMIDIReceiveBatch)>;

    using Capacities = NativeMIDIReceiveIngressCapacities;

    // Hands each batch to a handler; called on the worker thread.
    class DeliveryContext final {
    public:
        explicit DeliveryContext(BatchHandler handler) : handler_(std::move(handler)) {}
        void deliver(const Q7MIDIIngressBatch& batch) const;

    private:
        BatchHandler handler_;
    };

    // A running ingress for source, stamping its batches with generation.
    // Throws MIDITransportError::receiveIngressAllocationFailed when the
    // ingress or its cell cannot be made.
    static std::shared_ptr<NativeMIDIReceiveIngress> open(std::uint32_t source, std::uint64_t generation,
                                                          BatchHandler handler, bool diagnosticsEnabled,
                                                          Capacities capacities = {});

    NativeMIDIReceiveIngress() = default;
    NativeMIDIReceiveIngress(const NativeMIDIReceiveIngress&) = delete;
    NativeMIDIReceiveIngress& operator=(const NativeMIDIReceiveIngress&) = delete;
    // stop(), then frees the connection cell.
    ~NativeMIDIReceiveIngress();

    // The source's connection reference for the platform, with
    // Q7MIDIIngressReadProc as the port's read procedure. It stays valid
    // until this object ends; after stop() read callbacks through it do nothing.
    Q7MIDIIngressConnection* sourceConnection() const;

    // While running: see Q7MIDIIngressSetGeneration and the functions beside
    // it. Once stopped they do nothing and report 0.
    void setGeneration(std::uint64_t generation);
    void setDiagnosticsEnabled(bool enabled);
    std::uint64_t pendingCallbackOwnedByteCount() const;
    std::uint64_t pendingDeliveryCount() const;
    bool isRunning() const;

    // Cuts the read callback off, counts an unfinished message as cancelled,
    // lets the worker deliver the rest and joins it. Call it from any thread
    // but the worker's; a second call does nothing.
    void stop();

private:
    mutable std::mutex lifecycleLock_;
    Q7MIDIIngressHandle* ingress_ = nullptr;
    Q7MIDIIngressConnection* sourceConnection_ = nullptr;
    std::shared_ptr<DeliveryContext> retainedContext_;
};

} // namespace q7
