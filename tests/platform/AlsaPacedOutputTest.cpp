/*
 * Tests AlsaPacedOutput, which writes SysEx requests and plain byte sends on its own thread. Each
 * send is cut into events of at most 256 bytes, and each event goes to its destination only after
 * the wire time of the ones before it. SteppedClock wraps ManualClock and counts the thread's
 * waits, so a test can move the time and then block until the thread has done all it can. The
 * test's write callback records every write with its time and wait count, and can fail or refuse
 * writes on request. The speed callback gives the bytes per second for any destination. Requests
 * report their status through promises, read back in order with completion(n).
 */
#include "platform/midi/alsa/AlsaPacedOutput.hpp"

#include "platform/midi/MIDIPlatformFailure.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

namespace q7 {
namespace {

using namespace std::chrono_literals;

// A manual clock that also counts how often the output thread has gone back
// to waiting on it, so that a test knows when the thread has done all it can
// at the current time.
class SteppedClock final : public MonotonicClock {
public:
    MonotonicInstant now() const override { return inner_.now(); }
    // Counts the wait before handing over to ManualClock, so a count above a test's saved value
    // means the thread has reached its next wait.
    void waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                   MonotonicInstant deadline) const override {
        {
            // Guards the counter with the clock's own mutex, not the lock passed in, which belongs
            // to the output.
            const std::lock_guard guard(mutex_);
            ++waits_;
            waited_.notify_all();
        }
        inner_.waitUntil(condition, lock, deadline);
    }
    std::uint64_t addAdvanceObserver(std::function<void()> observer) override {
        return inner_.addAdvanceObserver(std::move(observer));
    }
    void removeAdvanceObserver(std::uint64_t id) override { inner_.removeAdvanceObserver(id); }

    std::uint64_t waits() const {
        const std::lock_guard guard(mutex_);
        return waits_;
    }
    // Waits until the thread waits more than `before` times.
    void awaitWaitAfter(std::uint64_t before) const {
        std::unique_lock guard(mutex_);
        // The 10 s bound turns a thread that never waits again into a failed test, not a hung one.
        ASSERT_TRUE(waited_.wait_for(guard, 10s, [&] { return waits_ > before; }));
    }
    // Moves the time and returns once the thread waits again.
    void advance(std::chrono::nanoseconds delay) {
        // The count is read before the time moves, so only a wait that follows the advance
        // satisfies the check.
        const std::uint64_t before = waits();
        inner_.advance(delay);
        awaitWaitAfter(before);
    }
    // Moves the time without waiting for the thread (when it will not wait again).
    void advanceOnly(std::chrono::nanoseconds delay) { inner_.advance(delay); }

private:
    ManualClock inner_;
    mutable std::mutex mutex_;
    mutable std::condition_variable waited_;
    // Mutable because waitUntil and the readers are const.
    mutable std::uint64_t waits_ = 0;
};

// One write as the output made it, with what the test's write answered.
struct Written {
    int sourcePort;
    MIDIEndpointRef destination;
    Bytes bytes;
    MonotonicInstant at;
    MIDIStatus status;        // what the write answered
    std::uint64_t waitsBefore; // the clock's wait count when it was written
};

class AlsaPacedOutputTest : public ::testing::Test {
protected:
    // Stopping ends the output's thread and completes what is still pending before each test's
    // state goes away.
    void TearDown() override { output.stop(); }

