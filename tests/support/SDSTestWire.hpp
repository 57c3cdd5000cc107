#pragma once

// Two in-memory transports joined by a MIDI cable model: each direction is
// one line that carries one byte after another at a fixed rate (3,125 bytes
// per second at 1x), so a message arrives at the far end once all bytes
// before it and its own have passed. Delivery is delayed work on a queue of
// the test's choosing, on that queue's clock: virtual time with a manual
// queue. Faults are injected per message. Test-only.

#include "support/ForwardingMIDITransport.hpp"

#include "platform/dispatch/DispatchQueue.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace q7::test {

enum class WireDirection { toReceiver, toSender };

// One message put on a line: its bytes, sent after extraDelay.
struct WireDelivery {
    Bytes bytes;
    std::chrono::nanoseconds extraDelay{0};
};

class SDSTestWire final : public std::enable_shared_from_this<SDSTestWire> {
    struct Passkey {};

public:
    // What the wire makes of each sent message: nothing (lost), the message
    // itself, a changed one, or more messages. Runs on the sending thread.
    using Fault = std::function<std::vector<WireDelivery>(WireDirection, const Bytes& message)>;

    // The end of the cable at one side: a transport whose sends go onto the
    // line towards the other side; what arrives comes out of its base's
    // onReceiveBytes.
    class End final : public ForwardingMIDITransport {
    public:
        End(std::shared_ptr<MockMIDITransport> base, std::weak_ptr<SDSTestWire> wire, WireDirection direction)
            : ForwardingMIDITransport(std::move(base)), wire_(std::move(wire)), direction_(direction) {}

        using MIDITransporting::send;
        void send(ByteSpan sysEx) override {
            ForwardingMIDITransport::send(sysEx); // records it and checks it as the in-memory transport does
            if (const auto wire = wire_.lock()) {
                wire->carry(direction_, Bytes(sysEx.begin(), sysEx.end()));
            }
        }

    private:
        std::weak_ptr<SDSTestWire> wire_;
        WireDirection direction_;
    };

    // bytesPerSecond 0 delivers at once (still through the queue).
    static std::shared_ptr<SDSTestWire> create(std::shared_ptr<DispatchQueue> queue, std::int64_t bytesPerSecond) {
        auto wire = std::make_shared<SDSTestWire>(Passkey{}, std::move(queue), bytesPerSecond);
        wire->senderEnd_ = std::make_shared<End>(connectedMockTransport(), wire, WireDirection::toReceiver);
        wire->receiverEnd_ = std::make_shared<End>(connectedMockTransport(), wire, WireDirection::toSender);
        return wire;
    }

    SDSTestWire(Passkey, std::shared_ptr<DispatchQueue> queue, std::int64_t bytesPerSecond)
        : queue_(std::move(queue)), bytesPerSecond_(bytesPerSecond) {}

    // The transport of the sending side and of the receiving side.
    const std::shared_ptr<End>& senderEnd() const noexcept { return senderEnd_; }
    const std::shared_ptr<End>& receiverEnd() const noexcept { return receiverEnd_; }

    void setFault(Fault fault) {
        const std::lock_guard lock(mutex_);
        fault_ = std::move(fault);
    }

    // The time one message of byteCount bytes occupies a line.
    std::chrono::nanoseconds wireTime(std::int64_t byteCount) const {
        if (bytesPerSecond_ <= 0) {
            return std::chrono::nanoseconds{0};
        }
        return std::chrono::nanoseconds{(byteCount * 1'000'000'000 + bytesPerSecond_ - 1) / bytesPerSecond_};
    }

    // Bytes carried on the line of a direction so far.
    std::int64_t carriedBytes(WireDirection direction) const {
        const std::lock_guard lock(mutex_);
        return lines_[index(direction)].carriedBytes;
    }
    // When the last byte carried in a direction arrived, or will arrive.
    MonotonicInstant lineFreeAt(WireDirection direction) const {
        const std::lock_guard lock(mutex_);
        return lines_[index(direction)].freeAt;
    }

private:
    struct Line {
        MonotonicInstant freeAt{};
        std::int64_t carriedBytes = 0;
    };

    static std::size_t index(WireDirection direction) { return direction == WireDirection::toReceiver ? 0 : 1; }

    void carry(WireDirection direction, Bytes message) {
        Fault fault;
        {
            const std::lock_guard lock(mutex_);
            fault = fault_;
        }
        std::vector<WireDelivery> deliveries;
        if (fault) {
            deliveries = fault(direction, message);
        } else {
            deliveries.push_back({std::move(message)});
        }
        const auto& far = direction == WireDirection::toReceiver ? receiverEnd_ : senderEnd_;
        const std::lock_guard lock(mutex_);
        for (WireDelivery& delivery : deliveries) {
            Line& line = lines_[index(direction)];
            const MonotonicInstant now = queue_->clock()->now();
            const MonotonicInstant start = std::max(now + delivery.extraDelay, line.freeAt);
            line.freeAt = start + wireTime(static_cast<std::int64_t>(delivery.bytes.size()));
            line.carriedBytes += static_cast<std::int64_t>(delivery.bytes.size());
            const std::weak_ptr<MockMIDITransport> receiver = far->base();
            queue_->asyncAfter(line.freeAt - now, [receiver, bytes = std::move(delivery.bytes)] {
                if (const auto transport = receiver.lock()) {
                    transport->injectReceived(bytes);
                }
            });
        }
    }

    const std::shared_ptr<DispatchQueue> queue_;
    const std::int64_t bytesPerSecond_;
    std::shared_ptr<End> senderEnd_;
    std::shared_ptr<End> receiverEnd_;
    mutable std::mutex mutex_;
    Fault fault_;
    std::array<Line, 2> lines_{};
};

} // namespace q7::test
