/*
 * Paces SysEx requests and raw byte jobs to destinations on one worker thread. The send overloads
 * append jobs to queue_ under mutex_ and notify wake_; run pops them in order, and transmit cuts
 * each into chunks of at most maximumEventBytes, writes them through the write_ hook and tracks
 * per destination in wireFreeAt_ when the wire will be free, from the speed_ hook. flush drops
 * queued jobs and marks the running one cancelled; stop ends the thread after the queue is
 * drained. Request completions always run with mutex_ released.
 */
#include "platform/midi/alsa/AlsaPacedOutput.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace q7 {

AlsaPacedOutput::AlsaPacedOutput(std::shared_ptr<MonotonicClock> clock, Write write, Speed speed)
    : clock_(std::move(clock)), write_(std::move(write)), speed_(std::move(speed)) {
    // Waits go through clock_->waitUntil on wake_, so a clock advance has to wake them to re-check
    // their deadlines.
    clockObserver_ = clock_->addAdvanceObserver([this] {
        const std::lock_guard lock(mutex_);
        wake_.notify_all();
    });
    thread_ = std::thread([this] { run(); });
}

AlsaPacedOutput::~AlsaPacedOutput() { stop(); }

std::chrono::nanoseconds AlsaPacedOutput::wireTime(std::size_t count, std::int32_t bytesPerSecond) noexcept {
    // Speeds of zero or below count as one byte per second, so the divisions below never divide by
    // zero.
    const std::uint64_t rate = static_cast<std::uint64_t>(std::max<std::int32_t>(bytesPerSecond, 1));
    const std::uint64_t bytes = count;
    // Whole seconds first, so that no product overflows for any size_t count.
    const std::uint64_t seconds = bytes / rate;
    const std::uint64_t rest = bytes % rate;
    // Rounds up: 3000 bytes at 3125 bytes per second gives 0 seconds plus 960,000,000 ns. The
    // value rest is below rate, so rest times 1e9 fits in 64 bits.
    const std::uint64_t fraction = (rest * 1'000'000'000ULL + rate - 1) / rate;
    const std::uint64_t limit = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count()) / 2;
    // Totals beyond half the nanoseconds range are capped, leaving headroom for the saturatingAdd
    // calls that use this.
    const std::uint64_t total = seconds > limit / 1'000'000'000ULL ? limit : seconds * 1'000'000'000ULL + fraction;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

void AlsaPacedOutput::send(std::shared_ptr<MIDISysExSendRequest> request, int sourcePort) {
    {
        const std::lock_guard lock(mutex_);
        if (!stopping_) {
            const MIDIEndpointRef destination = request->destination();
            queue_.push_back(Job{destination, sourcePort, std::move(request), {}});
            wake_.notify_all();
            return;
        }
    }
    // A request refused while stopping is still completed, outside the lock.
    request->complete(MIDIPlatformStatus::serviceStopped);
}

void AlsaPacedOutput::send(MIDIEndpointRef destination, int sourcePort, Bytes bytes) {
    const std::lock_guard lock(mutex_);
    if (!stopping_) {
        // Raw bytes are dropped without notice once stopping.
        queue_.push_back(Job{destination, sourcePort, nullptr, std::move(bytes)});
        wake_.notify_all();
    }
}

void AlsaPacedOutput::flush(MIDIEndpointRef destination) {
    std::vector<Job> dropped;
    {
        const std::lock_guard lock(mutex_);
        // A destination of 0 matches every job.
        const auto matches = [&](const Job& job) { return destination == 0 || job.destination == destination; };
        for (Job& job : queue_) {
            if (matches(job)) {
                dropped.push_back(std::move(job));
            }
        }
        // Moving a job leaves its destination in place, so this erases exactly the jobs moved into
        // dropped.
        std::erase_if(queue_, matches);
        if (currentDestination_ && (destination == 0 || *currentDestination_ == destination)) {
            // The running job is no longer in queue_; this flag makes cancelled() end it before
            // its next chunk or during its final wait.
            currentFlushed_ = true;
        }
        wake_.notify_all();
    }
    for (Job& job : dropped) {
        if (job.request) {
            job.request->complete(MIDIPlatformStatus::sendAbandoned);
        }
    }
}

void AlsaPacedOutput::stop() {
    {
        const std::lock_guard lock(mutex_);
        // A later call, including the destructor's, returns here, so the observer is removed only
        // once.
        if (stopping_ && !thread_.joinable()) {
            return;
        }
        stopping_ = true;
        wake_.notify_all();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    clock_->removeAdvanceObserver(clockObserver_);
}

bool AlsaPacedOutput::cancelled(const Job& job) const {
    return stopping_ || currentFlushed_ || (job.request && job.request->isAbandoned());
}

bool AlsaPacedOutput::pauseAfterRefusal(const Job& job, std::unique_lock<std::mutex>& lock) {
    const MonotonicInstant now = clock_->now();
    const MonotonicInstant deadline = job.deadline();
    // Past the job's deadline the refusal is final.
    if (now >= deadline) {
        return false;
    }
    // Flush and stop notify the condition, so they end the pause at once.
    clock_->waitUntil(wake_, lock, std::min(deadline, saturatingAdd(now, refusedEventRetry)));
    return true;
}

void AlsaPacedOutput::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // While stopping, queued jobs are still popped; cancelled() makes each return
        // serviceStopped, so every request gets completed.
        if (queue_.empty()) {
            return; // stopping with nothing left
        }
        Job job = std::move(queue_.front());
        queue_.pop_front();
        currentDestination_ = job.destination;
        // Cleared per job, so a flush aimed at the previous job cannot cancel this one.
        currentFlushed_ = false;
        const MIDIStatus status = transmit(job, lock);
        currentDestination_.reset();
        if (job.request) {
            lock.unlock();
            job.request->complete(status);
            lock.lock();
        }
    }
}

