#pragma once

#include "core/sds/SDSMachineStatuses.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace q7 {

// Where an SDS send stands. Frames count from 1: frame 1 is the header with
// its names, then one frame per data packet.
struct SDSSenderStatus {
    struct Transmitting {
        std::int64_t frame;
        std::int64_t totalFrames;
        std::string textualForm() const;
        friend bool operator==(const Transmitting&, const Transmitting&) = default;
    };
    struct Waiting { // held by the receiver's WAIT
        std::int64_t frame;
        std::int64_t totalFrames;
        std::string textualForm() const;
        friend bool operator==(const Waiting&, const Waiting&) = default;
    };
    using Failed = SDSStatuses::Failed;
    using Idle = SDSStatuses::Idle;
    using Completed = SDSStatuses::Completed;
    using Value = std::variant<Transmitting, Waiting, Failed, Idle, Completed>;

    Value value;

    static SDSSenderStatus transmitting(std::int64_t frame, std::int64_t totalFrames) {
        return {Transmitting{frame, totalFrames}};
    }
    static SDSSenderStatus waiting(std::int64_t frame, std::int64_t totalFrames) {
        return {Waiting{frame, totalFrames}};
    }
    static SDSSenderStatus failed(SDSTransferFailure failure) { return {Failed{std::move(failure)}}; }
    static SDSSenderStatus idle() { return {Idle{}}; }
    static SDSSenderStatus completed() { return {Completed{}}; }

    // transmitting(frame: 2, totalFrames: 4), failed(remoteCancelled), idle.
    std::string textualForm() const;
    friend bool operator==(const SDSSenderStatus&, const SDSSenderStatus&) = default;
};

} // namespace q7
