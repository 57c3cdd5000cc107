/*
 * Tests a queue that runs submitted work one item at a time, in submission order, on its own
 * thread, with delayed work released as a shared manual clock moves. Reads of test state go
 * through settled, which syncs an empty item so that all earlier work has run before the log is
 * read. The tests cover cancelling, stop, inline sync from the queue's own thread, exceptions
 * passed to the caller, a queue destroyed by its own work, weakly held work and many submitting
 * threads.
 */
#include "platform/dispatch/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <vector>

namespace q7 {
namespace {

using namespace std::chrono_literals;

// A serial queue on a manual clock. The log is written only by work on the
// queue and read after a sync, which orders the two.
class SerialQueueTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Unlike MainQueue, this queue runs work itself, so the test thread only submits and waits.
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("test.serial", clock);
    std::vector<std::string> log;

    DispatchQueue::Work logs(std::string entry) {
        return [this, entry] { log.push_back(entry); };
    }
    // sync returns only after its empty item runs. On a serial queue, every earlier item has run
    // by then, and the write of the log is ordered before this read.
    std::vector<std::string> settled() {
        queue->sync([] {});
        return log;
    }
};

TEST_F(SerialQueueTest, RunsWorkInSubmissionOrderOnItsOwnThread) {
    // The test thread is never the queue's own thread.
    EXPECT_FALSE(queue->isCurrent());
    bool current = false;
    queue->async(logs("a"));
    queue->async([&] { current = queue->isCurrent(); });
    queue->async(logs("b"));
    EXPECT_EQ(settled(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(current);
    EXPECT_EQ(queue->label(), "test.serial");
}

TEST_F(SerialQueueTest, RunsDelayedWorkInDeadlineOrderAsTheClockMoves) {
    // Equal deadlines keep submission order, and a negative delay is due at once.
    queue->asyncAfter(2s, logs("2s"));
    queue->asyncAfter(1s, logs("1s first"));
    queue->asyncAfter(1s, logs("1s second"));
    queue->asyncAfter(-5s, logs("negative"));
    queue->async(logs("now"));
    EXPECT_EQ(settled(), (std::vector<std::string>{"negative", "now"}));
    clock->advance(999ms);
    // After 999ms no delayed item is due yet, so the log stays at two entries.
    EXPECT_EQ(settled().size(), 2u);
    clock->advance(1ms);
    EXPECT_EQ(settled(), (std::vector<std::string>{"negative", "now", "1s first", "1s second"}));
    clock->advance(1s);
    EXPECT_EQ(settled().back(), "2s");
}

TEST_F(SerialQueueTest, CancelledWorkNeverStartsAndIsReleasedAtOnce) {
    auto capture = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = capture;
    // The closure holds the only other reference to capture, which lets watch show when the work
    // is released.
    const DispatchWorkToken token = queue->asyncAfter(1s, [this, capture] { log.push_back("ran"); });
    capture.reset();
    token.cancel();
    // A second cancel is harmless.
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
    // Cancelling frees the closure at once, without waiting for its deadline to pass.
    EXPECT_TRUE(watch.expired());
    clock->advance(2s);
    EXPECT_TRUE(settled().empty());
}

TEST_F(SerialQueueTest, CancelStopsWorkThatIsAlreadyDueAndWaitingBehindOtherWork) {
    std::latch release(1);
    std::latch blocking(1);
    queue->async([&] {
        blocking.count_down();
        release.wait();
    });
    blocking.wait();
    const DispatchWorkToken token = queue->asyncAfter(1s, logs("timer"));
    // The timer is now due but cannot start, because the thread is held inside the first item.
    clock->advance(1s); // the timer is due, queued behind the blocked work
    token.cancel();
    release.count_down();
    EXPECT_TRUE(settled().empty());
}

TEST_F(SerialQueueTest, SyncOnTheQueueItselfRunsInline) {
    queue->async([&] {
        // sync from the queue's own thread runs the work inline; waiting for the queue here would
        // deadlock.
        queue->sync(logs("inner"));
        log.push_back("outer");
    });
    EXPECT_EQ(settled(), (std::vector<std::string>{"inner", "outer"}));
}

TEST_F(SerialQueueTest, SyncPassesExceptionsToItsCaller) {
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("x"); }), std::runtime_error);
    queue->async(logs("still running"));
    // The queue keeps working after a thrown exception.
    EXPECT_EQ(settled().size(), 1u);
}

