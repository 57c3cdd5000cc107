#pragma once

// An in-memory transport whose input or output selection can be made to fail
// with a platform error, as when a port cannot be connected.

#include "midi/transport/MockMIDITransport.hpp"

#include <memory>

namespace q7::testing {

class SelectionFaultTransport final : public MIDITransporting {
public:
    explicit SelectionFaultTransport(MIDIEndpointSnapshot snapshot)
        : base(std::make_shared<MockMIDITransport>(std::move(snapshot))) {}

    ReceiveBytesHandler onReceiveBytes() const override { return base->onReceiveBytes(); }
    void setOnReceiveBytes(ReceiveBytesHandler handler) override { base->setOnReceiveBytes(std::move(handler)); }
    EndpointsChangedHandler onEndpointsChanged() const override { return base->onEndpointsChanged(); }
    void setOnEndpointsChanged(EndpointsChangedHandler handler) override {
        base->setOnEndpointsChanged(std::move(handler));
    }
    TransportIssueHandler onTransportIssue() const override { return base->onTransportIssue(); }
    void setOnTransportIssue(TransportIssueHandler handler) override { base->setOnTransportIssue(std::move(handler)); }
    MIDIEndpointSnapshot endpointSnapshot() override { return base->endpointSnapshot(); }
    void selectInput(std::optional<std::int32_t> id) override {
        if (failInput && id) {
            throw MIDITransportError::coreMIDI("MIDIPortConnectSource", -50);
        }
        base->selectInput(id);
    }
    void selectOutput(std::optional<std::int32_t> id) override {
        if (failOutput && id) {
            throw MIDITransportError::coreMIDI("MIDIObjectGetIntegerProperty", -51);
        }
        base->selectOutput(id);
    }
    using MIDITransporting::send;
    void send(ByteSpan sysEx) override { base->send(sysEx); }

    std::shared_ptr<MockMIDITransport> base;
    bool failInput = false;
    bool failOutput = false;
};

} // namespace q7::testing
