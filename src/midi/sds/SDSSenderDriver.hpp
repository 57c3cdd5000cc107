#pragma once

#include "core/base/Bytes.hpp"
#include "core/sds/SDSSenderStateMachine.hpp"
#include "core/sds/SDSSenderStatus.hpp"
#include "core/sds/SDSTransferMode.hpp"
#include "core/sysex/SysExStreamParser.hpp"
#include "midi/transport/MIDITransporting.hpp"
#include "midi/sds/SDSDiagnostics.hpp"
#include "midi/sds/SDSMonotonicScheduling.hpp"
#include "midi/sds/SDSSenderDriverCompletion.hpp"
#include "midi/sds/SDSSenderDriverError.hpp"
#include "midi/sds/SDSSenderDriverProgress.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace q7 {

// How a started SDS send ended.
using SDSSenderDriverResult = std::variant<SDSSenderDriverCompletion, SDSSenderDriverError>;

// Runs one SDS send at a time over a transport: feeds a prepared sender
// machine its events (start, cancel, timer expiries, decoded control
// messages), performs the actions it returns and reports progress and the end
// of the transfer on a callback queue.
//
// Everything that touches the machine runs on one serial worker queue. Each
// transfer is stamped with a generation, and every queued event, timer and
// action list carries the generation it was made under; work of a finished
// transfer is dropped, so a late timer or reply never reaches the next one.
class SDSSenderDriver final : public std::enable_shared_from_this<SDSSenderDriver> {
    struct Passkey {};

public:
    using ProgressHandler = std::function<void(const SDSSenderDriverProgress&)>;
    using CompletionHandler = std::function<void(const SDSSenderDriverResult&)>;

    // The largest incoming message the driver reassembles; control messages are 6 bytes.
    static constexpr std::int64_t maximumReplyBytes = 1'024;

    // callbackQueue receives progress and completion. With
    // automaticallyRouteIncomingControls the driver takes every message the
    // transport receives and passes it on to the handler that was installed
    // before, on a forwarding queue of its own. scheduler defaults to a
    // DispatchMonotonicScheduler; workerQueue to a serial queue labelled with
    // the application identifier followed by ".sds.sender".
    static std::shared_ptr<SDSSenderDriver> create(std::shared_ptr<MIDITransporting> transport,
                                                   std::shared_ptr<DispatchQueue> callbackQueue,
                                                   bool automaticallyRouteIncomingControls,
                                                   std::shared_ptr<SDSMonotonicScheduling> scheduler = nullptr,
                                                   std::shared_ptr<DispatchQueue> workerQueue = nullptr);

    SDSSenderDriver(Passkey, std::shared_ptr<MIDITransporting> transport, std::shared_ptr<DispatchQueue> callbackQueue,
                    std::shared_ptr<SDSMonotonicScheduling> scheduler, std::shared_ptr<DispatchQueue> workerQueue);
    // Cancels the armed timers. A transfer still running reports nothing more.
    ~SDSSenderDriver();
    SDSSenderDriver(const SDSSenderDriver&) = delete;
    SDSSenderDriver& operator=(const SDSSenderDriver&) = delete;

    // Called asynchronously on the callback queue, once per progress report, in order.
    ProgressHandler onProgress() const;
    void setOnProgress(ProgressHandler handler);
    // Called asynchronously on the callback queue once when a started
    // transfer ends, after its last progress report.
    CompletionHandler onCompletion() const;
    void setOnCompletion(CompletionHandler handler);
    // Called synchronously on the worker queue; it must not call start,
    // isActive or status.
    SDSDiagnosticHandler onDiagnosticEvent() const;
    void setOnDiagnosticEvent(SDSDiagnosticHandler handler);

    // Loads the machine and queues its start; waits for the worker queue.
    // Throws SDSSenderDriverError::alreadyActive while a transfer runs.
    void start(SDSSenderStateMachine sender);
    // Bytes of incoming MIDI, normally one complete SysEx message; processed
    // later on the worker queue while the driver exists.
    void receive(const Bytes& bytes);
    // Queues a cancel of whatever transfer is current when it runs. The
    // queued cancel keeps the driver alive until it has run, so that the
    // CANCEL for the remote device is sent even when the owner lets go of
    // the driver right after this call.
    void cancel();
    // Whether a machine is loaded; waits for the worker queue.
    bool isActive();
    // The loaded machine's status, none while idle; waits for the worker queue.
    std::optional<SDSSenderStatus> status();

private:
    void installAutomaticRouting();

    void process(const SDSSenderEvent& event, std::uint64_t generation);
    SDSDiagnosticFields inputFields(const SDSSenderEvent& event);
    void perform(std::vector<SDSSenderAction> actions, std::uint64_t generation);
    // False when the transfer ended.
    bool send(const Bytes& bytes, std::uint64_t generation);
    void armTimer(std::uint64_t id, std::chrono::nanoseconds delay, std::uint64_t generation);
    void cancelTimer(std::uint64_t id);
    void finish(std::uint64_t generation, SDSSenderDriverResult result);
    void timeoutFired(std::uint64_t id, std::uint64_t generation);
    void consume(const Bytes& bytes);
    bool isCurrent(std::uint64_t generation) const noexcept { return generation == generation_ && sender_; }

    void report(const std::string& name, const SDSDiagnosticFields& fields) const;
    template <typename Handler, typename Value>
    void post(const Handler& slot, Value value) const;

    const std::shared_ptr<MIDITransporting> transport_;
    const std::shared_ptr<DispatchQueue> callbackQueue_;
    const std::shared_ptr<DispatchQueue> workerQueue_;
    const std::shared_ptr<SDSMonotonicScheduling> scheduler_;

    mutable std::mutex callbackLock_;
    ProgressHandler progressHandler_;
    CompletionHandler completionHandler_;
    SDSDiagnosticHandler diagnosticHandler_;

    // Owned by the worker queue.
    std::optional<SDSSenderStateMachine> sender_;
    std::optional<SDSTransferMode> transferMode_;
    std::uint64_t generation_ = 0;
    std::map<std::uint64_t, std::shared_ptr<SDSMonotonicTimer>> timers_;
    SysExStreamParser receiveParser_{maximumReplyBytes};
    std::int64_t retryEventCount_ = 0;
};

} // namespace q7
