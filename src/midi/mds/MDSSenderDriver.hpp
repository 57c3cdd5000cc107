#pragma once

#include "core/base/Bytes.hpp"
#include "core/mds/MDSTransfer.hpp"
#include "core/sysex/SysExStreamParser.hpp"
#include "midi/mds/MDSInstallation.hpp"
#include "midi/mds/MDSSenderProgress.hpp"
#include "midi/transport/MIDITransporting.hpp"
#include "midi/sds/SDSMonotonicScheduling.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace q7 {

// Installs one Machinedrum machine at a time: sends the frames of an
// MDSTransfer through a transport one by one, each after the Machinedrum
// acknowledged the one before, and after the End of Dump frame waits until the
// Machinedrum reports the machine stored. A frame whose reply does not come in
// time is sent again (three times at most); the Machinedrum may hold a frame
// with wait replies (fifteen at most) and ask once per frame for it to be
// repaired. Ends with an MDSInstallation or an MDSError.
//
// Everything runs on one serial worker queue; only the handler slots and the
// two flags that cancel() reads on its caller's thread are shared, under one
// lock. Progress and completion are posted to the callback queue in order.
class MDSSenderDriver final : public std::enable_shared_from_this<MDSSenderDriver> {
    struct Private {};

public:
    using ProgressHandler = std::function<void(const MDSSenderProgress&)>;
    using CompletionHandler = std::function<void(const MDSInstallationResult&)>;

    static constexpr std::chrono::nanoseconds defaultTimeout = std::chrono::seconds(2);
    // The longest MDS frame: longer incoming messages are dropped while they arrive.
    static constexpr std::int64_t maximumReplyBytes = 499;
    static constexpr std::int64_t maximumTimeoutResends = 3;
    static constexpr std::int64_t maximumWaits = 15;

    // A driver with the default timer service, the default reply deadline and
    // its own worker queue.
    static std::shared_ptr<MDSSenderDriver> create(std::shared_ptr<MIDITransporting> transport,
                                                   std::shared_ptr<DispatchQueue> callbackQueue);
    // worker: the serial queue that runs the driver's work; none creates one
    // labelled with the application identifier followed by ".mds.sender".
    static std::shared_ptr<MDSSenderDriver> create(std::shared_ptr<MIDITransporting> transport,
                                                   std::shared_ptr<DispatchQueue> callbackQueue,
                                                   std::shared_ptr<SDSMonotonicScheduling> scheduler,
                                                   std::chrono::nanoseconds timeout,
                                                   std::shared_ptr<DispatchQueue> worker = nullptr);

    MDSSenderDriver(Private, std::shared_ptr<MIDITransporting> transport, std::shared_ptr<DispatchQueue> callbackQueue,
                    std::shared_ptr<SDSMonotonicScheduling> scheduler, std::chrono::nanoseconds timeout,
                    std::shared_ptr<DispatchQueue> worker);
    // A Machinedrum that has taken part of a machine keeps waiting for the
    // rest, so a driver destroyed in the middle of a transfer still sends it
    // the cancel frame (on the worker queue). No completion is reported.
    ~MDSSenderDriver();
    MDSSenderDriver(const MDSSenderDriver&) = delete;
    MDSSenderDriver& operator=(const MDSSenderDriver&) = delete;

    // Called before each frame is sent (resends too), after each wait reply
    // that is still allowed, and once more when the machine is stored.
    ProgressHandler onProgress() const;
    void setOnProgress(ProgressHandler handler);
    // Called once for every transfer that start accepted, after its progress.
    CompletionHandler onCompletion() const;
    void setOnCompletion(CompletionHandler handler);

    // Loads the transfer, encoded again with the given transaction or, without
    // one, with the process's next identifier, and sends its first frame
    // asynchronously. Waits for the worker queue. Throws MDSError when a
    // transfer is loaded already or the transaction is out of range; nothing
    // changes then.
    void start(const MDSTransfer& transfer, std::optional<std::uint16_t> transaction = std::nullopt);
    // Takes incoming bytes, normally one complete message; handled on the
    // worker queue. Dropped while no transfer is loaded.
    void receive(ByteSpan bytes);
    // Ends the running transfer: interrupts a send under way and, when
    // notifyReceiver is true and a frame was sent, tells the Machinedrum with a
    // cancel frame. Completes with MDSError::cancelled (or the transport's
    // failure) unless the Machinedrum's commit is handled first. Does nothing
    // when no transfer runs or a cancel was requested already.
    void cancel(bool notifyReceiver);

private:
    const MDSFrame& currentFrame() const;
    bool isCancelRequested() const;

    void load(const MDSTransfer& transfer, std::optional<std::uint16_t> transaction);
    void sendCurrentFrame();
    void armDeadline();
    void dropDeadline();
    void deadlineExpired(std::uint64_t generation, std::size_t index, std::uint64_t deadlineGeneration,
                         std::uint8_t command, std::uint8_t sequence);
    void handleIncoming(const Bytes& bytes);
    void handleReply(const MDSFrame& reply);
    void handleWait();
    void handleAcknowledgement(const Bytes& body);
    void handleRepairRequest(const MDSFrame& reply);
    void acknowledgeCurrentFrame();
    void finishCancel(bool notifyReceiver, const std::optional<MDSError>& failure);
    void reportProgress(bool waitingForCommit);
    void finish(MDSInstallationResult result);

    const std::shared_ptr<MIDITransporting> transport_;
    const std::shared_ptr<DispatchQueue> callbackQueue_;
    const std::shared_ptr<DispatchQueue> worker_;
    const std::shared_ptr<SDSMonotonicScheduling> scheduler_;
    const std::chrono::nanoseconds timeout_;

    mutable std::mutex callbackLock_;
    ProgressHandler progressHandler_;     // guarded by callbackLock_
    CompletionHandler completionHandler_; // guarded by callbackLock_
    bool cancelRequested_ = false;        // guarded by callbackLock_; stays set until the next start
    bool sessionActive_ = false;          // guarded by callbackLock_

    // Owned by the worker queue.
    std::optional<MDSTransfer> transfer_;
    std::size_t index_ = 0;
    std::int64_t acknowledgedBytes_ = 0;
    std::uint64_t generation_ = 0;
    std::shared_ptr<SDSMonotonicTimer> timer_;
    std::uint64_t deadlineGeneration_ = 0;
    std::int64_t timeoutRetries_ = 0;
    std::int64_t waitCount_ = 0;
    std::set<std::size_t> repairedFrames_;
    bool hasSentFrame_ = false;
    SysExStreamParser parser_{maximumReplyBytes};
};

} // namespace q7
