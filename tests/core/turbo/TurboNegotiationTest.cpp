/*
 * Checks TurboNegotiation::reduce, a pure function that maps a state and an input to a Transition.
 * The Transition holds the next state and an ordered list of effects for the caller: send a frame,
 * arm the timeout, or disarm it. The broad tests apply each input to every entry of everyState and
 * derive the expected transition from the state's kind, so a new state kind is covered only once
 * it is listed there. A table then covers each frame received while waiting for a response, and a
 * step-by-step test walks from start to an active speed.
 */
#include "core/base/TextualForm.hpp"
#include "core/turbo/TurboFrame.hpp"
#include "core/turbo/TurboNegotiation.hpp"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using N = TurboNegotiation;
using State = N::State;
using Input = N::Input;
using Effect = N::Effect;
using Transition = N::Transition;

// Holds one state per kind, plus both the limited and unlimited response wait and both failure
// causes, so rules that read a state's values are exercised too.
const State everyState[] = {
    State::waitingForResponse(TurboSpeed::x8),
    State::waitingForResponse(std::nullopt),
    State::waitingForLimitTransmission(TurboSpeed::x20, TurboSpeed::x8),
    State::active(TurboSpeed::x8, TurboSpeed::x8),
    State::failed(N::Failure::transport()),
    State::failed(N::Failure::invalidTurboFrame(TurboFrameError::wrongFamily())),
    State::idle(),
    State::cancelled(),
    State::timedOut(),
};

// These are the two kinds in which the timeout set by start is running; leaving either one must
// disarm it.
bool isWaiting(const State& state) {
    return state.kind == State::Kind::waitingForResponse || state.kind == State::Kind::waitingForLimitTransmission;
}

// An ignored input keeps the state as it was and asks for no effects.
Transition unchanged(const State& state) { return {state, {}}; }

// The effects that end a wait: the running timer is disarmed.
std::vector<Effect> disarmedIfWaiting(const State& state) {
    return isWaiting(state) ? std::vector<Effect>{Effect::disarmTimeout()} : std::vector<Effect>{};
}

TEST(TurboNegotiation, StartsFromEveryStateAndRestartsTheTimerOfAWait) {
    for (const State& from : everyState) {
        SCOPED_TRACE(from.textualForm());
        std::vector<Effect> effects = disarmedIfWaiting(from);
        effects.push_back(Effect::send(TurboFrame::query()));
        effects.push_back(Effect::armTimeout());
        // Effects are compared in order: first disarm the old wait's timer, then send the query,
        // then arm a new timer. A restart from a wait therefore ends with one armed timer.
        EXPECT_EQ(N::reduce(from, Input::start(TurboSpeed::x4)),
                  (Transition{State::waitingForResponse(TurboSpeed::x4), effects}));
    }
}

TEST(TurboNegotiation, CancelAndResetEndEveryState) {
    for (const State& from : everyState) {
        SCOPED_TRACE(from.textualForm());
        EXPECT_EQ(N::reduce(from, Input::cancel()), (Transition{State::cancelled(), disarmedIfWaiting(from)}));
        EXPECT_EQ(N::reduce(from, Input::reset()), (Transition{State::idle(), disarmedIfWaiting(from)}));
    }
}

TEST(TurboNegotiation, TimeoutEndsOnlyAWaitAndDisarmsNothing) {
    for (const State& from : everyState) {
        SCOPED_TRACE(from.textualForm());
        // A timeout is the timer's own expiry, so it ends either wait with no disarm effect; in
        // every other state, including active, it is ignored.
        const Transition expected = isWaiting(from) ? Transition{State::timedOut(), {}} : unchanged(from);
        EXPECT_EQ(N::reduce(from, Input::timeout()), expected);
    }
}

TEST(TurboNegotiation, TransportFailureEndsAWaitOrAnActiveSpeed) {
    for (const State& from : everyState) {
        SCOPED_TRACE(from.textualForm());
        Transition expected = unchanged(from);
        // No timer runs in the active state, so failing from it disarms nothing, while failing
        // from a wait does. Idle, cancelled, timed-out and failed states ignore the input.
        if (isWaiting(from) || from.kind == State::Kind::active) {
            expected = {State::failed(N::Failure::transport()), disarmedIfWaiting(from)};
        }
        EXPECT_EQ(N::reduce(from, Input::transportFailed()), expected);
    }
}

TEST(TurboNegotiation, LimitTransmissionActivatesOnlyTheLimitedSpeed) {
    for (const State& from : everyState) {
        SCOPED_TRACE(from.textualForm());
        Transition expected = unchanged(from);
        // Only the limit wait moves on. It becomes active with the peer's speed first and the
        // limited speed second, and only now stops the timer that has run since start.
        if (from.kind == State::Kind::waitingForLimitTransmission) {
            expected = {State::active(TurboSpeed::x20, TurboSpeed::x8), {Effect::disarmTimeout()}};
        }
        EXPECT_EQ(N::reduce(from, Input::limitTransmissionSucceeded()), expected);
    }
}

// Frames are judged only while waiting for the response. Even a valid response or a bad frame
// leaves every other state alone, including the limit wait.
TEST(TurboNegotiation, FramesOutsideTheResponseWaitChangeNothing) {
    for (const State& from : everyState) {
        if (from.kind == State::Kind::waitingForResponse) {
            continue;
        }
        SCOPED_TRACE(from.textualForm());
        // The second frame has command 9, which would fail a response wait (see
        // "unsupportedCommand" below).
        for (const Bytes& frame : {TurboFrame::response(TurboSpeed::x2), Bytes{0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x09, 0xF7}}) {
            EXPECT_EQ(N::reduce(from, Input::receivedFrame(frame)), unchanged(from));
        }
    }
}

