#pragma once

#include "core/base/Bytes.hpp"
#include "platform/dispatch/MonotonicClock.hpp"
#include "platform/midi/MIDIPlatformStatus.hpp"
#include "platform/midi/MIDISysExSendRequest.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace q7 {

// The output thread of the ALSA backend. The kernel's bridge to a hardware
// MIDI port holds 4 KiB and silently drops a SysEx event that does not fit,
// so bytes leave in events of at most 256 bytes, each destination paced at
// its maximum SysEx speed: an event goes out once the wire time of the bytes
// before it has passed, measured from when the destination's wire was last idle. A SysEx request completes when the wire time of its
// last event has passed; flush and abandon stop it between events.
//
// The kernel refuses an event (the write answers refused) while the receiving
// client's input pool is full, that is while it reads slower than we write.
// Nothing announces when it has room again, so the event is tried again after
// a short pause, until it goes, the request's deadline passes (the request
// then completes with refused), or flush, abandon or stop end it.
class AlsaPacedOutput final {
public:
    static constexpr std::size_t maximumEventBytes = 256;
    // What the write answers for an event the kernel refused for now.
    static constexpr MIDIStatus refused = -EAGAIN;
    static constexpr std::chrono::milliseconds refusedEventRetry{1};
    // Within one stream of events, an event that the thread sends late does
    // not delay the ones after it, so that wake-up latency does not add up;
    // the bytes so sent ahead of the wire stay below this, far below the 4 KiB
    // of the kernel's bridge.
    static constexpr std::size_t maximumCatchUpBytes = 1'024;

    // Writes one event of bytes from the given port of ours to destination;
    // returns noError, refused or the failure. Called on the output thread.
    using Write = std::function<MIDIStatus(int sourcePort, MIDIEndpointRef destination, ByteSpan bytes)>;
    // The destination's maximum SysEx speed in bytes per second, read before
    // each event so that a change applies from the next one.
    using Speed = std::function<std::int32_t(MIDIEndpointRef destination)>;

    AlsaPacedOutput(std::shared_ptr<MonotonicClock> clock, Write write, Speed speed);
    ~AlsaPacedOutput();
    AlsaPacedOutput(const AlsaPacedOutput&) = delete;
    AlsaPacedOutput& operator=(const AlsaPacedOutput&) = delete;

    // Queues a request; it completes on the output thread.
    void send(std::shared_ptr<MIDISysExSendRequest> request, int sourcePort);
    // Queues bytes without a completion (the MIDI 1 form of universal packets).
    void send(MIDIEndpointRef destination, int sourcePort, Bytes bytes);
    // Drops what is queued for destination (0: for every destination) and
    // stops the one going out between two events. Abandoned requests complete
    // with sendAbandoned, or noError when their last event had already gone.
    void flush(MIDIEndpointRef destination);
    // Completes whatever is left with serviceStopped (noError when its last
    // event had gone) and joins the thread. Later sends complete at once with
    // serviceStopped on the caller's thread.
    void stop();

    // The wire time of count bytes at bytesPerSecond, rounded up.
    static std::chrono::nanoseconds wireTime(std::size_t count, std::int32_t bytesPerSecond) noexcept;

private:
    struct Job {
        MIDIEndpointRef destination = 0;
        int sourcePort = 0;
        std::shared_ptr<MIDISysExSendRequest> request; // null for bytes without completion
        Bytes bytes;                                   // used when request is null
        ByteSpan data() const { return request ? request->bytes() : ByteSpan(bytes); }
        MonotonicInstant deadline() const {
            return request && request->deadline() ? *request->deadline() : MonotonicInstant::max();
        }
    };

    void run();
    // Sends job; returns its completion status. Called and returns with lock held.
    MIDIStatus transmit(Job& job, std::unique_lock<std::mutex>& lock);
    bool cancelled(const Job& job) const;
    // Waits before a refused event is tried again; false once job's deadline
    // has passed. Called and returns with lock held.
    bool pauseAfterRefusal(const Job& job, std::unique_lock<std::mutex>& lock);

    std::shared_ptr<MonotonicClock> clock_;
    Write write_;
    Speed speed_;
    std::uint64_t clockObserver_ = 0;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::map<MIDIEndpointRef, MonotonicInstant> wireFreeAt_; // when each destination's wire is idle again
    bool stopping_ = false;
    bool currentFlushed_ = false;
    std::optional<MIDIEndpointRef> currentDestination_;
    std::thread thread_;
};

} // namespace q7
