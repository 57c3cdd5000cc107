/*
 * Renders a prepared SDS dump as file bytes by driving a copy of the sender state machine offline.
 * Start yields a batch of actions. Send bytes are appended, and each requested timeout is fired at
 * once, its actions forming the next batch. This repeats until a batch comes back empty. The
 * prepared transfer itself is only read. The output is parsed once more before it is returned.
 */
#include "model/send/SDSFileRendering.hpp"

#include "core/sysex/SysExFileCodec.hpp"
#include "model/state/AppModelError.hpp"

#include <type_traits>
#include <variant>

namespace q7 {

namespace {

[[noreturn]] void encodingFailed() { throw AppModelError::of(AppModelError::Kind::sdsFileEncodingFailed); }

} // namespace

Bytes encodeSDSFile(const PreparedSDSTransfer& prepared) {
    // A sender in any other mode is refused, since no device replies are fed in here.
    if (prepared.sender.configuration().mode() != SDSTransferMode::openLoop) {
        encodingFailed();
    }
    SDSSenderStateMachine sender = prepared.sender;
    Bytes output;
    bool completed = false;
    std::vector<SDSSenderAction> batch = sender.handle(SDSSenderEvent::start());
    if (batch.empty()) {
        encodingFailed();
    }
    // Batches run one after the other: an open-loop sender asks for one timer
    // per step, so the bytes come out in wire order.
    while (!batch.empty()) {
        std::vector<SDSSenderAction> next;
        for (const SDSSenderAction& action : batch) {
            std::visit(
                [&](const auto& step) {
                    using Step = std::decay_t<decltype(step)>;
                    if constexpr (std::is_same_v<Step, SDSSenderAction::Send>) {
                        output.insert(output.end(), step.bytes.begin(), step.bytes.end());
                    } else if constexpr (std::is_same_v<Step, SDSSenderAction::ScheduleTimeout>) {
                        const auto fired = sender.handle(SDSSenderEvent::timeout(step.id));
                        next.insert(next.end(), fired.begin(), fired.end());
                    } else if constexpr (std::is_same_v<Step, SDSSenderAction::Completed>) {
                        completed = true;
                    } else if constexpr (std::is_same_v<Step, SDSSenderAction::Failed>) {
                        encodingFailed();
                    }
                },
                action.value);
        }
        batch = std::move(next);
    }
    // A run that ends without a Completed action, or completes with no bytes, counts as a failure.
    if (!completed || output.empty()) {
        encodingFailed();
    }
    (void)SysExFileCodec::parse(output, 16'777'216, 100'000);
    return output;
}

} // namespace q7
