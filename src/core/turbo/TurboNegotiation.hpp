#pragma once

#include "core/base/Bytes.hpp"
#include "core/turbo/TurboFrameError.hpp"
#include "core/turbo/TurboSpeed.hpp"

#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace q7 {

// TurboMIDI speed negotiation with a TM-1 as a pure reducer: the caller keeps
// the state, feeds one input at a time and performs the returned effects in
// order (sending frames, arming and disarming its response timer).
struct TurboNegotiation final {
    struct Failure {
        enum class Kind { invalidTurboFrame, transport };

        Kind kind = Kind::transport;
        std::optional<TurboFrameError> frameError; // for invalidTurboFrame

        static Failure invalidTurboFrame(TurboFrameError error) { return {Kind::invalidTurboFrame, std::move(error)}; }
        static Failure transport() { return {Kind::transport, std::nullopt}; }

        std::string textualForm() const;
        friend bool operator==(const Failure&, const Failure&) = default;
    };

    struct State {
        enum class Kind { waitingForResponse, waitingForLimitTransmission, active, failed, idle, cancelled, timedOut };

        Kind kind = Kind::idle;
        // waitingForResponse: the highest speed the user allows; none for no limit.
        std::optional<TurboSpeed> localMaximum;
        // waitingForLimitTransmission and active: the speed the TM-1 reported
        // and the speed in force.
        TurboSpeed peer = TurboSpeed::legacy;
        TurboSpeed negotiated = TurboSpeed::legacy;
        std::optional<Failure> failure; // failed

        static State waitingForResponse(std::optional<TurboSpeed> localMaximum) {
            return {Kind::waitingForResponse, localMaximum, TurboSpeed::legacy, TurboSpeed::legacy, std::nullopt};
        }
        static State waitingForLimitTransmission(TurboSpeed peer, TurboSpeed negotiated) {
            return {Kind::waitingForLimitTransmission, std::nullopt, peer, negotiated, std::nullopt};
        }
        static State active(TurboSpeed peer, TurboSpeed negotiated) {
            return {Kind::active, std::nullopt, peer, negotiated, std::nullopt};
        }
        static State failed(Failure failure) {
            return {Kind::failed, std::nullopt, TurboSpeed::legacy, TurboSpeed::legacy, std::move(failure)};
        }
        static State idle() { return {}; }
        static State cancelled() { return {Kind::cancelled, std::nullopt, TurboSpeed::legacy, TurboSpeed::legacy, std::nullopt}; }
        static State timedOut() { return {Kind::timedOut, std::nullopt, TurboSpeed::legacy, TurboSpeed::legacy, std::nullopt}; }

        // waitingForResponse or waitingForLimitTransmission: the response
        // timer runs and configuration stays locked.
        bool isWaiting() const noexcept;

        std::string textualForm() const;
        friend bool operator==(const State&, const State&) = default;
    };

    struct Input {
        enum class Kind { start, receivedFrame, limitTransmissionSucceeded, transportFailed, cancel, timeout, reset };

        Kind kind = Kind::reset;
        std::optional<TurboSpeed> localMaximum; // start
        Bytes frame;                            // receivedFrame

        static Input start(std::optional<TurboSpeed> localMaximum) { return {Kind::start, localMaximum, {}}; }
        static Input receivedFrame(Bytes frame) { return {Kind::receivedFrame, std::nullopt, std::move(frame)}; }
        static Input limitTransmissionSucceeded() { return {Kind::limitTransmissionSucceeded, std::nullopt, {}}; }
        static Input transportFailed() { return {Kind::transportFailed, std::nullopt, {}}; }
        static Input cancel() { return {Kind::cancel, std::nullopt, {}}; }
        static Input timeout() { return {Kind::timeout, std::nullopt, {}}; }
        static Input reset() { return {Kind::reset, std::nullopt, {}}; }

        std::string textualForm() const;
        friend bool operator==(const Input&, const Input&) = default;
    };

    struct Effect {
        enum class Kind { send, armTimeout, disarmTimeout };

        Kind kind = Kind::armTimeout;
        Bytes frame; // send: the frame for the TM-1

        static Effect send(Bytes frame) { return {Kind::send, std::move(frame)}; }
        static Effect armTimeout() { return {Kind::armTimeout, {}}; }
        static Effect disarmTimeout() { return {Kind::disarmTimeout, {}}; }

        std::string textualForm() const;
        friend bool operator==(const Effect&, const Effect&) = default;
    };

    struct Transition {
        State state;
        std::vector<Effect> effects; // to be performed in order

        std::string textualForm() const;
        friend bool operator==(const Transition&, const Transition&) = default;
    };

    // Never fails; an input that does not apply to the state leaves it
    // unchanged with no effects.
    static Transition reduce(const State& state, const Input& input);
};

} // namespace q7
