/*
 * Runs one receive ingress for its owner and carries its batches to a handler. open() hands the
 * ingress a plain callback with a raw pointer to a DeliveryContext, so each batch goes from the
 * worker through nativeMIDIIngressDrain and DeliveryContext::deliver to the handler as a
 * NativeMIDIReceiveBatch. Every accessor and stop() share lifecycleLock_. stop() takes the
 * pointers out under that lock, then closes the connection and destroys the ingress outside it.
 * The connection cell itself is freed only by the destructor.
 */
#include "midi/transport/NativeMIDIReceiveIngress.hpp"

#include "ingress/Q7MIDIIngress.hpp"
#include "midi/transport/MIDITransportError.hpp"

#include <utility>

namespace q7 {
namespace {

// The batch callback of every ingress owned here; context is the DeliveryContext.
// Nothing on the worker thread could handle an exception.
void nativeMIDIIngressDrain(void* context, const Q7MIDIIngressBatch* batch) noexcept {
    // The pointer is the context.get() that open() gave the ingress, and retainedContext_ keeps it
    // alive until stop() has destroyed the ingress.
    static_cast<const NativeMIDIReceiveIngress::DeliveryContext*>(context)->deliver(*batch);
}

} // namespace

void NativeMIDIReceiveIngress::DeliveryContext::deliver(const Q7MIDIIngressBatch& batch) const {
    // The handler gets its own NativeMIDIReceiveBatch, made from the ingress's record by
    // NativeMIDIReceiveBatch::from.
    handler_(NativeMIDIReceiveBatch::from(batch));
}

std::shared_ptr<NativeMIDIReceiveIngress> NativeMIDIReceiveIngress::open(std::uint32_t source,
                                                                         std::uint64_t generation,
                                                                         BatchHandler handler,
                                                                         bool diagnosticsEnabled,
                                                                         Capacities capacities) {
    auto owner = std::make_shared<NativeMIDIReceiveIngress>();
    auto context = std::make_shared<DeliveryContext>(std::move(handler));
    // The C layer gets only a raw pointer to the context, so its lifetime depends on
    // retainedContext_ being set below.
    Q7MIDIIngressHandle* ingress =
        Q7MIDIIngressCreate(source, generation, capacities.ringBytes, capacities.descriptors,
                            capacities.deliveryBytes, nativeMIDIIngressDrain, context.get());
    if (ingress == nullptr) {
        // No ingress exists here, so the context simply ends with this scope.
        throw MIDITransportError::receiveIngressAllocationFailed();
    }
    Q7MIDIIngressConnection* connection = Q7MIDIIngressConnectionCreate(ingress);
    if (connection == nullptr) {
        // The ingress is destroyed before throwing, so no worker is left holding the context that
        // is about to be freed.
        Q7MIDIIngressDestroy(ingress);
        throw MIDITransportError::receiveIngressAllocationFailed();
    }
    Q7MIDIIngressSetDiagnosticsEnabled(ingress, diagnosticsEnabled);
    // The fields are published under the same lock that every accessor and stop() take.
    const std::lock_guard lock(owner->lifecycleLock_);
    owner->ingress_ = ingress;
    owner->sourceConnection_ = connection;
    // Held until stop() has destroyed the ingress, so that it outlives every batch callback.
    owner->retainedContext_ = std::move(context);
    return owner;
}

NativeMIDIReceiveIngress::~NativeMIDIReceiveIngress() {
    // stop() closes the connection but leaves sourceConnection_ set, so the cell stays valid for
    // the platform until this point.
    stop();
    Q7MIDIIngressConnection* connection = nullptr;
    {
        const std::lock_guard lock(lifecycleLock_);
        connection = std::exchange(sourceConnection_, nullptr);
    }
    Q7MIDIIngressConnectionDestroy(connection);
}

Q7MIDIIngressConnection* NativeMIDIReceiveIngress::sourceConnection() const {
    const std::lock_guard lock(lifecycleLock_);
    return sourceConnection_;
}

void NativeMIDIReceiveIngress::setGeneration(std::uint64_t generation) {
    // While a call holds the lock, stop() cannot clear ingress_, and once it is cleared calls see
    // nullptr, so no call reaches the handle during or after its destruction.
    const std::lock_guard lock(lifecycleLock_);
    Q7MIDIIngressSetGeneration(ingress_, generation);
}

void NativeMIDIReceiveIngress::setDiagnosticsEnabled(bool enabled) {
    const std::lock_guard lock(lifecycleLock_);
    Q7MIDIIngressSetDiagnosticsEnabled(ingress_, enabled);
}

std::uint64_t NativeMIDIReceiveIngress::pendingCallbackOwnedByteCount() const {
    const std::lock_guard lock(lifecycleLock_);
    return Q7MIDIIngressPendingCallbackOwnedByteCount(ingress_);
}

std::uint64_t NativeMIDIReceiveIngress::pendingDeliveryCount() const {
    const std::lock_guard lock(lifecycleLock_);
    return Q7MIDIIngressPendingDeliveryCount(ingress_);
}

bool NativeMIDIReceiveIngress::isRunning() const {
    const std::lock_guard lock(lifecycleLock_);
    return ingress_ != nullptr;
}

void NativeMIDIReceiveIngress::stop() {
    Q7MIDIIngressHandle* ingress = nullptr;
    Q7MIDIIngressConnection* connection = nullptr;
    std::shared_ptr<DeliveryContext> context;
    {
        const std::lock_guard lock(lifecycleLock_);
        // A stopped ingress has ingress_ null, which makes a second stop() return here.
        if (ingress_ == nullptr) {
            return;
        }
        ingress = std::exchange(ingress_, nullptr);
        connection = sourceConnection_;
        // The context moves into a local so it is released only when stop() returns, after
        // Q7MIDIIngressDestroy has joined the worker and its last deliver has finished.
        context = std::move(retainedContext_);
    }
    // The read callback is cut off first, then destroying the ingress lets the worker deliver what
    // is queued and joins it. This is done outside the lock, so a handler that calls an accessor
    // cannot wait forever on it.
    Q7MIDIIngressConnectionClose(connection);
    Q7MIDIIngressDestroy(ingress);
}

} // namespace q7