MIDIStatus AlsaPacedOutput::transmit(Job& job, std::unique_lock<std::mutex>& lock) {
    const ByteSpan data = job.data();
    std::size_t offset = 0;
    bool waited = false; // for the wire time of this stream's previous event
    while (offset < data.size()) {
        if (cancelled(job)) {
            return stopping_ ? MIDIPlatformStatus::serviceStopped : MIDIPlatformStatus::sendAbandoned;
        }
        const MonotonicInstant now = clock_->now();
        const MonotonicInstant freeAt = wireFreeAt_[job.destination];
        if (now < freeAt) {
            clock_->waitUntil(wake_, lock, freeAt);
            waited = true;
            continue;
        }
        const ByteSpan chunk = data.subspan(offset, std::min(maximumEventBytes, data.size() - offset));
        lock.unlock();
        // Both hooks run without mutex_, so send and flush are not blocked during a write.
        const std::int32_t speed = speed_(job.destination);
        const MIDIStatus status = write_(job.sourcePort, job.destination, chunk);
        lock.lock();
        if (status == refused) {
            if (!pauseAfterRefusal(job, lock)) {
                return refused;
            }
            waited = false; // the wire has been idle meanwhile: no catching up
            continue;
        }
        if (status != MIDIPlatformStatus::noError) {
            return status;
        }
        // An idle wire starts now; a busy one went on from where it was.
        const MonotonicInstant start =
            waited ? std::max(freeAt, saturatingAdd(now, -wireTime(maximumCatchUpBytes, speed))) : now;
        wireFreeAt_[job.destination] = saturatingAdd(start, wireTime(chunk.size(), speed));
        waited = false;
        offset += chunk.size();
    }
    if (!job.request) {
        // Only requests wait below until the last chunk has left the wire.
        return MIDIPlatformStatus::noError; // no completion to time; the next job waits for the wire itself
    }
    // Every event went out: the request is done once the last one is on the wire.
    for (;;) {
        const MonotonicInstant freeAt = wireFreeAt_[job.destination];
        if (clock_->now() >= freeAt || cancelled(job)) {
            return MIDIPlatformStatus::noError;
        }
        clock_->waitUntil(wake_, lock, freeAt);
    }
}

} // namespace q7
