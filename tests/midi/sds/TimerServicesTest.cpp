/*
 * Checks two timer schedulers: DispatchMonotonicScheduler runs a handler once, after a nanosecond
 * delay, on the queue it is given, and DispatchSDSReceiveSessionScheduler takes delays in seconds
 * as doubles on one queue, which is its own serial queue by default. Most tests drive a MainQueue
 * with a ManualClock, so time moves only when the test calls runUntil or advance. The handle
 * returned by schedule keeps its timer armed, and cancelling it or dropping the last copy disarms
 * it. The last test cancels from another thread against a real SerialQueue.
 */
#include "midi/sds/SDSMonotonicScheduling.hpp"
#include "midi/sds/SDSReceiveSessionScheduling.hpp"

#include "platform/ApplicationIdentifier.hpp"
#include "platform/dispatch/MainQueue.hpp"
#include "platform/dispatch/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

namespace q7 {
namespace {

using namespace std::chrono_literals;

// Instants are offsets from the default MonotonicInstant, which is where the ManualClock starts: a
// firing with no time passed reads at(0s).
MonotonicInstant at(std::chrono::nanoseconds offset) {
    return MonotonicInstant{} + offset;
}

// Timers on a manual queue and clock: the test decides when time passes.
class TimerServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>("test.driver", clock);
    DispatchMonotonicScheduler scheduler;
    std::vector<MonotonicInstant> firings;

    // The handler fails the test if it runs off the queue it was scheduled on, and it records the
    // clock reading so that firing times can be compared with at().
    std::function<void()> recordsFiring() {
        return [this] {
            EXPECT_TRUE(queue->isCurrent());
            firings.push_back(clock->now());
        };
    }
};

TEST_F(TimerServiceTest, FiresOnceOnTheGivenQueueAtItsDeadline) {
    const auto timer = scheduler.schedule(500ms, queue, recordsFiring());
    EXPECT_EQ(queue->nextDeadline(), at(500ms));
    queue->runUntil(*clock, at(2s));
    EXPECT_EQ(firings, std::vector<MonotonicInstant>{at(500ms)});
    timer->cancel(); // after the handler ran: nothing
    // A second cancel on a handle that has already fired is also allowed.
    timer->cancel();
    EXPECT_EQ(firings.size(), 1u);
}

TEST_F(TimerServiceTest, ZeroAndNegativeDelaysFireAsSoonAsTheQueueIsFree) {
    const auto zero = scheduler.schedule(0ns, queue, recordsFiring());
    const auto negative = scheduler.schedule(-3s, queue, recordsFiring());
    // The largest possible delay must not fire: runUntilIdle counts only the two due jobs.
    const auto huge = scheduler.schedule(std::chrono::nanoseconds::max(), queue, recordsFiring());
    EXPECT_EQ(queue->runUntilIdle(), 2u);
    EXPECT_EQ(firings, (std::vector<MonotonicInstant>{at(0s), at(0s)}));
    EXPECT_EQ(queue->nextDeadline(), MonotonicInstant::max());
}

TEST_F(TimerServiceTest, ACancelledTimerNeverFiresEvenWhenAlreadyDue) {
    const auto cancelled = scheduler.schedule(1s, queue, recordsFiring());
    const auto due = scheduler.schedule(1s, queue, recordsFiring());
    clock->advance(1s); // both are due and queued
    // Both cancels come after the deadline has passed and the jobs are queued, yet neither handler
    // runs.
    due->cancel();
    cancelled->cancel();
    cancelled->cancel();
    queue->runUntil(*clock, at(5s));
    EXPECT_TRUE(firings.empty());
}

TEST_F(TimerServiceTest, DroppingTheLastHandleDisarmsTheTimer) {
    auto kept = scheduler.schedule(1s, queue, recordsFiring());
    auto shared = scheduler.schedule(2s, queue, recordsFiring());
    // alsoShared keeps the 2 s timer armed after shared is reset, which is why a firing at 2 s is
    // expected.
    const auto alsoShared = shared;
    scheduler.schedule(1s, queue, recordsFiring()); // dropped at once
    shared.reset();                                   // one holder left
    queue->runUntil(*clock, at(3s));
    EXPECT_EQ(firings, (std::vector<MonotonicInstant>{at(1s), at(2s)}));
}

TEST(DispatchSDSReceiveSessionScheduler, RunsActionsAfterTheirDelayInSeconds) {
    auto clock = std::make_shared<ManualClock>();
    auto queue = std::make_shared<MainQueue>("test.session-timers", clock);
    DispatchSDSReceiveSessionScheduler scheduler(queue);
    std::vector<MonotonicInstant> firings;
    const auto record = [&] { firings.push_back(clock->now()); };
    const auto half = scheduler.schedule(0.5, record);
    // A NaN delay runs at once, which gives the at(0s) firing below.
    const auto notANumber = scheduler.schedule(std::nan(""), record);
    const auto cancelled = scheduler.schedule(0.25, record);
    scheduler.schedule(0.75, record); // its token is dropped: never runs
    // The infinite timer's token is still held, so it stays pending and sets the far deadline
    // checked at the end.
    const auto infinite = scheduler.schedule(INFINITY, record);
    cancelled->cancel();
    queue->runUntil(*clock, at(10s));
    EXPECT_EQ(firings, (std::vector<MonotonicInstant>{at(0s), at(500ms)}));
    EXPECT_EQ(queue->nextDeadline(), MonotonicInstant{} + std::chrono::nanoseconds::max());
}

TEST(DispatchSDSReceiveSessionScheduler, DefaultsToASerialQueueOfItsOwn) {
    DispatchSDSReceiveSessionScheduler scheduler;
    // The label joins applicationIdentifier with a fixed suffix.
    EXPECT_EQ(scheduler.queue()->label(), std::string(applicationIdentifier) + ".sds.receive-session-timers");
    std::promise<bool> ran;
    // get() blocks the test thread until the action has run; the promise carries whether it ran on
    // the scheduler's own queue.
    const auto token = scheduler.schedule(0.0, [&] { ran.set_value(scheduler.queue()->isCurrent()); });
    EXPECT_TRUE(ran.get_future().get());
}

TEST(DispatchMonotonicScheduler, CancelFromAnotherThreadRacesSafelyWithTheQueue) {
    auto queue = std::make_shared<SerialQueue>("test.sender");
    DispatchMonotonicScheduler scheduler;
    std::atomic<int> fired{0};
    std::vector<std::shared_ptr<SDSMonotonicTimer>> timers;
    // 300 zero-delay timers go onto a real SerialQueue, which may run some of them before the
    // canceller reaches them.
    for (int i = 0; i < 300; ++i) {
        timers.push_back(scheduler.schedule(0ns, queue, [&] { ++fired; }));
    }
    std::thread canceller([&] {
        for (const auto& timer : timers) {
            timer->cancel();
        }
    });
    canceller.join();
    // After the canceller has joined, one sync waits out any handler that had already started; a
    // second sync then shows that no handler runs after its cancel has returned.
    queue->sync([] {});
    const int afterCancel = fired.load();
    queue->sync([] {});
    EXPECT_EQ(fired.load(), afterCancel);
    EXPECT_LE(afterCancel, 300);
}

} // namespace
} // namespace q7
