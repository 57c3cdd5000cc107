#pragma once

#include "core/base/Bytes.hpp"
#include "core/sds/SDSDumpHeaderMessage.hpp"
#include "core/sds/SDSReceiverConfiguration.hpp"
#include "core/sds/SDSReceiverStateMachine.hpp"
#include "core/sds/SDSReceiverStatus.hpp"
#include "core/sds/SDSSampleNameMessage.hpp"
#include "core/sysex/SPS1UWFileNameMessage.hpp"
#include "midi/transport/MIDITransporting.hpp"
#include "midi/sds/SDSDiagnostics.hpp"
#include "midi/sds/SDSReceiveCompletion.hpp"
#include "midi/sds/SDSReceiveFormat.hpp"
#include "midi/sds/SDSReceiveIgnoredMessage.hpp"
#include "midi/sds/SDSReceiveProgress.hpp"
#include "midi/sds/SDSReceiveSessionFailure.hpp"
#include "midi/sds/SDSReceiveSessionScheduling.hpp"
#include "midi/sds/SDSReceivedSampleMetadata.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace q7 {

// The receive side of SDS transfers over a transport, for as long as the
// application receives. It feeds every incoming message to an SDS receiver
// machine, sends the machine's replies, and around it:
// - pairs the sample-name message and the SPS-1UW name with their dump, also
//   an SPS-1UW name that arrives before its header (parked until then);
// - keeps every raw message of a dump in arrival order;
// - holds a finished dump back for a grace period, so that an end-of-file or
//   SPS-1UW name sent after the last packet still joins it;
// - turns each finished dump into an SDSReceiveCompletion;
// - keeps the messages received in format none, and the ignored SysEx that is
//   not a universal non-real-time message, for its owner.
//
// All state lives on one serial state queue; the only blocking call made
// there is the transport's send of a reply. Reports reach the owner on its
// callback queue in the order they were produced.
class SDSReceiveSession final : public std::enable_shared_from_this<SDSReceiveSession> {
    struct Passkey {};

public:
    using Seconds = std::chrono::duration<double>;
    using HeaderHandler = std::function<void(const SDSDumpHeaderMessage&)>;
    using SampleNameHandler = std::function<void(const SDSSampleNameMessage&)>;
    using SPS1UWNameHandler = std::function<void(const SPS1UWFileNameMessage&)>;
    using ProgressHandler = std::function<void(const SDSReceiveProgress&)>;
    // The completion is the handler's own: it may take the samples over.
    using CompletedHandler = std::function<void(SDSReceiveCompletion)>;
    using FailureHandler = std::function<void(const SDSReceiveSessionFailure&)>;
    using IgnoredMessageHandler = std::function<void(const SDSReceiveIgnoredMessage&)>;
    using IgnoredTimeoutHandler = std::function<void(std::uint64_t timerID)>;

    // scheduler defaults to a DispatchSDSReceiveSessionScheduler of its own.
    // maximumScheduledTimeout bounds every timer: not finite gives 60 s, then
    // at most 3,600 s and more than 0.001 s. trailingEndOfFileGracePeriod is
    // how long a finished dump is held: not finite gives 0.05 s, then 0 to
    // 1 s. stateQueue defaults to a serial queue labelled with the
    // application identifier, ".sds.receive-session." and a new UUID.
    static std::shared_ptr<SDSReceiveSession> create(std::shared_ptr<MIDITransporting> transport,
                                                     SDSReceiverConfiguration configuration,
                                                     SDSReceiveFormat receiveFormat,
                                                     std::shared_ptr<DispatchQueue> callbackQueue,
                                                     std::shared_ptr<SDSReceiveSessionScheduling> scheduler = nullptr,
                                                     Seconds maximumScheduledTimeout = Seconds(5.0),
                                                     Seconds trailingEndOfFileGracePeriod = Seconds(0.05),
                                                     std::shared_ptr<DispatchQueue> stateQueue = nullptr);

    SDSReceiveSession(Passkey, std::shared_ptr<MIDITransporting> transport, SDSReceiverConfiguration configuration,
                      SDSReceiveFormat receiveFormat, std::shared_ptr<DispatchQueue> callbackQueue,
                      std::shared_ptr<SDSReceiveSessionScheduling> scheduler, Seconds maximumScheduledTimeout,
                      Seconds trailingEndOfFileGracePeriod, std::shared_ptr<DispatchQueue> stateQueue);
    // On the state queue: delivers a dump still in its grace period (its
    // onCompleted is queued when this returns) and cancels all timers.
    ~SDSReceiveSession();
    SDSReceiveSession(const SDSReceiveSession&) = delete;
    SDSReceiveSession& operator=(const SDSReceiveSession&) = delete;

    // Every handler but the diagnostic one is called asynchronously on the
    // callback queue, one call per report, in the order of the reports.
    HeaderHandler onHeader() const;
    void setOnHeader(HeaderHandler handler);
    SampleNameHandler onSampleName() const;
    void setOnSampleName(SampleNameHandler handler);
    SPS1UWNameHandler onSPS1UWName() const;
    void setOnSPS1UWName(SPS1UWNameHandler handler);
    ProgressHandler onProgress() const;
    void setOnProgress(ProgressHandler handler);
    CompletedHandler onCompleted() const;
    void setOnCompleted(CompletedHandler handler);
    FailureHandler onFailure() const;
    void setOnFailure(FailureHandler handler);
    IgnoredMessageHandler onIgnoredMessage() const;
    void setOnIgnoredMessage(IgnoredMessageHandler handler);
    IgnoredTimeoutHandler onIgnoredTimeout() const;
    void setOnIgnoredTimeout(IgnoredTimeoutHandler handler);
    // Called synchronously on the state queue; it must not wait for it.
    SDSDiagnosticHandler onDiagnosticEvent() const;
    void setOnDiagnosticEvent(SDSDiagnosticHandler handler);

