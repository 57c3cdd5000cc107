/*
 * Holds an SDS receiver's state as a variant of four cases. Only Receiving is defined here; the
 * other three are shared status types. Static factories build each case, and textualForm and
 * equality are forwarded to the case held.
 */
#pragma once

#include "core/sds/SDSMachineStatuses.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace q7 {

// Where an SDS receiver stands.
struct SDSReceiverStatus {
    struct Receiving {
        std::int64_t receivedSampleWords;
        std::int64_t totalSampleWords;
        // The number of the data packet the receiver looks for next. The factory stores it as a
        // plain byte without a range check.
        std::uint8_t expectedPacketNumber;
        std::string textualForm() const;
        friend bool operator==(const Receiving&, const Receiving&) = default;
    };
    using Failed = SDSStatuses::Failed;
    using Idle = SDSStatuses::Idle;
    using Completed = SDSStatuses::Completed;
    using Value = std::variant<Receiving, Failed, Idle, Completed>;

    Value value;

    static SDSReceiverStatus receiving(std::int64_t receivedSampleWords, std::int64_t totalSampleWords,
                                       std::uint8_t expectedPacketNumber) {
        return {Receiving{receivedSampleWords, totalSampleWords, expectedPacketNumber}};
    }
    static SDSReceiverStatus failed(SDSTransferFailure failure) { return {Failed{std::move(failure)}}; }
    static SDSReceiverStatus idle() { return {Idle{}}; }
    static SDSReceiverStatus completed() { return {Completed{}}; }

    // receiving(receivedSampleWords: 40, totalSampleWords: 100, expectedPacketNumber: 1), idle.
    std::string textualForm() const;
    // Two statuses compare equal only when they hold the same case with equal fields.
    friend bool operator==(const SDSReceiverStatus&, const SDSReceiverStatus&) = default;
};

} // namespace q7