TEST_F(SerialQueueTest, StopRunsDueWorkDropsTheRestAndLaterSubmissions) {
    std::vector<std::string> ran;
    auto delayedCapture = std::make_shared<int>(0);
    const std::weak_ptr<int> delayedWatch = delayedCapture;
    queue->async([&] { ran.push_back("due"); });
    queue->asyncAfter(1s, [&ran, delayedCapture] { ran.push_back("delayed"); });
    delayedCapture.reset();
    // stop runs the item that is already due before it returns. The delayed item never runs and
    // its closure is released.
    queue->stop();
    EXPECT_EQ(ran, std::vector<std::string>{"due"});
    EXPECT_TRUE(delayedWatch.expired());

    queue->async([&] { ran.push_back("after stop"); });
    // After stop, async, sync and asyncAfter all do nothing, and a second stop returns without
    // effect.
    queue->sync([&] { ran.push_back("sync after stop"); });
    const DispatchWorkToken token = queue->asyncAfter(0s, [&] { ran.push_back("delayed after stop"); });
    queue->stop();
    EXPECT_EQ(ran, std::vector<std::string>{"due"});
}

TEST(SerialQueue, DestroyedInsideItsOwnWorkLetsItsThreadFinish) {
    // Built without a clock argument.
    auto queue = std::make_shared<SerialQueue>("test.self-destroying");
    const std::weak_ptr<SerialQueue> watch = queue;
    std::latch release(1);
    std::promise<void> done;
    queue->async([&] { release.wait(); });
    queue->async([owner = queue, &done]() mutable {
        owner.reset(); // the last reference: the destructor runs on the queue's own thread
        done.set_value();
    });
    // From here the only strong reference is the one inside the second item.
    queue.reset();
    release.count_down();
    // The test ends only if the destructor, running on the queue's own thread, lets that thread
    // finish.
    done.get_future().wait();
    EXPECT_TRUE(watch.expired());
}

TEST(SerialQueue, WeaklyHeldWorkDoesNothingOnceItsObjectIsGone) {
    auto queue = std::make_shared<SerialQueue>("test.weak");
    auto object = std::make_shared<std::vector<int>>();
    // weakly passes the object to the function only while it is alive.
    queue->sync(weakly(object, [](std::vector<int>& values) { values.push_back(1); }));
    EXPECT_EQ(*object, std::vector<int>{1});
    const std::weak_ptr<std::vector<int>> watch = object;
    bool ran = false;
    auto work = weakly(object, [&](std::vector<int>&) { ran = true; });
    object.reset();
    // The object is gone, so the work does nothing, and the wrapper did not keep it alive.
    queue->sync(work);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());
}

TEST(SerialQueue, SubmissionsFromManyThreadsAllRunOneAtATime) {
    auto queue = std::make_shared<SerialQueue>("test.contended");
    constexpr int threads = 4;
    constexpr int perThread = 500;
    // The test alternates async and asyncAfter(0s), so both submission paths race. total is read
    // only through a sync on the queue.
    int total = 0; // unguarded: the queue alone serialises it
    std::vector<std::thread> submitters;
    for (int t = 0; t < threads; ++t) {
        submitters.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) {
                if (i % 2 == 0) {
                    queue->async([&] { ++total; });
                } else {
                    queue->asyncAfter(0s, [&] { ++total; });
                }
            }
        });
    }
    for (std::thread& submitter : submitters) {
        submitter.join();
    }
    int seen = 0;
    queue->sync([&] { seen = total; });
    EXPECT_EQ(seen, threads * perThread);
}

TEST(SerialQueue, WorkRunsExactlyWhenCancelDidNotStopIt) {
    auto queue = std::make_shared<SerialQueue>("test.cancel-race");
    int stopped = 0;
    for (int round = 0; round < 500; ++round) {
        int runs = 0; // written on the queue, read after sync
        const DispatchWorkToken token = queue->asyncAfter(0s, [&] { ++runs; });
        // cancel returns true only when it stopped the work. Whether it wins the race with the
        // queue's thread varies from round to round.
        const bool cancelled = token.cancel();
        queue->sync([] {});
        EXPECT_EQ(runs, cancelled ? 0 : 1) << "round " << round;
        stopped += cancelled ? 1 : 0;
    }
    // Both outcomes are allowed; the count only shows that the race was run.
    RecordProperty("stopped", stopped);
}

} // namespace
} // namespace q7
