#pragma once

// An in-memory transport whose input or output selection can be made to fail
// with a platform error, as when a port cannot be connected. A test can also
// look at the model while a message is being sent.

#include "midi/transport/MockMIDITransport.hpp"

#include <functional>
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
    void send(ByteSpan sysEx) override {
        if (duringSend) {
            duringSend(sysEx);
        }
        base->send(sysEx);
    }

    void configureMaximumSysExSpeed(std::optional<std::int64_t> bytesPerSecond) override {
        base->configureMaximumSysExSpeed(bytesPerSecond);
    }

    std::shared_ptr<MockMIDITransport> base;
    bool failInput = false;
    bool failOutput = false;
    std::function<void(ByteSpan)> duringSend;
};

} // namespace q7::testing