    std::shared_ptr<MIDISysExSendRequest> request(MIDIEndpointRef destination, Bytes bytes,
                                                  std::optional<MonotonicInstant> deadline = std::nullopt) {
        // The promise is shared because the completion lambda is copied into the request; its
        // future is stored at the request's index, so completion(n) follows the order of request
        // calls.
        auto done = std::make_shared<std::promise<MIDIStatus>>();
        completions.push_back(done->get_future());
        return std::make_shared<MIDISysExSendRequest>(
            destination, std::move(bytes), [done](MIDIStatus status) { done->set_value(status); }, deadline);
    }
    // The completion status of the n-th request made, waiting for it.
    MIDIStatus completion(std::size_t n) {
        // After the failure is recorded, unknownError is returned only so the caller has a status
        // to compare.
        if (completions.at(n).wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "request " << n << " did not complete";
            return MIDIPlatformStatus::unknownError;
        }
        return completions.at(n).get();
    }
    // A zero wait checks readiness without blocking.
    bool completed(std::size_t n) { return completions.at(n).wait_for(0s) == std::future_status::ready; }
    std::vector<Written> writes() {
        const std::lock_guard lock(mutex);
        return written;
    }
    void awaitWrites(std::size_t count) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return written.size() >= count; }));
    }

    std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Written> written;
    MIDIStatus failWith = MIDIPlatformStatus::noError; // set before the write it should fail
    // SIZE_MAX marks refusals that never run out.
    static constexpr std::size_t always = SIZE_MAX;
    std::size_t refusals = 0; // how many of the next writes the kernel refuses
    // The default speed, in bytes per second; wireTime(3,125, 3,125) is one second.
    std::int32_t speed = 3'125;
    std::vector<std::future<MIDIStatus>> completions;
    AlsaPacedOutput output{
        clock,
        [this](int port, MIDIEndpointRef destination, ByteSpan bytes) {
            const std::lock_guard lock(mutex);
            // A refusal takes precedence over failWith while refusals remain.
            MIDIStatus status = failWith;
            if (refusals > 0) {
                // Counts down once per write, except for the always value, which stays put.
                refusals -= refusals == always ? 0 : 1;
                status = AlsaPacedOutput::refused;
            }
            // Real failures are noted so the request can report the failed call; refusals are not.
            if (status != MIDIPlatformStatus::noError && status != AlsaPacedOutput::refused) {
                MIDIPlatformFailure::note("snd_seq_event_output_direct", status); // as the platform's write does
            }
            written.push_back(
                {port, destination, Bytes(bytes.begin(), bytes.end()), clock->now(), status, clock->waits()});
            changed.notify_all();
            return status;
        },
        [this](MIDIEndpointRef) {
            const std::lock_guard lock(mutex);
            return speed;
        }};
};

