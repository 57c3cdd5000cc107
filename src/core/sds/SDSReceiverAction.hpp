/*
 * Defines each step the receiver machine can return as a small struct and gathers them, with the
 * actions shared with the sender, in one variant, each with a factory. The machine builds its
 * actions through these factories, and a session inspects them with as() or std::visit. Defaulted
 * equality and textualForm make whole action lists comparable and printable.
 */
#pragma once

#include "core/sds/SDSDumpHeaderMessage.hpp"
#include "core/sds/SDSMachineActions.hpp"
#include "core/sds/SDSSampleNameMessage.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace q7 {

// One step that the SDS receiver machine asks its session to take.
struct SDSReceiverAction {
    using Send = SDSActions::Send; // one control message
    using ScheduleTimeout = SDSActions::ScheduleTimeout;
    using CancelTimeout = SDSActions::CancelTimeout;
    // Reported once a header addressed to this receiver and within maximumSampleWords starts a
    // dump, ahead of its ACK.
    struct AcceptedHeader {
        SDSDumpHeaderMessage header;
        std::string textualForm() const;
        friend bool operator==(const AcceptedHeader&, const AcceptedHeader&) = default;
    };
    struct DiscardedIncompleteTransfer { // a new header replaced an unfinished dump
        // Words held when the new header arrived; it is always less than totalSampleWords.
        std::int64_t receivedSampleWords;
        std::int64_t totalSampleWords;
        std::string textualForm() const;
        friend bool operator==(const DiscardedIncompleteTransfer&, const DiscardedIncompleteTransfer&) = default;
    };
    // Reported for each packet taken into the dump, ahead of its ACK.
    struct AcceptedPacket {
        std::uint8_t packetNumber;
        // Words held after this packet, counting all packets so far.
        std::int64_t receivedSampleWords;
        // The word count the header announced.
        std::int64_t totalSampleWords;
        std::string textualForm() const;
        friend bool operator==(const AcceptedPacket&, const AcceptedPacket&) = default;
    };
    // A sample name addressed to this receiver; it is reported in any phase and does not touch the
    // running dump.
    struct ReceivedSampleName {
        SDSSampleNameMessage name;
        std::string textualForm() const;
        friend bool operator==(const ReceivedSampleName&, const ReceivedSampleName&) = default;
    };
    struct Waiting { // the sender asked to wait
        // The packet number carried by the WAIT message, passed on as received.
        std::uint8_t packetNumber;
        std::string textualForm() const;
        friend bool operator==(const Waiting&, const Waiting&) = default;
    };
    struct Completed {
        // Every received word in arrival order, exactly as many as the header announced.
        std::vector<std::int32_t> samples;
        std::uint16_t nextSamplePosition; // the sample number after this dump's, 0 after 16383
        std::string textualForm() const;
        friend bool operator==(const Completed&, const Completed&) = default;
    };
    using Failed = SDSActions::Failed;
    // A message the machine did not act on. For headers and control messages these are the
    // re-encoded bytes; otherwise they are the bytes as received.
    struct IgnoredMessage {
        Bytes bytes;
        std::string textualForm() const;
        friend bool operator==(const IgnoredMessage&, const IgnoredMessage&) = default;
    };
    using IgnoredTimeout = SDSActions::IgnoredTimeout;
    using Value = std::variant<Send, ScheduleTimeout, CancelTimeout, AcceptedHeader, DiscardedIncompleteTransfer,
                               AcceptedPacket, ReceivedSampleName, Waiting, Completed, Failed, IgnoredMessage,
                               IgnoredTimeout>;

    Value value;

    // Each factory wraps one case; those that take Bytes, vectors or names move them in.
    static SDSReceiverAction send(Bytes bytes) { return {Send{std::move(bytes)}}; }
    static SDSReceiverAction scheduleTimeout(std::uint64_t id, std::chrono::nanoseconds delay) {
        return {ScheduleTimeout{id, delay}};
    }
    static SDSReceiverAction cancelTimeout(std::uint64_t id) { return {CancelTimeout{id}}; }
    static SDSReceiverAction acceptedHeader(SDSDumpHeaderMessage header) { return {AcceptedHeader{header}}; }
    static SDSReceiverAction discardedIncompleteTransfer(std::int64_t receivedSampleWords,
                                                         std::int64_t totalSampleWords) {
        return {DiscardedIncompleteTransfer{receivedSampleWords, totalSampleWords}};
    }
    static SDSReceiverAction acceptedPacket(std::uint8_t packetNumber, std::int64_t receivedSampleWords,
                                            std::int64_t totalSampleWords) {
        return {AcceptedPacket{packetNumber, receivedSampleWords, totalSampleWords}};
    }
    static SDSReceiverAction receivedSampleName(SDSSampleNameMessage name) {
        return {ReceivedSampleName{std::move(name)}};
    }
    static SDSReceiverAction waiting(std::uint8_t packetNumber) { return {Waiting{packetNumber}}; }
    static SDSReceiverAction completed(std::vector<std::int32_t> samples, std::uint16_t nextSamplePosition) {
        return {Completed{std::move(samples), nextSamplePosition}};
    }
    static SDSReceiverAction failed(SDSTransferFailure failure) { return {Failed{std::move(failure)}}; }
    static SDSReceiverAction ignoredMessage(Bytes bytes) { return {IgnoredMessage{std::move(bytes)}}; }
    static SDSReceiverAction ignoredTimeout(std::uint64_t id) { return {IgnoredTimeout{id}}; }

    // The case held, or null for another case: action.as<SDSReceiverAction::Completed>().
    template <typename Case>
    const Case* as() const noexcept {
        // get_if yields null rather than throwing when another case is held.
        return std::get_if<Case>(&value);
    }

    std::string textualForm() const;
    // Equal only when both hold the same case with equal fields.
    friend bool operator==(const SDSReceiverAction&, const SDSReceiverAction&) = default;
};

} // namespace q7
