#pragma once

// A transport for tests that hands every operation to an in-memory transport,
// so that a test changes only what it needs (usually send). Test-only.

#include "midi/transport/MockMIDITransport.hpp"

#include <memory>

namespace q7::test {

// An in-memory transport with input 1 and output 2 listed and selected.
inline std::shared_ptr<MockMIDITransport> connectedMockTransport() {
    auto transport = std::make_shared<MockMIDITransport>(
        MIDIEndpointSnapshot{{MIDIEndpoint{.id = 1, .name = "In"}}, {MIDIEndpoint{.id = 2, .name = "Out"}}});
    transport->selectInput(1);
    transport->selectOutput(2);
    return transport;
}

class ForwardingMIDITransport : public MIDITransporting {
public:
    explicit ForwardingMIDITransport(std::shared_ptr<MockMIDITransport> base) : base_(std::move(base)) {}

    const std::shared_ptr<MockMIDITransport>& base() const noexcept { return base_; }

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
    void send(ByteSpan sysEx) override { base_->send(sysEx); }
    void cancelPendingSends() override { base_->cancelPendingSends(); }
    void cancelPendingReceives() override { base_->cancelPendingReceives(); }

private:
    std::shared_ptr<MockMIDITransport> base_;
};

} // namespace q7::test
