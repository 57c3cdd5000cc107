/*
 * Tests a queue that does nothing until its owning thread drains it by hand, against a manual
 * clock that only moves when a run steps it. Work submitted with async or asyncAfter waits until
 * runUntilIdle or runUntil takes it, and runUntil advances the clock from one deadline to the
 * next. Each test gets a fresh clock, queue and log, and the log's order shows the order of runs.
 * The wake-handler tests hold one handler call open on another thread with latches, then check
 * that a replacement made elsewhere returns only after that call ends.
 */
#include "platform/dispatch/MainQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace q7 {
namespace {

using namespace std::chrono_literals;

// The default MonotonicInstant is where a fresh ManualClock starts, so at(0s) equals clock->now()
// before any run moves it.
MonotonicInstant at(std::chrono::nanoseconds offset) {
    return MonotonicInstant{} + offset;
}

class MainQueueTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>("test.main", clock);
    std::vector<std::string> log;

    // The work captures this, so it must run while the fixture is alive; the entry is copied into
    // the closure.
    DispatchQueue::Work logs(std::string entry) {
        return [this, entry] { log.push_back(entry); };
    }
};

TEST_F(MainQueueTest, RunUntilIdleRunsDueWorkAndWhatItSubmitsButNotDelayedWork) {
    queue->async([&] {
        log.push_back("first");
        queue->async(logs("submitted by first"));
    });
    queue->asyncAfter(1ns, logs("delayed"));
    EXPECT_TRUE(log.empty());
    // The count is 2: work submitted by a running item is due at once and is drained in the same
    // call. The 1ns item is not due, because runUntilIdle never moves the clock.
    EXPECT_EQ(queue->runUntilIdle(), 2u);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "submitted by first"}));
    // The pending delayed item still sets the next deadline, 0 + 1ns.
    EXPECT_EQ(queue->nextDeadline(), at(1ns));
    EXPECT_EQ(clock->now(), at(0s));
}

TEST_F(MainQueueTest, VirtualTimeMovesToEachDeadlineInTurnAndEndsAtTheGivenOne) {
    std::vector<MonotonicInstant> times;
    queue->asyncAfter(3s, [&] { times.push_back(clock->now()); });
    queue->asyncAfter(1s, [&] {
        times.push_back(clock->now());
        queue->asyncAfter(1s, [&] { times.push_back(clock->now()); });
    });
    queue->asyncAfter(5s, logs("beyond"));
    // The clock steps to 1s; that item schedules another at 1s + 1s = 2s, which runs before the 3s
    // item. The 5s item lies past the target, so it stays queued and the clock stops at 4s rather
    // than at the last deadline.
    EXPECT_TRUE(queue->runUntil(*clock, at(4s)));
    EXPECT_EQ(times, (std::vector<MonotonicInstant>{at(1s), at(2s), at(3s)}));
    EXPECT_EQ(clock->now(), at(4s));
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(queue->runUntil(*clock, at(5s)));
    EXPECT_EQ(log, std::vector<std::string>{"beyond"});
}

TEST_F(MainQueueTest, RunUntilAConditionStopsAsSoonAsItHolds) {
    int count = 0;
    for (int i = 0; i < 3; ++i) {
        queue->async([&] { ++count; });
    }
    // The condition is checked after each item, so the third item is still queued when this
    // returns true.
    EXPECT_TRUE(queue->runUntil([&] { return count == 2; }));
    EXPECT_EQ(count, 2);
    // The third item runs, the queue goes idle with the condition still false, and the result is
    // false.
    EXPECT_FALSE(queue->runUntil([&] { return count == 10; }));
    EXPECT_EQ(count, 3);

    queue->asyncAfter(2s, [&] { ++count; });
    queue->asyncAfter(7s, [&] { ++count; });
    // The clock moves only to 2s, where the count reaches 4, and the 7s item stays queued.
    EXPECT_TRUE(queue->runUntil(*clock, at(10s), [&] { return count == 4; }));
    EXPECT_EQ(clock->now(), at(2s));
    // Nothing is due by 5s, so the count stays 4; the clock still ends at the target and the
    // result is false.
    EXPECT_FALSE(queue->runUntil(*clock, at(5s), [&] { return count == 5; }));
    EXPECT_EQ(clock->now(), at(5s));
}