// A SysEx of the given length: 0xF0, filler bytes of 0x11, then 0xF7; the length must not be zero.
Bytes message(std::size_t length) {
    Bytes bytes(length, 0x11);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

// 600 bytes become events of 256, 256 and 88. At 3,125 bytes per second each 256-byte event takes
// 81.92 ms, so the second goes at 81.92 ms and the third at 163.84 ms.
TEST_F(AlsaPacedOutputTest, SendsEventsOfAtMost256BytesEachAfterTheWireTimeOfTheOnesBefore) {
    const Bytes sent = message(600);
    const MonotonicInstant start = clock->now();
    const std::uint64_t waits = clock->waits();
    output.send(request(7, sent), 3);
    // The first event is written without delay; the thread then waits for its wire time.
    clock->awaitWaitAfter(waits);

    ASSERT_EQ(writes().size(), 1U); // the first goes at once, the next waits for its wire time
    // One nanosecond short of the due time must not release the second event.
    clock->advance(AlsaPacedOutput::wireTime(256, 3'125) - 1ns);
    EXPECT_EQ(writes().size(), 1U);
    clock->advance(1ns);
    ASSERT_EQ(writes().size(), 2U);
    clock->advance(AlsaPacedOutput::wireTime(256, 3'125));
    const std::vector<Written> all = writes();
    ASSERT_EQ(all.size(), 3U);
    // The request is not done when its last event is written, only after that event's 88-byte wire
    // time has passed.
    EXPECT_FALSE(completed(0));
    clock->advanceOnly(AlsaPacedOutput::wireTime(88, 3'125));
    EXPECT_EQ(completion(0), MIDIPlatformStatus::noError);

    Bytes joined;
    for (const Written& w : all) {
        EXPECT_EQ(w.sourcePort, 3);
        EXPECT_EQ(w.destination, 7U);
        joined.insert(joined.end(), w.bytes.begin(), w.bytes.end());
    }
    EXPECT_EQ(all[0].bytes.size(), 256U);
    EXPECT_EQ(all[1].bytes.size(), 256U);
    EXPECT_EQ(all[2].bytes.size(), 88U);
    EXPECT_EQ(joined, sent);
    EXPECT_EQ(all[1].at - start, AlsaPacedOutput::wireTime(256, 3'125));
    EXPECT_EQ(all[2].at - start, AlsaPacedOutput::wireTime(256, 3'125) * 2);
}

TEST_F(AlsaPacedOutputTest, WireTimeIsRoundedUpAndNeverOverflows) {
    // 3,125 bytes at 3,125 per second is exactly one second.
    EXPECT_EQ(AlsaPacedOutput::wireTime(3'125, 3'125), 1s);
    // One byte at 3 per second is 333,333,333.33 ns, rounded up to 333,333,334.
    EXPECT_EQ(AlsaPacedOutput::wireTime(1, 3), 333'333'334ns);
    EXPECT_EQ(AlsaPacedOutput::wireTime(256, 0), 256s); // a speed below 1 counts as 1
    // SIZE_MAX bytes at one per second must come out huge, not wrap around to a small value.
    EXPECT_GT(AlsaPacedOutput::wireTime(SIZE_MAX, 1), 1'000'000h);
}

TEST_F(AlsaPacedOutputTest, ASpeedChangeAppliesFromTheNextEvent) {
    const MonotonicInstant start = clock->now();
    const std::uint64_t waits = clock->waits();
    output.send(request(7, message(512)), 0);
    clock->awaitWaitAfter(waits);
    {
        const std::lock_guard lock(mutex);
        speed = 31'250; // the first event was timed at 3,125 already
    }
    // The second event is still due after 256 bytes at the old speed.
    clock->advance(AlsaPacedOutput::wireTime(256, 3'125));
    ASSERT_EQ(writes().size(), 2U);
    // Its own wire time, and with it the request's end, uses the new speed.
    clock->advanceOnly(AlsaPacedOutput::wireTime(256, 31'250));
    EXPECT_EQ(completion(0), MIDIPlatformStatus::noError);
    EXPECT_EQ(writes()[1].at - start, AlsaPacedOutput::wireTime(256, 3'125));
}

TEST_F(AlsaPacedOutputTest, AFailedWriteEndsTheRequestWithItsStatusAndTheNextOneGoesOn) {
    // Every write fails with this status until it is reset.
    failWith = -19; // ENODEV: the device went away
    const std::shared_ptr<MIDISysExSendRequest> failed = request(7, message(600));
    output.send(failed, 0);
    // The request ends with the write's status after its first event, and nothing more is written
    // for it.
    EXPECT_EQ(completion(0), -19);
    EXPECT_EQ(writes().size(), 1U);
    // The failed call comes from the note the write callback made.
    EXPECT_EQ(failed->failedCall(), "snd_seq_event_output_direct"); // as the write noted it

    {
        const std::lock_guard lock(mutex);
        failWith = MIDIPlatformStatus::noError;
    }
    const std::uint64_t waits = clock->waits();
    output.send(request(8, message(10)), 0);
    clock->awaitWaitAfter(waits); // the wire of the other destination is idle: it goes at once
    clock->advanceOnly(AlsaPacedOutput::wireTime(10, 3'125));
    EXPECT_EQ(completion(1), MIDIPlatformStatus::noError);
}

TEST_F(AlsaPacedOutputTest, FlushStopsTheSendBetweenEventsAndDropsWhatWaitsForThatDestination) {
    const std::uint64_t waits = clock->waits();
    // Three requests and one plain send are queued: 1,000 bytes to 7, 10 to 7, 10 to 8, and 20
    // plain bytes to 7.
    output.send(request(7, message(1'000)), 0);
    output.send(request(7, message(10)), 0);
    output.send(request(8, message(10)), 0);
    output.send(7, 0, message(20));
    clock->awaitWaitAfter(waits);

    // Flushing 7 ends both requests to 7 as abandoned and drops the plain bytes to 7. Only the
    // first event to 7 and the send to 8 are ever written.
    output.flush(7);
    EXPECT_EQ(completion(0), MIDIPlatformStatus::sendAbandoned);
    EXPECT_EQ(completion(1), MIDIPlatformStatus::sendAbandoned);
    // The send to 8 goes out and then waits for its wire time; the thread may
    // wait once more in between, so time moves only after that write's wait.
    awaitWrites(2);
    clock->awaitWaitAfter(writes()[1].waitsBefore);
    clock->advanceOnly(AlsaPacedOutput::wireTime(10, 3'125));
    EXPECT_EQ(completion(2), MIDIPlatformStatus::noError);
    const std::vector<Written> all = writes();
    ASSERT_EQ(all.size(), 2U);
    EXPECT_EQ(all[0].destination, 7U);
    EXPECT_EQ(all[1].destination, 8U);
}

TEST_F(AlsaPacedOutputTest, AnAbandonedRequestStopsAtTheNextEvent) {
    const std::uint64_t waits = clock->waits();
    // 1,000 bytes, so several events are left when it is abandoned.
    auto sending = request(7, message(1'000));
    output.send(sending, 0);
    clock->awaitWaitAfter(waits);
    // Abandoning is seen only when the next event is due, so no second write follows.
    sending->abandon();
    clock->advanceOnly(AlsaPacedOutput::wireTime(256, 3'125));
    EXPECT_EQ(completion(0), MIDIPlatformStatus::sendAbandoned);
    EXPECT_EQ(writes().size(), 1U);
}

TEST_F(AlsaPacedOutputTest, ALateThreadDoesNotDelayTheEventsAfterIt) {
    const MonotonicInstant start = clock->now();
    const std::uint64_t waits = clock->waits();
    // 768 bytes make three events of 256.
    output.send(request(7, message(768)), 0);
    clock->awaitWaitAfter(waits);
    // The thread wakes 10 ms after the second event was due...
    clock->advance(AlsaPacedOutput::wireTime(256, 3'125) + 10ms);
    ASSERT_EQ(writes().size(), 2U);
    // ...and the third is still due on the wire's own time line.
    clock->advance(AlsaPacedOutput::wireTime(256, 3'125) - 10ms);
    ASSERT_EQ(writes().size(), 3U);
    // The third event is due 163.84 ms after the start, on the wire's own schedule, not 81.92 ms
    // after the late second write at 91.92 ms.
    EXPECT_EQ(writes()[2].at - start, AlsaPacedOutput::wireTime(256, 3'125) * 2);
    clock->advanceOnly(AlsaPacedOutput::wireTime(256, 3'125));
    EXPECT_EQ(completion(0), MIDIPlatformStatus::noError);
}

TEST_F(AlsaPacedOutputTest, BytesWithoutACompletionFollowEachOtherOnTheWiresTimeLine) {
    const MonotonicInstant start = clock->now();
    const std::uint64_t waits = clock->waits();
    // Three 192-byte sends with no completion; each takes 61.44 ms on the wire.
    output.send(7, 0, Bytes(192, 0x01));
    output.send(7, 0, Bytes(192, 0x02));
    output.send(7, 0, Bytes(192, 0x03));
    clock->awaitWaitAfter(waits);
    ASSERT_EQ(writes().size(), 1U);
    // The thread wakes late; the bytes after still go on the wire's time line.
    clock->advance(AlsaPacedOutput::wireTime(192, 3'125) + 5ms);
    ASSERT_EQ(writes().size(), 2U);
    clock->advanceOnly(AlsaPacedOutput::wireTime(192, 3'125) - 5ms);
    // advanceOnly does not wait for the thread, so the third write is awaited directly.
    awaitWrites(3);
    const std::vector<Written> all = writes();
    ASSERT_EQ(all.size(), 3U);
    EXPECT_EQ(all[2].at - start, AlsaPacedOutput::wireTime(192, 3'125) * 2);
    EXPECT_EQ(all[2].bytes, Bytes(192, 0x03));
}

TEST_F(AlsaPacedOutputTest, AWireThatWasIdleStartsWhenTheSendDoes) {
    // Moves far past any earlier send, so the wire has no time left to make up.
    clock->advanceOnly(10s); // long after any earlier send
    const MonotonicInstant start = clock->now();
    const std::uint64_t waits = clock->waits();
    output.send(request(7, message(300)), 0);
    clock->awaitWaitAfter(waits);
    ASSERT_EQ(writes().size(), 1U); // nothing is sent ahead to make up for the idle time
    clock->advance(AlsaPacedOutput::wireTime(256, 3'125));
    ASSERT_EQ(writes().size(), 2U);
    // The second event is timed from when this send began, not from the idle past.
    EXPECT_EQ(writes()[1].at - start, AlsaPacedOutput::wireTime(256, 3'125));
    clock->advanceOnly(AlsaPacedOutput::wireTime(44, 3'125));
    EXPECT_EQ(completion(0), MIDIPlatformStatus::noError);
}

TEST_F(AlsaPacedOutputTest, ARefusedEventGoesAgainAfterAPauseAndTheWireStartsOverWhenItGoes) {
    // The same scenario runs for a request and for plain bytes.
    const struct {
        const char* what;
        bool withCompletion;
    } rows[] = {{"a request", true}, {"bytes without a completion", false}};
    for (const auto& row : rows) {
        {
            const std::lock_guard lock(mutex);
            // Resets the record and sets two refusals for this row, under the lock the write
            // callback uses.
            written.clear();
            refusals = 2;
        }
        const Bytes sent = message(300);
        const MonotonicInstant start = clock->now();
        const std::uint64_t waits = clock->waits();
        if (row.withCompletion) {
            // The deadline is a second away, far beyond the two retry pauses, so it plays no part
            // here.
            output.send(request(7, sent, start + 1s), 0);
        } else {
            output.send(7, 0, sent);
        }
        clock->awaitWaitAfter(waits);
        // Each pause after a refusal lasts refusedEventRetry; the same first event is written
        // again each time.
        clock->advance(AlsaPacedOutput::refusedEventRetry);
        clock->advance(AlsaPacedOutput::refusedEventRetry); // the third try goes
        clock->advanceOnly(AlsaPacedOutput::wireTime(256, 3'125));
        awaitWrites(4);
        const std::vector<Written> all = writes();
        ASSERT_EQ(all.size(), 4U) << row.what;
        // Two refusals, then the accepted retry and the last event both answer 0.
        const std::vector<MIDIStatus> answers = {all[0].status, all[1].status, all[2].status, all[3].status};
        EXPECT_EQ(answers, (std::vector<MIDIStatus>{AlsaPacedOutput::refused, AlsaPacedOutput::refused, 0, 0}))
            << row.what;
        EXPECT_EQ(all[1].bytes, all[0].bytes) << row.what;
        EXPECT_EQ(all[2].bytes, all[0].bytes) << row.what;
        Bytes joined = all[2].bytes;
        joined.insert(joined.end(), all[3].bytes.begin(), all[3].bytes.end());
        EXPECT_EQ(joined, sent) << row.what;
        // The accepted try goes out after two pauses.
        EXPECT_EQ(all[2].at - start, AlsaPacedOutput::refusedEventRetry * 2) << row.what;
        // The wire starts over from the accepted write: the next event follows one full 256-byte
        // wire time after it.
        EXPECT_EQ(all[3].at - all[2].at, AlsaPacedOutput::wireTime(256, 3'125)) << row.what;
        clock->advanceOnly(AlsaPacedOutput::wireTime(44, 3'125));
        if (row.withCompletion) {
            EXPECT_EQ(completion(0), MIDIPlatformStatus::noError);
        }
    }
}

TEST_F(AlsaPacedOutputTest, AnEventRefusedUntilTheRequestsDeadlineFailsTheRequestThereAndNotBefore) {
    refusals = always;
    const MonotonicInstant start = clock->now();
    const std::uint64_t waits = clock->waits();
    // Every write is refused and the deadline is 3 ms away.
    output.send(request(7, message(10), start + 3ms), 0);
    clock->awaitWaitAfter(waits);
    clock->advance(1ms);
    clock->advance(1ms);
    EXPECT_FALSE(completed(0));
    clock->advanceOnly(1ms);
    EXPECT_EQ(completion(0), AlsaPacedOutput::refused);
    const std::vector<Written> all = writes();
    ASSERT_EQ(all.size(), 4U);
    // Four tries are expected, the last at the deadline itself; only then does the request fail,
    // with the refused status.
    EXPECT_EQ(all.back().at - start, 3ms);
}

TEST_F(AlsaPacedOutputTest, AbandonFlushAndStopEndTheWaitForAReceiverThatTakesNothing) {
    refusals = always; // and no deadline: only these end the wait
    std::uint64_t waits = clock->waits();
    auto abandoned = request(7, message(10));
    output.send(abandoned, 0);
    clock->awaitWaitAfter(waits);
    abandoned->abandon();
    // The abandon is seen at the next retry, once its pause has passed.
    clock->advanceOnly(AlsaPacedOutput::refusedEventRetry);
    EXPECT_EQ(completion(0), MIDIPlatformStatus::sendAbandoned);

    waits = clock->waits();
    output.send(request(7, message(10)), 0);
    clock->awaitWaitAfter(waits);
    // Flushing the destination ends a request stuck on refusals.
    output.flush(7);
    EXPECT_EQ(completion(1), MIDIPlatformStatus::sendAbandoned);

    waits = clock->waits();
    output.send(request(7, message(10)), 0);
    clock->awaitWaitAfter(waits);
    // Stopping ends it with serviceStopped.
    output.stop();
    EXPECT_EQ(completion(2), MIDIPlatformStatus::serviceStopped);
}

TEST_F(AlsaPacedOutputTest, StopCompletesWhatIsLeftAndLaterSendsAtOnce) {
    const std::uint64_t waits = clock->waits();
    // The first request is mid-send and the second is queued behind it when stop is called.
    output.send(request(7, message(1'000)), 0);
    output.send(request(7, message(10)), 0);
    clock->awaitWaitAfter(waits);
    output.stop();
    EXPECT_EQ(completion(0), MIDIPlatformStatus::serviceStopped);
    EXPECT_EQ(completion(1), MIDIPlatformStatus::serviceStopped);
    // After stop, a send completes at once with serviceStopped and writes nothing, so only the
    // first event was ever written.
    output.send(request(7, message(10)), 0);
    EXPECT_EQ(completion(2), MIDIPlatformStatus::serviceStopped);
    EXPECT_EQ(writes().size(), 1U);
}

} // namespace
} // namespace q7