struct FrameCase {
    const char* name;
    std::optional<TurboSpeed> localMaximum;
    Bytes frame;
    std::optional<Transition> expected; // none: unchanged
};

class TurboNegotiationResponse : public ::testing::TestWithParam<FrameCase> {};

TEST_P(TurboNegotiationResponse, WhileWaitingForTheResponse) {
    const FrameCase& c = GetParam();
    const State from = State::waitingForResponse(c.localMaximum);
    // An empty expectation means the wait stays as it was with no effects.
    EXPECT_EQ(N::reduce(from, Input::receivedFrame(c.frame)), c.expected.value_or(unchanged(from)));
}

// A frame that fails to decode during the response wait fails the negotiation, stops the timer,
// and keeps the TurboFrameError itself.
Transition failedWith(TurboFrameError error) {
    return {State::failed(N::Failure::invalidTurboFrame(std::move(error))), {Effect::disarmTimeout()}};
}

// With a local maximum of x8 and a peer at x20, the lower speed wins. A limit frame with speed
// byte 0x07 is sent, and the timer keeps running until that send succeeds. When the local maximum
// is at or above the peer's speed, the peer's speed is used at once. "legacyBelowX1" sends a limit
// although both speeds are 1x, because speeds order by code. Frames without the full family
// prefix, and query or limit commands, are ignored. A prefixed frame that fails to decode, even
// one only missing its end, fails the negotiation.
INSTANTIATE_TEST_SUITE_P(
    Frames, TurboNegotiationResponse,
    ::testing::Values(
        FrameCase{"limitedBelowPeer", TurboSpeed::x8, TurboFrame::response(TurboSpeed::x20),
                  Transition{State::waitingForLimitTransmission(TurboSpeed::x20, TurboSpeed::x8),
                             {Effect::send({0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x03, 0x07, 0xF7})}}},
        FrameCase{"limitAbovePeer", TurboSpeed::x20, TurboFrame::response(TurboSpeed::x8),
                  Transition{State::active(TurboSpeed::x8, TurboSpeed::x8), {Effect::disarmTimeout()}}},
        FrameCase{"limitEqualsPeer", TurboSpeed::x8, TurboFrame::response(TurboSpeed::x8),
                  Transition{State::active(TurboSpeed::x8, TurboSpeed::x8), {Effect::disarmTimeout()}}},
        FrameCase{"noLimit", std::nullopt, TurboFrame::response(TurboSpeed::x20),
                  Transition{State::active(TurboSpeed::x20, TurboSpeed::x20), {Effect::disarmTimeout()}}},
        FrameCase{"legacyBelowX1", TurboSpeed::legacy, TurboFrame::response(TurboSpeed::x1),
                  Transition{State::waitingForLimitTransmission(TurboSpeed::x1, TurboSpeed::legacy),
                             {Effect::send(TurboFrame::limit(TurboSpeed::legacy))}}},
        FrameCase{"ownQueryEcho", TurboSpeed::x8, TurboFrame::query(), std::nullopt},
        FrameCase{"limitFrame", TurboSpeed::x8, TurboFrame::limit(TurboSpeed::x4), std::nullopt},
        FrameCase{"otherMessage", TurboSpeed::x8, {0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x01, 0xF7}, std::nullopt},
        FrameCase{"shorterThanPrefix", TurboSpeed::x8, {0xF0, 0x00, 0x20, 0x3C, 0x04}, std::nullopt},
        FrameCase{"unknownSpeed", TurboSpeed::x8, {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x02, 0x0C, 0xF7},
                  failedWith(TurboFrameError::unknownSpeedCode(12))},
        FrameCase{"unsupportedCommand", TurboSpeed::x8, {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x09, 0xF7},
                  failedWith(TurboFrameError::unsupportedCommand(9))},
        FrameCase{"prefixWithoutEnd", TurboSpeed::x8, {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x02, 0x05},
                  failedWith(TurboFrameError::invalidEnvelope())}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST(TurboNegotiation, NegotiatesALimitedSpeedStepByStep) {
    Transition t = N::reduce(State::idle(), Input::start(TurboSpeed::x8));
    ASSERT_EQ(t.state, State::waitingForResponse(TurboSpeed::x8));
    t = N::reduce(t.state, Input::receivedFrame(TurboFrame::response(TurboSpeed::x20)));
    ASSERT_EQ(t.state, State::waitingForLimitTransmission(TurboSpeed::x20, TurboSpeed::x8));
    // A second response while the limit goes out is ignored.
    EXPECT_EQ(N::reduce(t.state, Input::receivedFrame(TurboFrame::response(TurboSpeed::x2))), unchanged(t.state));
    t = N::reduce(t.state, Input::limitTransmissionSucceeded());
    EXPECT_EQ(t, (Transition{State::active(TurboSpeed::x20, TurboSpeed::x8), {Effect::disarmTimeout()}}));
    // Once active, no timer is running, so a late timeout changes nothing.
    EXPECT_EQ(N::reduce(t.state, Input::timeout()), unchanged(t.state));
}

TEST(TurboNegotiation, KeepsTheFrameErrorForItsSentence) {
    const Transition t = N::reduce(State::waitingForResponse(std::nullopt),
                                   Input::receivedFrame({0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x02, 0x0C, 0xF7}));
    // The failure keeps the frame error, so both its sentence and its nested textual form survive
    // into the failed state.
    ASSERT_TRUE(t.state.failure && t.state.failure->frameError);
    EXPECT_STREQ(t.state.failure->frameError->what(), "Turbo speed code 12 is outside the recovered 0...11 range.");
    EXPECT_EQ(t.state.textualForm(), "failed(invalidTurboFrame(unknownSpeedCode(12)))");
}

} // namespace
} // namespace q7
