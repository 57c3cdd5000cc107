#pragma once

#include "core/base/Bytes.hpp"
#include "core/sds/SDSDumpHeaderMessage.hpp"
#include "core/sds/SDSFileTransfer.hpp"
#include "core/sds/SDSSampleNameMessage.hpp"
#include "core/sds/SDSSenderAction.hpp"
#include "core/sds/SDSSenderConfiguration.hpp"
#include "core/sds/SDSSenderEvent.hpp"
#include "core/sds/SDSSenderStatus.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace q7 {

// The protocol logic of sending one sample as an SDS dump, closed loop (each
// frame waits for the receiver's reply) or open loop (frames follow each other
// after a fixed delay). No threads, clocks or I/O: a driver feeds it one event
// at a time and performs the actions each call returns, in order.
//
// Frame 0 is the header with any name messages; frame k (k >= 1) is data
// packet k - 1, numbered modulo 128. Every frame is encoded when the machine is
// built, into one buffer, so handling an event never packs samples.
class SDSSenderStateMachine final {
public:
    // samples: exactly header.expectedSampleWordCount() words, already scaled
    // to the header's significant bits. supplementalPreambleMessages are
    // complete SysEx messages sent after the header and name (an SPS-1UW name).
    // Throws SDSError: sampleTooLarge, sampleCountMismatch, the name's
    // inconsistentDeviceID or inconsistentSampleNumber, invalidFraming of a
    // supplemental message, significantBits out of range, a word out of range.
    SDSSenderStateMachine(SDSDumpHeaderMessage header, std::span<const std::int32_t> samples,
                          std::optional<SDSSampleNameMessage> sampleName,
                          std::span<const Bytes> supplementalPreambleMessages, SDSSenderConfiguration configuration);

    // One dump found in an SDS SysEx file, sent with its messages unchanged.
    SDSSenderStateMachine(const SDSFileTransfer& fileTransfer, SDSSenderConfiguration configuration);

    const SDSDumpHeaderMessage& header() const noexcept { return header_; }
    const SDSSenderConfiguration& configuration() const noexcept { return configuration_; }
    std::int64_t totalSampleWords() const noexcept { return totalSampleWords_; }
    std::int64_t totalWireBytes() const noexcept { return totalWireBytes_; }
    std::int64_t frameCount() const noexcept { return static_cast<std::int64_t>(frames_.size()); }
    SDSSenderStatus status() const;

    std::vector<SDSSenderAction> handle(const SDSSenderEvent& event);

private:
    struct Frame {
        std::size_t end;                   // where its bytes end in frameBytes_: the wire bytes sent once it is done
        std::int64_t sampleWords;          // the sample words sent once it is done
        std::uint8_t acknowledgementNumber; // the packet number a reply must carry to refer to it
    };

    struct Idle {};
    struct Waiting {
        std::size_t frameIndex;
        std::int64_t retries;
        std::optional<std::uint64_t> timerID;
        bool isWait; // held by the receiver's WAIT
    };
    struct OpenLoop {
        std::size_t frameIndex;
        std::optional<std::uint64_t> timerID;
    };
    struct Completed {};
    struct Failed {
        SDSTransferFailure failure;
    };
    using Phase = std::variant<Idle, Waiting, OpenLoop, Completed, Failed>;
    using Actions = std::vector<SDSSenderAction>;

    void appendFrame(ByteSpan bytes, std::int64_t sampleWords, std::uint8_t acknowledgementNumber);
    std::size_t lastFrame() const noexcept { return frames_.size() - 1; }
    Bytes frameBytes(std::size_t index) const;
    std::uint64_t takeTimerID() noexcept;

    void start(Actions& actions);
    void timeout(std::uint64_t id, Actions& actions);
    void cancel(Actions& actions);
    void control(const SDSControlMessage& message, Actions& actions);
    void controlWhileWaiting(const SDSControlMessage& message, const Waiting& waiting, Actions& actions);

    void sendHandshakeFrame(std::size_t index, std::int64_t retries, Actions& actions);
    void sendOpenLoopFrame(std::size_t index, Actions& actions);
    void retryFrame(std::size_t index, std::int64_t retries, SDSRetryCause cause, Actions& actions);
    void complete(bool emitEndOfFile, Actions& actions);
    void fail(SDSTransferFailure failure, Actions& actions);
    void reportProgress(std::size_t index, Actions& actions) const;
    void sendControl(SDSControlKind kind, std::uint8_t packetNumber, Actions& actions) const;

    SDSDumpHeaderMessage header_;
    SDSSenderConfiguration configuration_;
    Bytes frameBytes_;
    std::vector<Frame> frames_;
    std::vector<Bytes> completionMessages_;
    std::int64_t totalSampleWords_ = 0;
    std::int64_t totalWireBytes_ = 0;
    std::uint8_t endOfFilePacketNumber_ = 0;
    Phase phase_ = Idle{};
    std::uint64_t nextTimerID_ = 1;
};

} // namespace q7
