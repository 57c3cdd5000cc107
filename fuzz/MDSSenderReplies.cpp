// Runs an MDS sender driver against arbitrary Machinedrum behaviour in virtual
// time. The input is a list of steps: replies to the frame last sent (with
// fields taken from the input), passing time, cancels and raw incoming bytes.
// Whatever happens: only frames of the transfer and cancel frames go out,
// progress never runs backwards or past the total, and once the Machinedrum
// falls silent the transfer ends with exactly one completion.
#include "midi/mds/MDSSenderDriver.hpp"
#include "midi/transport/MockMIDITransport.hpp"
#include "platform/dispatch/MainQueue.hpp"

#include "../tests/core/mds/MDSPackageBuilder.hpp"

#include <array>
#include <cstdlib>

namespace {

using namespace q7;
using namespace std::chrono_literals;

// Aborts rather than throws, so any broken invariant below ends the run as a crash the fuzzer
// records.
void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Hands out input bytes in order; once the input runs out, next returns 0, so a step whose fields
// are cut short still runs with zero values.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return position_ >= size_; }
    std::uint8_t next() { return empty() ? 0 : data_[position_++]; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// Built once, on first use, from a framed 392-byte package and renumbered to transaction 5, the
// number later passed to start. The driver and the check on sent frames both use this one
// transfer, so they agree on what its frames are.
const MDSTransfer& machine() {
    static const MDSTransfer transfer =
        MDSTransfer::transfers(
            q7::testing::frameMDSPackage(q7::testing::makeMDSPackage(q7::testing::layoutForSize(392))))
            ->front()
            .withTransaction(5);
    return transfer;
}

// Consumes a kind byte, a flags byte, a sequence byte only when flags bit 0 is clear, a length
// byte and then 0 to 15 body bytes. A kind of 36 gives 36 % 5 = 1, so command 0x7C; a kind of 4
// gives 4 % 5 = 4, so the command is (4 >> 3) & 0x7F = 0.
Bytes replyTo(const MDSFrame& frame, Input& input) {
    static constexpr std::array<std::uint8_t, 4> commands = {0x7F, 0x7C, 0x7D, 0x7E};
    const std::uint8_t kind = input.next();
    const std::uint8_t flags = input.next();
    const std::uint8_t command = kind % 5 < 4 ? commands[kind % 5] : static_cast<std::uint8_t>((kind >> 3) & 0x7F);
    const std::uint8_t sequence = (flags & 0x01) ? frame.sequence() : static_cast<std::uint8_t>(input.next() & 0x7F);
    Bytes body(input.next() % 16);
    for (std::uint8_t& byte : body) {
        byte = input.next();
    }
    // Flags bit 0x10 echoes the sent frame's command as the body's first byte, and bit 0x20 copies
    // content identifier bytes 0 to 7 into body positions 6 to 13, as far as the body reaches.
    if ((flags & 0x10) && !body.empty()) {
        body[0] = frame.command();
    }
    const Bytes& contentID = machine().contentID();
    for (std::size_t i = 6; (flags & 0x20) && i < 14 && i < body.size(); ++i) {
        body[i] = contentID[i - 6];
    }
    // Flags bits 1, 2 and 3 each flip the low bit of device, transaction and slot. For example,
    // flags 0x04 turns transaction 5 into 4, so the reply is addressed one off.
    return MDSFrame::encode(command, static_cast<std::uint16_t>(frame.transaction() ^ ((flags >> 2) & 1)),
                            static_cast<std::uint8_t>(frame.slot() ^ ((flags >> 3) & 1)), sequence, body,
                            static_cast<std::uint8_t>(frame.device() ^ ((flags >> 1) & 1)))
        .bytes();
}

// A sent message counts only if it is byte for byte equal to one of the transfer's frames.
bool isTransferFrame(const Bytes& message) {
    const auto& frames = machine().frames();
    return std::any_of(frames.begin(), frames.end(), [&](const MDSFrame& frame) { return frame.bytes() == message; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The queues share this manual clock, so time moves only when runFor advances it, and
    // deadlines fire in virtual time.
    auto clock = std::make_shared<ManualClock>();
    auto worker = std::make_shared<MainQueue>("fuzz.mds.sender", clock);
    auto callbacks = std::make_shared<MainQueue>("fuzz.callbacks", clock);
    auto transport = std::make_shared<MockMIDITransport>(MIDIEndpointSnapshot{{}, {{.id = 1, .name = "Machinedrum"}}});
    transport->selectOutput(1);
    auto driver = MDSSenderDriver::create(transport, callbacks, std::make_shared<DispatchMonotonicScheduler>(),
                                          MDSSenderDriver::defaultTimeout, worker);
    std::vector<MDSSenderProgress> progress;
    int completions = 0;
    driver->setOnProgress([&](const MDSSenderProgress& p) { progress.push_back(p); });
    driver->setOnCompletion([&](const MDSInstallationResult&) { ++completions; });
    driver->start(machine(), 5);

    const std::array<MainQueue*, 2> queues{worker.get(), callbacks.get()};
    const auto runFor = [&](std::chrono::nanoseconds duration) {
        runQueuesUntil(*clock, queues, clock->now() + duration);
    };
    Input input(data, size);
    // At most 512 steps, so the work per input stays bounded even when the input is long.
    for (int step = 0; step < 512 && !input.empty(); ++step) {
        // Draining what is due now first makes sentMessages include everything the driver has sent
        // so far before a reply is built.
        runFor(0ns);
        const std::vector<Bytes> sent = transport->sentMessages();
        switch (input.next() & 3) {
        case 0:
            // When nothing has been sent yet, this step reads no reply bytes.
            if (!sent.empty()) {
                driver->receive(replyTo(MDSFrame(sent.back()), input));
            }
            break;
        case 1:
            // One byte times 50 ms, so anywhere from 0 to 12.75 s per step.
            runFor(input.next() * 50ms);
            break;
        case 2:
            driver->cancel(input.next() & 1);
            break;
        default: {
            Bytes raw(input.next() % 32);
            for (std::uint8_t& byte : raw) {
                byte = input.next();
            }
            driver->receive(raw);
            break;
        }
        }
    }
    runFor(600s); // silence: every deadline runs out

    // Exactly one completion, whether the run was cancelled, failed, timed out or finished.
    require(completions == 1);
    for (std::size_t i = 0; i < progress.size(); ++i) {
        require(progress[i].totalWireBytes == machine().wireByteCount());
        require(progress[i].acknowledgedWireBytes <= progress[i].totalWireBytes);
        require(i == 0 || progress[i].acknowledgedWireBytes >= progress[i - 1].acknowledgedWireBytes);
    }
    for (const Bytes& message : transport->sentMessages()) {
        // Anything that is not one of the transfer's own frames must decode as a cancel frame.
        require(isTransferFrame(message) || MDSFrame(message).command() == MDSCommand::cancel);
    }
    return 0;
}
