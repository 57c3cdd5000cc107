#pragma once

// A transport for driver tests: passes everything to an in-memory transport
// and lets a test make sends fail, make cancelPendingSends fail, or hold a send
// until it is cancelled from another thread, as a slow MIDI interface would.

#include "midi/transport/MockMIDITransport.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace q7::testing {

class FaultInjectingTransport final : public MIDITransporting {
public:
    // Returns the error that the send of a message throws, or none to let it through.
    using SendFault = std::function<std::optional<MIDITransportError>(const Bytes& message)>;

    explicit FaultInjectingTransport(std::shared_ptr<MockMIDITransport> base) : base_(std::move(base)) {}

    ReceiveBytesHandler onReceiveBytes() const override { return base_->onReceiveBytes(); }
    void setOnReceiveBytes(ReceiveBytesHandler handler) override { base_->setOnReceiveBytes(std::move(handler)); }
    EndpointsChangedHandler onEndpointsChanged() const override { return base_->onEndpointsChanged(); }
    void setOnEndpointsChanged(EndpointsChangedHandler handler) override {
        base_->setOnEndpointsChanged(std::move(handler));
    }
    MIDIEndpointSnapshot endpointSnapshot() override { return base_->endpointSnapshot(); }
    void selectInput(std::optional<std::int32_t> id) override { base_->selectInput(id); }
    void selectOutput(std::optional<std::int32_t> id) override { base_->selectOutput(id); }

    using MIDITransporting::send;
    void send(ByteSpan sysEx) override {
        const Bytes message(sysEx.begin(), sysEx.end());
        SendFault fault;
        {
            std::unique_lock lock(mutex_);
            if (holdNextSend_) {
                holdNextSend_ = false;
                sendHeld_ = true;
                changed_.notify_all();
                changed_.wait(lock, [&] { return !sendHeld_; });
                throw MIDITransportError::cancelled();
            }
            fault = sendFault_;
        }
        if (fault) {
            if (std::optional<MIDITransportError> error = fault(message)) {
                throw *error;
            }
        }
        base_->send(message);
    }

    void cancelPendingSends() override {
        base_->cancelPendingSends();
        std::optional<MIDITransportError> failure;
        {
            const std::lock_guard lock(mutex_);
            sendHeld_ = false;
            failure = cancelFailure_;
        }
        changed_.notify_all();
        if (failure) {
            throw *failure;
        }
    }

    void setSendFault(SendFault fault) {
        const std::lock_guard lock(mutex_);
        sendFault_ = std::move(fault);
    }
    void setCancelFailure(std::optional<MIDITransportError> failure) {
        const std::lock_guard lock(mutex_);
        cancelFailure_ = std::move(failure);
    }
    // The next send blocks until cancelPendingSends, then fails with cancelled.
    void holdNextSend() {
        const std::lock_guard lock(mutex_);
        holdNextSend_ = true;
    }
    void waitUntilSendIsHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return sendHeld_; });
    }

private:
    const std::shared_ptr<MockMIDITransport> base_;
    std::mutex mutex_;
    std::condition_variable changed_;
    SendFault sendFault_;
    std::optional<MIDITransportError> cancelFailure_;
    bool holdNextSend_ = false;
    bool sendHeld_ = false;
};

} // namespace q7::testing
