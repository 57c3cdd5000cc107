#pragma once

// A Machinedrum at the far end of an in-memory transport, for MDS sender
// driver tests. It hears every frame the driver sends (through the transport's
// loopback) and answers each after a delay on its own queue, as a script says
// or, by default, as a healthy Machinedrum does: an uncommitted acknowledgement
// for every frame and, after the End of Dump frame, a committed one once the
// machine is stored.

#include "core/mds/MDSFrame.hpp"
#include "midi/mds/MDSSenderDriver.hpp"
#include "midi/transport/MockMIDITransport.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace q7::testing {

using namespace std::chrono_literals;

// The fields of a reply frame, to be edited before it is encoded.
struct MDSReplyFields {
    std::uint8_t device = 0;
    std::uint8_t command = 0;
    std::uint16_t transaction = 0;
    std::uint8_t slot = 0;
    std::uint8_t sequence = 0;
    Bytes body;

    Bytes encode() const { return MDSFrame::encode(command, transaction, slot, sequence, body, device).bytes(); }
};

// A reply to frame: same device, transaction, slot and sequence; the body
// starts with the command it answers.
inline MDSReplyFields replyTo(const MDSFrame& frame, std::uint8_t command, Bytes rest) {
    Bytes body{frame.command()};
    body.insert(body.end(), rest.begin(), rest.end());
    return {frame.device(), command, frame.transaction(), frame.slot(), frame.sequence(), std::move(body)};
}

inline MDSReplyFields uncommittedAcknowledgement(const MDSFrame& frame) {
    return replyTo(frame, MDSCommand::acknowledgement, Bytes(13, 0));
}

inline MDSReplyFields committedAcknowledgement(const MDSFrame& frame, std::uint32_t generation, ByteSpan contentID) {
    Bytes rest{1, static_cast<std::uint8_t>(generation >> 24), static_cast<std::uint8_t>(generation >> 16),
               static_cast<std::uint8_t>(generation >> 8), static_cast<std::uint8_t>(generation)};
    rest.insert(rest.end(), contentID.begin(), contentID.begin() + 8);
    return replyTo(frame, MDSCommand::acknowledgement, std::move(rest));
}

inline MDSReplyFields waitReply(const MDSFrame& frame) { return replyTo(frame, MDSCommand::wait, {0}); }

inline MDSReplyFields cancelReply(const MDSFrame& frame) { return replyTo(frame, MDSCommand::cancel, {0}); }

inline MDSReplyFields rejectReply(const MDSFrame& frame, std::uint8_t reason, std::uint16_t detail) {
    return replyTo(frame, MDSCommand::reject,
                   {reason, static_cast<std::uint8_t>(detail >> 8), static_cast<std::uint8_t>(detail)});
}

// Asks for the frame with this command and sequence to be sent again.
inline MDSReplyFields repairRequest(const MDSFrame& frame, std::uint8_t command, std::uint8_t sequence) {
    return replyTo(frame, MDSCommand::reject, {6, command, sequence});
}

class SimulatedMachinedrum final {
public:
    struct Reply {
        Bytes bytes;
        std::chrono::nanoseconds after = 10ms; // from the arrival of the frame answered
    };
    struct Receipt {
        MDSFrame frame;
        MonotonicInstant at;
    };
    // The replies to one frame; receipt counts the arrivals of frames with the
    // same command and sequence, from 1. None answers as a healthy Machinedrum.
    using Script = std::function<std::optional<std::vector<Reply>>(const MDSFrame& frame, int receipt)>;

    static constexpr std::uint32_t storedGeneration = 0x89ABCDEF;
    static constexpr auto storingTime = 300ms;

    SimulatedMachinedrum(const std::shared_ptr<MockMIDITransport>& wire, std::shared_ptr<DispatchQueue> queue)
        : queue_(std::move(queue)) {
        wire->setLoopbackEnabled(true);
        wire->setOnReceiveBytes([this](const Bytes& message) { hear(message); });
    }

    void connect(const std::shared_ptr<MDSSenderDriver>& driver) {
        const std::lock_guard lock(mutex_);
        driver_ = driver;
    }
    void setScript(Script script) {
        const std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }

    std::vector<Receipt> receipts() const {
        const std::lock_guard lock(mutex_);
        return receipts_;
    }
    std::vector<std::uint8_t> commandsReceived() const {
        std::vector<std::uint8_t> commands;
        for (const Receipt& receipt : receipts()) {
            commands.push_back(receipt.frame.command());
        }
        return commands;
    }
    // The frames with this command, as they arrived.
    std::vector<Bytes> heard(std::uint8_t command) const {
        std::vector<Bytes> frames;
        for (const Receipt& receipt : receipts()) {
            if (receipt.frame.command() == command) {
                frames.push_back(receipt.frame.bytes());
            }
        }
        return frames;
    }
    std::vector<MonotonicInstant> arrivalsOf(std::uint8_t command) const {
        std::vector<MonotonicInstant> times;
        for (const Receipt& receipt : receipts()) {
            if (receipt.frame.command() == command) {
                times.push_back(receipt.at);
            }
        }
        return times;
    }

    // What a healthy Machinedrum answers.
    std::vector<Reply> healthyReplies(const MDSFrame& frame) const {
        switch (frame.command()) {
        case MDSCommand::machineHeader:
        case MDSCommand::dataPacket:
            return {{uncommittedAcknowledgement(frame).encode()}};
        case MDSCommand::endOfDump:
            return {{uncommittedAcknowledgement(frame).encode()},
                    {committedAcknowledgement(frame, storedGeneration, contentID()).encode(), storingTime}};
        default:
            return {};
        }
    }

    // The content identifier announced by the last header frame heard.
    Bytes contentID() const {
        const std::lock_guard lock(mutex_);
        return contentID_;
    }

private:
    void hear(const Bytes& message) {
        const MDSFrame frame(message);
        Script script;
        int receipt = 0;
        {
            const std::lock_guard lock(mutex_);
            receipts_.push_back({frame, queue_->clock()->now()});
            receipt = ++arrivals_[{frame.command(), frame.sequence()}];
            if (frame.command() == MDSCommand::machineHeader) {
                contentID_.assign(frame.body().begin() + 10, frame.body().end());
            }
            script = script_;
        }
        std::optional<std::vector<Reply>> replies;
        if (script) {
            replies = script(frame, receipt);
        }
        for (Reply& reply : replies ? *replies : healthyReplies(frame)) {
            queue_->asyncAfter(reply.after, [this, bytes = std::move(reply.bytes)] { deliver(bytes); });
        }
    }

    void deliver(const Bytes& bytes) {
        std::shared_ptr<MDSSenderDriver> driver;
        {
            const std::lock_guard lock(mutex_);
            driver = driver_.lock();
        }
        if (driver) {
            driver->receive(bytes);
        }
    }

    const std::shared_ptr<DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::weak_ptr<MDSSenderDriver> driver_;
    Script script_;
    std::vector<Receipt> receipts_;
    std::map<std::pair<std::uint8_t, std::uint8_t>, int> arrivals_;
    Bytes contentID_;
};

} // namespace q7::testing