    SDSReceiveFormat receiveFormat() const noexcept { return receiveFormat_; }

    // One complete SysEx message, processed later on the state queue while
    // the session exists.
    void receive(const Bytes& sysEx);
    // Cancels the transfer on the state queue. The queued cancel keeps the
    // session alive until it has run, so that the CANCEL for the sender is
    // sent even when the owner lets go of the session right after this call.
    void cancel();
    // Returns the whole session to its initial state, on the state queue.
    void reset();

    // The queries run on the state queue: at once when called there, else
    // waiting for it. The first two deliver a dump held in its grace period first.
    SDSReceiverStatus receiverStatus();
    std::vector<SDSReceivedSampleMetadata> receivedSampleMetadata();
    // Every message received in format none, in order.
    std::vector<Bytes> passthroughMessages();
    Bytes passthroughData();
    // Ignored SysEx messages that are not universal non-real-time messages.
    std::vector<Bytes> genericMessages();
    Bytes genericData();

private:
    struct SPS1UWNameKey {
        std::uint8_t deviceID;
        std::uint8_t sampleNumber;
        friend auto operator<=>(const SPS1UWNameKey&, const SPS1UWNameKey&) = default;
    };
    struct PendingSPS1UWName {
        SPS1UWFileNameMessage message;
        std::vector<Bytes> rawMessages;
    };
    // A machine timer as armed. The arming number tells a firing of this
    // timer from one of an earlier timer with the same ID: a reset starts a
    // new machine, whose IDs start again.
    struct ScheduledTimer {
        std::shared_ptr<SDSReceiveSessionTimerToken> token;
        std::uint64_t arming;
    };

    template <typename Work>
    auto onStateQueue(Work work);

    void process(const Bytes& message);
    bool joinsPendingCompletion(const Bytes& message, const std::optional<SPS1UWFileNameMessage>& name);
    bool isTrailingEndOfFile(const Bytes& message) const;
    void handleSPS1UWName(const SPS1UWFileNameMessage& name, const Bytes& message);
    void perform(std::vector<SDSReceiverAction> actions, const Bytes* sourceMessage);
    bool sendReply(const Bytes& bytes);
    void acceptHeader(const SDSDumpHeaderMessage& header, const Bytes* sourceMessage);
    bool complete(SDSReceiverAction::Completed& completed);
    void reportIgnored(const Bytes& message);
    void armTimer(std::uint64_t id, std::chrono::nanoseconds delay);
    void disarmTimer(std::uint64_t id);
    void timerFired(std::uint64_t id, std::uint64_t arming);
    void deferCompletion();
    void finalizePendingCompletion();
    void resetTransferState();
    void cancelAllTimers();
    void cancelTransfer();
    void resetSession();

    template <typename Handler>
    Handler read(const Handler& slot) const;
    template <typename Handler>
    void replace(Handler& slot, Handler handler);
    void report(const std::string& name, const SDSDiagnosticFields& fields) const;
    template <typename Handler, typename... Values>
    void post(const Handler& slot, Values... values) const;

    const SDSReceiveFormat receiveFormat_;
    const std::shared_ptr<MIDITransporting> transport_;
    const std::shared_ptr<DispatchQueue> callbackQueue_;
    const std::shared_ptr<SDSReceiveSessionScheduling> scheduler_;
    const std::shared_ptr<DispatchQueue> stateQueue_;
    const double maximumScheduledTimeout_;       // seconds
    const double trailingEndOfFileGracePeriod_; // seconds

    mutable std::mutex callbackLock_;
    HeaderHandler headerHandler_;
    SampleNameHandler sampleNameHandler_;
    SPS1UWNameHandler sps1UWNameHandler_;
    ProgressHandler progressHandler_;
    CompletedHandler completionHandler_;
    FailureHandler failureHandler_;
    IgnoredMessageHandler ignoredMessageHandler_;
    IgnoredTimeoutHandler ignoredTimeoutHandler_;
    SDSDiagnosticHandler diagnosticHandler_;

    // Owned by the state queue.
    SDSReceiverStateMachine receiver_;
    std::map<std::uint64_t, ScheduledTimer> scheduledTimers_;
    std::uint64_t timerArmings_ = 0;
    std::optional<SDSDumpHeaderMessage> currentHeader_;
    std::optional<SDSSampleNameMessage> currentName_;
    std::optional<SDSSampleNameMessage> pendingName_;
    std::optional<SPS1UWFileNameMessage> currentSPS1UWName_;
    std::map<SPS1UWNameKey, PendingSPS1UWName> pendingSPS1UWNames_;
    std::vector<SDSReceivedSampleMetadata> completedSampleMetadata_;
    std::vector<Bytes> currentRawMessages_;
    std::uint8_t currentLastPacketNumber_ = 0;
    std::optional<PendingSDSReceiveCompletion> pendingCompletion_;
    std::shared_ptr<SDSReceiveSessionTimerToken> pendingCompletionTimer_;
    std::uint64_t nextPendingCompletionID_ = 1;
    std::vector<Bytes> nonePassthroughMessages_;
    std::vector<Bytes> genericPassthroughMessages_;
    bool transportFailed_ = false; // a reply could not be sent: inert until reset
};

} // namespace q7
