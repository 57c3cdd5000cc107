// Decodes arbitrary bytes as a TM-1 frame and feeds them to a negotiation that
// waits for the response. A frame that decodes must be exactly the frame the
// builders make for that message.
#include "core/turbo/TurboFrame.hpp"
#include "core/turbo/TurboNegotiation.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const q7::Bytes input(data, data + size);
    try {
        const q7::TurboMessage message = q7::TurboFrame::decode(input);
        q7::Bytes rebuilt;
        switch (message.kind) {
        case q7::TurboMessage::Kind::query: rebuilt = q7::TurboFrame::query(); break;
        case q7::TurboMessage::Kind::response: rebuilt = q7::TurboFrame::response(message.speed); break;
        case q7::TurboMessage::Kind::limit: rebuilt = q7::TurboFrame::limit(message.speed); break;
        }
        if (rebuilt != input) {
            std::abort();
        }
    } catch (const q7::TurboFrameError&) {
    }
    using N = q7::TurboNegotiation;
    const N::Transition t = N::reduce(N::State::waitingForResponse(q7::TurboSpeed::x8), N::Input::receivedFrame(input));
    if (t.state.kind == N::State::Kind::active && t.state.negotiated > q7::TurboSpeed::x8) {
        std::abort();
    }
    (void)t.textualForm();
    return 0;
}
