// Drives the SDS sender driver on manual queues with arbitrary reply bytes
// (raw pieces and well-formed control messages), time passing, cancels and an
// output that comes and goes, and checks what it promises: exactly one
// completion per started transfer, the kind its mode gives on success,
// progress that never runs backwards or past the whole, and nothing sent but
// complete SysEx messages.
#include "FuzzInput.hpp"

#include "midi/transport/MockMIDITransport.hpp"
#include "midi/sds/SDSSenderDriver.hpp"

#include "core/sds/SDSDumpHeader.hpp"
#include "platform/dispatch/MainQueue.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using namespace q7;
using q7::fuzz::Input;
using q7::fuzz::require;
using namespace std::chrono_literals;

class Run final {
public:
    // Selects output 2, creates the driver on the worker and callback queues, and installs both
    // callbacks before any transfer starts.
    explicit Run(Input& in) : in_(in) {
        transport_->selectOutput(2);
        driver_ = SDSSenderDriver::create(transport_, callbacks_, false, nullptr, worker_);
        driver_->setOnProgress([this](const SDSSenderDriverProgress& p) {
            // Within one transfer, sent words must not go back and neither count may pass its
            // total; start clears lastProgress_ before each new transfer.
            require(p.sentSampleWords >= lastProgress_.sentSampleWords);
            require(p.sentSampleWords <= p.totalSampleWords && p.completedWireBytes <= p.totalWireBytes);
            lastProgress_ = p;
        });
        driver_->setOnCompletion([this](const SDSSenderDriverResult& result) {
            ++completions_;
            // A successful result must be handshakeAcknowledged exactly when the transfer began in
            // handshake mode.
            if (const auto* success = std::get_if<SDSSenderDriverCompletion>(&result)) {
                require((success->kind == SDSSenderDriverCompletion::Kind::handshakeAcknowledged) ==
                        (mode_ == SDSTransferMode::handshake));
            }
        });
    }

    void run() {
        while (!in_.empty()) {
            step();
            drain(clock_->now());
        }
        // The target is an hour ahead so that timers still pending can fall due.
        drain(clock_->now() + 1h); // every timer runs out
        if (driver_->isActive()) {
            driver_->cancel(); // a send without timers waits for a reply for ever
            drain(clock_->now());
        }
        // Every start must end in exactly one completion, and every sent message must be framed by
        // 0xF0 and 0xF7.
        require(completions_ == starts_);
        require(!driver_->isActive());
        for (const Bytes& message : transport_->sentMessages()) {
            require(message.size() >= 2 && message.front() == 0xF0 && message.back() == 0xF7);
        }
    }

private:
    void step() {
        // Seven kinds of step, chosen by one byte modulo 7.
        switch (in_.byte() % 7) {
        case 0: start(); break;
        case 1: driver_->receive(in_.bytes(in_.byte() % 16)); break;
        case 2: {
            const auto kind = SDSControlKinds::allCases[in_.byte() % SDSControlKinds::allCases.size()];
            // The device is 0x7F when low7 is divisible by 3 (9, for example) and 0 otherwise; the
            // number runs from 0 to 3.
            driver_->receive(SDSControlMessage(in_.low7() % 3 == 0 ? 0x7F : 0, kind, in_.low7() % 4).encode());
            break;
        }
        // Advances 0 to 2,550 ms in 10 ms steps.
        case 3: clock_->advance(std::chrono::milliseconds(in_.byte()) * 10); break;
        case 4: driver_->cancel(); break;
        case 5:
            outputSelected_ = !outputSelected_;
            transport_->selectOutput(outputSelected_ ? std::optional<std::int32_t>(2) : std::nullopt);
            break;
        case 6: (void)driver_->status(); break;
        }
    }

    void start() {
        // A start while a transfer is active is skipped, so starts_ counts only transfers that
        // began.
        if (driver_->isActive()) {
            return;
        }
        const std::uint8_t flags = in_.byte();
        // Bit 0 gives the mode, bits 1-2 a value from 0 to 3, bit 3 a 200 ms option, bit 4 a 1 s
        // option, bit 5 a flag, and bits 6-7 the policy modulo 3. For example, 0xC9 gives open
        // loop, 0, 200 ms, none, false and policy 0.
        mode_ = (flags & 1) ? SDSTransferMode::openLoop : SDSTransferMode::handshake;
        // 0 to 129 words, each of value 5, announced by a classic 16-bit header of that length.
        const std::uint32_t words = in_.byte() % 130;
        const std::vector<std::int32_t> samples(words, 5);
        const SDSSenderConfiguration configuration(
            mode_, flags >> 1 & 3, (flags & 8) ? std::optional(200ms) : std::nullopt, (flags & 16) ? std::optional(1s) : std::nullopt,
            10ms, (flags & 32) != 0, static_cast<SDSDeviceMatchPolicy>((flags >> 6) % 3));
        driver_->start(SDSSenderStateMachine(
            SDSDumpHeaderMessage::classic(SDSDumpHeader(0, 1, 16, 20'833, words, 0, 0, 0x7F)), samples, std::nullopt,
            {}, configuration));
        lastProgress_ = {};
        ++starts_;
    }

    void drain(MonotonicInstant until) {
        // Runs the worker and callback queues up to the given instant.
        MainQueue* const queues[] = {worker_.get(), callbacks_.get()};
        runQueuesUntil(*clock_, queues, until);
    }

    Input& in_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<MainQueue> worker_ = std::make_shared<MainQueue>("fuzz.sender", clock_);
    std::shared_ptr<MainQueue> callbacks_ = std::make_shared<MainQueue>("fuzz.main", clock_);
    std::shared_ptr<MockMIDITransport> transport_ = std::make_shared<MockMIDITransport>(
        MIDIEndpointSnapshot{{MIDIEndpoint{.id = 1, .name = "In"}}, {MIDIEndpoint{.id = 2, .name = "Out"}}});
    std::shared_ptr<SDSSenderDriver> driver_;
    SDSTransferMode mode_ = SDSTransferMode::handshake;
    SDSSenderDriverProgress lastProgress_;
    bool outputSelected_ = true;
    // starts_ counts the transfers begun and completions_ the results delivered; the two must
    // match at the end.
    std::int64_t starts_ = 0;
    std::int64_t completions_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    Run(in).run();
    return 0;
}