TEST_F(MainQueueTest, CancelledWorkIsSkippedAndDoesNotHoldTime) {
    const DispatchWorkToken token = queue->asyncAfter(1s, logs("cancelled"));
    queue->asyncAfter(2s, logs("kept"));
    // The item is due before the cancel, so the test checks that cancelling still removes it.
    clock->advance(1s); // due, but cancelled before it runs
    token.cancel();
    // The cancelled 1s item no longer counts toward the next deadline.
    EXPECT_EQ(queue->nextDeadline(), at(2s));
    EXPECT_TRUE(queue->runUntil(*clock, at(2s)));
    EXPECT_EQ(log, std::vector<std::string>{"kept"});
}

TEST_F(MainQueueTest, OtherThreadsSubmitAndWaitWhileTheOwnerRunsTheWork) {
    std::promise<void> posted;
    // The handler fires when another thread submits, and the promise tells the owner that the sync
    // has been posted.
    queue->setWakeHandler([&] { posted.set_value(); });
    // The thread that built the queue owns it.
    EXPECT_TRUE(queue->isCurrent());
    bool currentThere = true;
    bool ranOnOwner = false;
    std::thread other([&] {
        currentThere = queue->isCurrent();
        // sync blocks this thread until the owner runs the work. That is why the join comes after
        // runUntilIdle; joining first would deadlock.
        queue->sync([&] { ranOnOwner = queue->isCurrent(); });
    });
    // Without this wait, runUntilIdle could find the queue empty and return 0.
    posted.get_future().wait();
    EXPECT_EQ(queue->runUntilIdle(), 1u);
    other.join();
    EXPECT_FALSE(currentThere);
    EXPECT_TRUE(ranOnOwner);
}

TEST_F(MainQueueTest, ClearingTheWakeHandlerWaitsForACallInFlight) {
    std::latch entered(1);
    std::latch release(1);
    std::atomic<bool> firstCall{true};
    std::atomic<bool> oldHandlerRunning{false};
    queue->setWakeHandler([&] {
        // Only the first call blocks. Later calls, from the loop below, return at once, so the
        // loop itself never blocks.
        if (!firstCall.exchange(false)) {
            return;
        }
        oldHandlerRunning = true;
        entered.count_down();
        release.wait();
        oldHandlerRunning = false;
    });
    // This submission enters the old handler and blocks there until release.
    std::thread submitter([&] { queue->async([] {}); });
    entered.wait();

    std::atomic<bool> replaced{false};
    bool oldHandlerRanAfterTheClear = true;
    std::thread clearer([&] {
        queue->setWakeHandler([&] { replaced = true; });
        // Read right after the replace returns: if setWakeHandler waits for the call in flight,
        // the old handler has finished by now.
        oldHandlerRanAfterTheClear = oldHandlerRunning;
    });
    // Once a submission reaches the new handler the swap is done; only then
    // may the blocked call end.
    while (!replaced) {
        // Each submission reaches either the old handler, which returns at once, or the new one,
        // which sets replaced.
        queue->async([] {});
        std::this_thread::yield(); // lets the clearer run on a busy machine
    }
    // Releasing any earlier could end the blocked call before the clearer starts, and the check
    // would pass without testing anything.
    release.count_down();
    clearer.join();
    submitter.join();
    EXPECT_FALSE(oldHandlerRanAfterTheClear) << "the replaced handler still ran when the clear returned";
}

TEST_F(MainQueueTest, AWakeHandlerMayClearItself) {
    int calls = 0;
    queue->setWakeHandler([&] {
        ++calls;
        // A handler that clears itself must not wait for its own call, or this would deadlock.
        queue->setWakeHandler({});
    });
    std::thread other([&] { queue->async([] {}); });
    other.join();
    // No handler is set any more, so calls stays 1, yet both items are still queued.
    queue->async([] {});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(queue->runUntilIdle(), 2u);
}

