// Drives the SDS receiver machine with arbitrary messages, timer firings,
// cancels and resets, and checks what its actions promise: fresh timer IDs,
// cancels only of armed timers, at most one timer at a time and none once a
// dump has ended, an ending only as the last action, complete dumps of exactly
// the declared words, and replies that are well-formed control messages.
#include "FuzzInput.hpp"

#include "core/sds/SDSCodec.hpp"
#include "core/sds/SDSControlMessage.hpp"
#include "core/sds/SDSDataPacket.hpp"
#include "core/sds/SDSDumpHeader.hpp"
#include "core/sds/SDSError.hpp"
#include "core/sds/SDSExtendedDumpHeader.hpp"
#include "core/sds/SDSReceiverStateMachine.hpp"
#include "core/sds/SDSSampleNameMessage.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace {

using namespace q7;
using q7::fuzz::Input;
using q7::fuzz::require;
using A = SDSReceiverAction;

// Reads the configuration from the first input bytes. Bit 0 gives the mode, bits 1-2 the policy
// modulo 3, bit 3 no timeout when set and 5 s when clear, bits 4-6 less one a value from -1 to 6,
// and bit 7 a flag. For example, 0x9A gives handshake, policy 1, no timeout, 0 and true.
SDSReceiverConfiguration configuration(Input& in) {
    const std::uint8_t flags = in.byte();
    const std::uint8_t device = in.byte() & 0x7F;
    // Up to the application's own limit, so that a header reserves at most 64 MiB.
    constexpr std::int64_t limits[] = {0, 1, 100, 5'000, 65'536, 16'777'216};
    const std::int64_t maximumWords = limits[in.byte() % 6];
    const auto mode = (flags & 1) ? SDSTransferMode::openLoop : SDSTransferMode::handshake;
    const auto policy = static_cast<SDSDeviceMatchPolicy>((flags >> 1 & 3) % 3);
    const std::optional<std::chrono::nanoseconds> timeout =
        (flags & 8) ? std::nullopt : std::optional(std::chrono::nanoseconds{5'000'000'000});
    return {mode, device, policy, (flags >> 4 & 7) - 1, timeout, (flags & 0x80) != 0, maximumWords};
}

// What the checks remember between calls.
struct Shadow {
    // IDs that were scheduled and not yet cancelled, fired or dropped by a reset.
    std::set<std::uint64_t> armed;
    // The largest ID scheduled so far; each new one must exceed it.
    std::uint64_t lastTimerID = 0;
    std::optional<SDSDumpHeaderMessage> header; // of the dump being received
    // The words the last accepted packet reported, set back to 0 by each accepted header.
    std::int64_t receivedWords = 0;
};

class Driver final {
public:
    // The configuration is read from the input before any step runs.
    Driver(Input& in) : in_(in), machine_(configuration(in)) {}

    void run() {
        while (!in_.empty()) {
            step();
        }
    }

private:
    void step() {
        // Nine kinds of step, chosen by one byte modulo 9; the default case replays the last
        // packet seen.
        switch (in_.byte() % 9) {
        // Up to 255 raw bytes.
        case 0: deliver(in_.bytes(in_.byte())); break;
        case 1:
            // The header is kept so that afterReset can offer it again once the machine is idle.
            lastHeader_ = headerMessage();
            deliver(lastHeader_);
            break;
        case 2: deliver(packetMessage()); break;
        case 3: deliver(controlMessage()); break;
        case 4: fire(); break;
        case 5: check(machine_.handle(SDSReceiverEvent::cancel())); break;
        case 6:
            machine_.reset();
            shadow_.armed.clear(); // a session drops its timers with the dump
            shadow_.header.reset();
            // After a reset the machine must report idle, whatever it was doing before.
            require(machine_.status() == SDSReceiverStatus::idle());
            afterReset();
            break;
        case 7: deliver(nameMessage()); break;
        default: deliver(lastPacket_); break; // a repeat
        }
    }

    // In idle every header starts a dump, also the one acknowledged last: it
    // is never answered with a lone ACK as a repeat would be.
    void afterReset() {
        // The last header is re-sent only when one has been built, and then only for an odd input
        // byte.
        if (lastHeader_.empty() || (in_.byte() & 1) == 0) {
            return;
        }
        const std::vector<A> actions = machine_.handle(SDSReceiverEvent::message(lastHeader_));
        // A lone Send action is the answer a repeated header would get, so it is ruled out here.
        require(!(actions.size() == 1 && actions[0].as<A::Send>() != nullptr));
        check(actions);
    }

    void deliver(const Bytes& message) {
        // Any 127-byte message with 0x02 at index 3 is kept for replay, raw ones included. The
        // size test runs first, so index 3 is read only in a message long enough to have it.
        if (message.size() == 127 && message[3] == 0x02) {
            lastPacket_ = message;
        }
        check(machine_.handle(SDSReceiverEvent::message(message)));
    }

    void fire() {
        // An even byte fires the smallest armed timer when one exists. An odd byte, or an empty
        // set, fires the byte's own value, which may be stale or never issued. With {42} armed,
        // byte 6 fires 42 and byte 7 fires 7.
        std::uint64_t id = in_.byte();
        if (!shadow_.armed.empty() && (id & 1) == 0) {
            id = *shadow_.armed.begin();
        }
        // The ID leaves the shadow before handling, since a fired timer is no longer armed.
        shadow_.armed.erase(id);
        check(machine_.handle(SDSReceiverEvent::timeout(id)));
    }

    Bytes headerMessage() {
        const std::uint8_t device = in_.byte() & 0x7F;
        const std::uint8_t bits = static_cast<std::uint8_t>(8 + in_.byte() % 21);
        const std::uint16_t sampleNumber = in_.word() & 0x3FFF;
        const std::uint8_t shape = in_.byte();
        // Bit 7 of shape asks for 0x7FFFFFFFF words, above every limit in the configuration table;
        // otherwise the length is below 400.
        const std::uint64_t length = (shape & 0x80) ? 0x7FFFFFFFFULL : in_.word() % 400;
        // An odd shape gives a classic header, whose length is masked to 21 bits, so the large
        // length becomes 0x1FFFFF.
        if (shape & 1) {
            return SDSDumpHeader(device, sampleNumber, bits, 22'676, static_cast<std::uint32_t>(length & 0x1FFFFF), 0,
                                 0, 0x7F)
                .encode();
        }
        // (shape >> 1) & 0x3F is 0 to 63, so there are 1 to 64 channels. Shape 0x7E gives an
        // extended header with 64 channels and a length below 400.
        const auto channels = static_cast<std::uint8_t>(1 + (shape >> 1 & 0x3F) % 127);
        return SDSExtendedDumpHeader(device, sampleNumber, bits, 44'100, 0, length, 0, 0, 0x7F, channels).encode();
    }

    // A well-formed packet, mostly for the dump being received; its words come
    // from the input, clamped to the header's bits.
    Bytes packetMessage() {
        const std::uint8_t flags = in_.byte();
        // With no dump in progress the packet is built for 16 bits and device 0.
        const std::uint8_t bits = shadow_.header ? shadow_.header->significantBits() : 16;
        std::uint8_t device = shadow_.header ? shadow_.header->deviceID() : 0;
        std::uint8_t number = 0;
        const SDSReceiverStatus status = machine_.status();
        if (const auto* r = std::get_if<SDSReceiverStatus::Receiving>(&status.value)) {
            // While receiving, the packet number defaults to the one the machine expects, so most
            // packets arrive in order.
            number = r->expectedPacketNumber;
        }
        if (flags & 1) {
            device = in_.byte() & 0x7F;
        }
        if (flags & 2) {
            number = in_.byte() & 0x7F;
        }
        // Words are kept inside the signed range of the bits. For 8 bits, half is 128 and a word
        // of 261 becomes 5. From 17 bits on, every int16 already fits, so nothing is cut.
        const std::int64_t half = std::int64_t{1} << (bits - 1);
        std::vector<std::int32_t> words(SDSCodec::samplesPerPacket(bits));
        for (auto& w : words) {
            w = static_cast<std::int32_t>(static_cast<std::int16_t>(in_.word()) % half);
        }
        Bytes packet = SDSDataPacket::make(device, number, words, bits).encode();
        // Flips bit 0 of byte 125, the checksum of a 127-byte packet, which makes a corrupt
        // packet.
        if (flags & 4) {
            packet[125] ^= 1;
        }
        return packet;
    }

    Bytes controlMessage() {
        const std::uint8_t device = in_.byte() & 0x7F;
        // Five kinds with codes 0x7B to 0x7F, one byte modulo 5 picking the code.
        const auto kind = static_cast<SDSControlKind>(0x7B + in_.byte() % 5);
        return SDSControlMessage(device, kind, in_.byte() & 0x7F).encode();
    }

    Bytes nameMessage() {
        const std::uint8_t device = in_.byte() & 0x7F;
        Bytes name = in_.bytes(in_.byte() % 8);
        for (auto& b : name) {
            b &= 0x7F;
        }
        // The name is 0 to 7 bytes cut to 7 bits, and the sample number has 14 bits.
        return SDSSampleNameMessage(device, in_.word() & 0x3FFF, Bytes{}, name).encode();
    }

    // Checks one batch of actions in order against the shadow, then checks the status that the
    // batch left behind.
    void check(const std::vector<A>& actions) {
        for (std::size_t i = 0; i < actions.size(); ++i) {
            const A& action = actions[i];
            const bool last = i + 1 == actions.size();
            if (const auto* send = action.as<A::Send>()) {
                const auto control = SDSControlMessage::decode(send->bytes); // traps through an uncaught throw
                // The machine must send no wait message.
                require(control.kind() != SDSControlKind::wait);
            } else if (const auto* schedule = action.as<A::ScheduleTimeout>()) {
                // IDs grow strictly, and at most one timer may be armed at once, counted after
                // this insert.
                require(schedule->id > shadow_.lastTimerID);
                shadow_.lastTimerID = schedule->id;
                shadow_.armed.insert(schedule->id);
                require(shadow_.armed.size() == 1);
            } else if (const auto* cancel = action.as<A::CancelTimeout>()) {
                // A cancel must name exactly one armed ID.
                require(shadow_.armed.erase(cancel->id) == 1);
            } else if (const auto* header = action.as<A::AcceptedHeader>()) {
                shadow_.header = header->header;
                shadow_.receivedWords = 0;
            } else if (const auto* packet = action.as<A::AcceptedPacket>()) {
                require(shadow_.header.has_value());
                // Progress grows strictly and stays within the total, and the total must be the
                // header's expected count.
                require(packet->receivedSampleWords > shadow_.receivedWords);
                require(packet->receivedSampleWords <= packet->totalSampleWords);
                require(static_cast<std::uint64_t>(packet->totalSampleWords) ==
                        shadow_.header->expectedSampleWordCount());
                shadow_.receivedWords = packet->receivedSampleWords;
            } else if (const auto* completed = action.as<A::Completed>()) {
                // A completion must end the batch and must follow an accepted header.
                require(last && shadow_.header.has_value());
                require(completed->samples.size() == shadow_.header->expectedSampleWordCount());
                // Each word must fit the bits as a signed value, so 16 bits allows -32,768 to
                // 32,767.
                const std::int64_t half = std::int64_t{1} << (shadow_.header->significantBits() - 1);
                for (const std::int32_t w : completed->samples) {
                    require(w >= -half && w < half);
                }
                require(machine_.status() == SDSReceiverStatus::completed());
                shadow_.header.reset();
            } else if (const auto* failed = action.as<A::Failed>()) {
                // A failure also ends the batch, and the status must carry the same failure.
                require(last);
                require(machine_.status() == SDSReceiverStatus::failed(failed->failure));
                shadow_.header.reset();
            }
        }
        const auto status = machine_.status();
        // After each batch, a dump in progress must still be missing words, keep its total within
        // the limit, and have one armed timer exactly when a timeout is configured. Any other
        // state must have no armed timer.
        if (const auto* r = std::get_if<SDSReceiverStatus::Receiving>(&status.value)) {
            require(r->receivedSampleWords < r->totalSampleWords);
            require(r->totalSampleWords <= machine_.configuration().maximumSampleWords());
            require(shadow_.armed.size() == (machine_.configuration().packetTimeout() ? 1u : 0u));
        } else {
            require(shadow_.armed.empty());
        }
    }

    Input& in_;
    SDSReceiverStateMachine machine_;
    Shadow shadow_;
    // Starts empty, so a replay before any packet delivers an empty message.
    Bytes lastPacket_;
    Bytes lastHeader_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each fuzz input gets a fresh Driver and state machine.
    Input in(data, size);
    Driver(in).run();
    return 0;
}
