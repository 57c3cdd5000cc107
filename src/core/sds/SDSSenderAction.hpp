/*
 * Lists every action the sender machine can emit as one variant of eight cases: five shared with
 * SDSActions and three defined here. Each static factory wraps one case, as<Case> gives a typed
 * view without throwing, and textualForm and equality forward to the case held.
 */
#pragma once

#include "core/sds/SDSControlMessage.hpp"
#include "core/sds/SDSMachineActions.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace q7 {

// One step that the SDS sender machine asks its driver to take.
struct SDSSenderAction {
    using Send = SDSActions::Send;
    using ScheduleTimeout = SDSActions::ScheduleTimeout;
    using CancelTimeout = SDSActions::CancelTimeout;
    // How far the dump has got: sample words and wire bytes counted as done so far, each next to
    // the dump's total.
    struct Progress {
        std::int64_t sentSampleWords;
        std::int64_t totalSampleWords;
        std::int64_t completedWireBytes;
        std::int64_t totalWireBytes;
        std::string textualForm() const;
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    struct Completed {
        std::uint16_t nextSamplePosition; // the sample number after this dump's, 0 after 16383
        std::string textualForm() const;
        friend bool operator==(const Completed&, const Completed&) = default;
    };
    using Failed = SDSActions::Failed;
    struct IgnoredControl { // a control message that was not for this frame or device
        SDSControlMessage message;
        std::string textualForm() const;
        friend bool operator==(const IgnoredControl&, const IgnoredControl&) = default;
    };
    using IgnoredTimeout = SDSActions::IgnoredTimeout;
    using Value =
        std::variant<Send, ScheduleTimeout, CancelTimeout, Progress, Completed, Failed, IgnoredControl, IgnoredTimeout>;

    Value value;

    // Takes the bytes by value and moves them into the action, so a caller can hand over a buffer
    // without a copy.
    static SDSSenderAction send(Bytes bytes) { return {Send{std::move(bytes)}}; }
    // The driver is to deliver SDSSenderEvent::timeout with this id once delay has passed; the
    // machine compares that id with the timer it holds.
    static SDSSenderAction scheduleTimeout(std::uint64_t id, std::chrono::nanoseconds delay) {
        return {ScheduleTimeout{id, delay}};
    }
    static SDSSenderAction cancelTimeout(std::uint64_t id) { return {CancelTimeout{id}}; }
    static SDSSenderAction progress(std::int64_t sentSampleWords, std::int64_t totalSampleWords,
                                    std::int64_t completedWireBytes, std::int64_t totalWireBytes) {
        return {Progress{sentSampleWords, totalSampleWords, completedWireBytes, totalWireBytes}};
    }
    static SDSSenderAction completed(std::uint16_t nextSamplePosition) { return {Completed{nextSamplePosition}}; }
    static SDSSenderAction failed(SDSTransferFailure failure) { return {Failed{std::move(failure)}}; }
    static SDSSenderAction ignoredControl(SDSControlMessage message) { return {IgnoredControl{message}}; }
    static SDSSenderAction ignoredTimeout(std::uint64_t id) { return {IgnoredTimeout{id}}; }

    // The case held, or null for another case: action.as<SDSSenderAction::Send>().
    template <typename Case>
    const Case* as() const noexcept {
        // std::get_if gives null when another case is held, so callers can test a case without
        // catching std::bad_variant_access.
        return std::get_if<Case>(&value);
    }

    std::string textualForm() const;
    friend bool operator==(const SDSSenderAction&, const SDSSenderAction&) = default;
};

} // namespace q7