TEST_F(MainQueueTest, HandlersThatClearThemselvesOnTwoThreadsAtOnceBothReturn) {
    std::latch bothInside(2);
    std::atomic<int> returned{0};
    queue->setWakeHandler([&] {
        // Neither call can finish its clear until the other call has entered. If a self-clear
        // waited for every other call in flight, both would hang and returned would never reach 2.
        bothInside.arrive_and_wait(); // each call clears while the other runs
        queue->setWakeHandler({});
        ++returned;
    });
    std::thread first([&] { queue->async([] {}); });
    std::thread second([&] { queue->async([] {}); });
    first.join();
    second.join();
    EXPECT_EQ(returned, 2);
    EXPECT_EQ(queue->runUntilIdle(), 2u);
}

// A handler replacing itself still waits for a call on another thread that
// is not replacing it: what the replaced handler refers to outlives that call.
TEST_F(MainQueueTest, AHandlerReplacingItselfWaitsForAnotherThreadsCallThatIsNotReplacing) {
    std::latch otherInside(1);
    std::latch releaseOther(1);
    std::atomic<bool> otherBlocks{true};
    std::atomic<bool> otherRunning{false};
    std::atomic<std::thread::id> replacerThread{};
    std::atomic<bool> otherRanAfterTheReplace{true};
    std::atomic<bool> replaced{false};
    queue->setWakeHandler([&] {
        // The replacer thread is told apart by its id; its call replaces the handler and then
        // samples whether the other call is still running.
        if (std::this_thread::get_id() == replacerThread.load()) {
            queue->setWakeHandler([&] { replaced = true; });
            otherRanAfterTheReplace = otherRunning.load();
            return;
        }
        // Only the first call from a non-replacer blocks. The main thread's loop submissions
        // return at once.
        if (otherBlocks.exchange(false)) {
            otherRunning = true;
            otherInside.count_down();
            releaseOther.wait();
            otherRunning = false;
        }
    });
    std::thread other([&] { queue->async([] {}); });
    // The replacer starts only once the other call is held open, so the replace overlaps it.
    otherInside.wait();
    std::thread replacer([&] {
        replacerThread = std::this_thread::get_id();
        queue->async([] {});
    });
    // Once a submission reaches the new handler the swap is done; only then
    // may the other call end.
    while (!replaced) {
        queue->async([] {});
        std::this_thread::yield();
    }
    releaseOther.count_down();
    replacer.join();
    other.join();
    EXPECT_FALSE(otherRanAfterTheReplace) << "the replace returned while the other call still ran";
}

TEST_F(MainQueueTest, OnlyTheOwnerThreadRunsIt) {
    queue->async(logs("x"));
    // Running from a thread other than the owner throws std::logic_error and leaves the item
    // queued.
    std::thread other([&] { EXPECT_THROW(queue->runUntilIdle(), std::logic_error); });
    other.join();
    EXPECT_EQ(queue->runUntilIdle(), 1u);
    ManualClock otherClock;
    // A clock other than the queue's own is refused as well, even on the owning thread.
    EXPECT_THROW(queue->runUntil(otherClock, at(1s)), std::logic_error);
}

// The two queues share one clock. runQueuesUntil takes items across both in deadline order:
// callback 1s, then worker 2s. The callback the worker submits is due at 2s, so it runs before the
// 3s item.
TEST(RunQueuesUntil, InterleavesQueuesOnOneClockByDeadline) {
    auto clock = std::make_shared<ManualClock>();
    MainQueue worker("test.worker", clock);
    MainQueue callbacks("test.callbacks", clock);
    std::vector<std::string> log;
    worker.asyncAfter(2s, [&] {
        log.push_back("worker 2s");
        callbacks.async([&] { log.push_back("callback after worker"); });
    });
    callbacks.asyncAfter(1s, [&] { log.push_back("callback 1s"); });
    callbacks.asyncAfter(3s, [&] { log.push_back("callback 3s"); });
    MainQueue* const queues[] = {&worker, &callbacks};
    EXPECT_TRUE(runQueuesUntil(*clock, queues, at(3s)));
    EXPECT_EQ(log, (std::vector<std::string>{"callback 1s", "worker 2s", "callback after worker", "callback 3s"}));
}

} // namespace
} // namespace q7
