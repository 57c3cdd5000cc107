#pragma once

#include "core/base/Bytes.hpp"
#include "core/sds/SDSControlMessage.hpp"
#include "core/sds/SDSDumpHeaderMessage.hpp"
#include "core/sds/SDSReceiverAction.hpp"
#include "core/sds/SDSReceiverConfiguration.hpp"
#include "core/sds/SDSReceiverEvent.hpp"
#include "core/sds/SDSReceiverStatus.hpp"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace q7 {

// The protocol logic of receiving SDS dumps, closed loop (every header and
// packet is answered with ACK, a bad or missing packet with NAK) or open loop
// (it only listens). No threads, clocks or I/O: a session feeds it every
// complete incoming SysEx message, every firing of a timer it asked for and a
// local cancel, and performs the actions each call returns, in order. After a
// completed or failed dump the next header starts a new one.
class SDSReceiverStateMachine final {
public:
    explicit SDSReceiverStateMachine(SDSReceiverConfiguration configuration) : configuration_(configuration) {}

    const SDSReceiverConfiguration& configuration() const noexcept { return configuration_; }
    SDSReceiverStatus status() const;

    // Back to idle without actions, where every header starts a dump. The
    // configuration and the timer counter stay, and so does the ACK of the
    // last accepted packet: a session resets the machine once it has handed a
    // completed dump on, and a sender whose ACK for the final packet was lost
    // sends that packet again, which must be answered.
    void reset() noexcept;

    std::vector<SDSReceiverAction> handle(const SDSReceiverEvent& event);

private:
    struct Transfer {
        SDSDumpHeaderMessage header;
        std::int64_t expectedSampleWords;
        std::uint8_t expectedPacketNumber = 0;
        std::uint8_t lastPacketNumber = 0; // the number of the last accepted packet
        std::vector<std::int32_t> samples; // room for every expected word is reserved up front
        std::int64_t retries = 0;          // NAKs sent for the expected packet
        std::optional<std::uint64_t> timerID;

        std::int64_t heldSampleWords() const noexcept { return static_cast<std::int64_t>(samples.size()); }
    };

    struct Idle {};
    struct Receiving {
        Transfer transfer;
    };
    struct Completed {};
    struct Failed {
        SDSTransferFailure failure;
    };
    using Phase = std::variant<Idle, Receiving, Completed, Failed>;
    using Actions = std::vector<SDSReceiverAction>;

    // The header or packet this receiver acknowledged last, with that ACK.
    struct Acknowledgement {
        Bytes message;
        Bytes reply;
    };

    Transfer* receiving() noexcept;
    std::uint64_t takeTimerID() noexcept;
    void armPacketTimer(Transfer& transfer, Actions& actions);
    static void cancelTimer(Transfer& transfer, Actions& actions);

    void receive(const Bytes& message, Actions& actions);
    void acknowledgeAgain(Actions& actions);
    void begin(const SDSDumpHeaderMessage& header, const Bytes& message, Actions& actions);
    void receivePacket(const Bytes& message, Actions& actions);
    void handleInvalidPacket(Transfer& transfer, SDSError error, Actions& actions);
    void receiveSampleName(const Bytes& message, Actions& actions);
    void control(const SDSControlMessage& message, Actions& actions);
    void timeout(std::uint64_t id, Actions& actions);
    void cancel(Actions& actions);
    void acknowledge(const Transfer& transfer, const Bytes& message, std::uint8_t packetNumber, Actions& actions);
    void complete(Transfer& transfer, bool emitEndOfFile, Actions& actions);
    void fail(SDSTransferFailure failure, Actions& actions);
    bool addressedToThisReceiver(std::uint8_t deviceID) const noexcept;

    SDSReceiverConfiguration configuration_;
    Phase phase_ = Idle{};
    std::uint64_t nextTimerID_ = 1;
    std::optional<Acknowledgement> lastAcknowledgement_;
};

} // namespace q7
