/*
 * Tests drainPendingReceives, which waits on the transport's receive queue until input has been
 * quiet for a period or a timeout passes. It then calls its completion with whether quiet was
 * reached and how many bytes of an unfinished message are held. DrainTest builds a transport on
 * the fixture's manual clock. pass moves that clock and then runs a barrier drain, so every drain
 * step made due has run before the test checks. receive injects bytes through the simulated source
 * and waits for the raw batch handler to see them, and DrainProbe keeps the first completion while
 * counting every call.
 */
#include "CoreMIDITransportFixture.hpp"

#include <gmock/gmock.h>

namespace q7 {
namespace {

using testing::CoreMIDITransportFixture;
using namespace std::chrono_literals;

// One drain's result, and how far the clock had moved when it came.
struct DrainProbe {
    std::promise<MIDIReceiveDrainResult> promise;
    std::future<MIDIReceiveDrainResult> result = promise.get_future();
    std::atomic<int> calls{0};

    MIDITransporting::ReceiveDrainCompletion completion() {
        return [this](const MIDIReceiveDrainResult& value) {
            // Only the first call fulfils the promise, because a second set_value would throw;
            // calls still counts every call, so tests can check for exactly one.
            if (calls.fetch_add(1) == 0) {
                promise.set_value(value);
            }
        };
    }
    // Only polls: wait_for(0s) never blocks.
    bool done() const { return result.wait_for(0s) == std::future_status::ready; }
};

class DrainTest : public CoreMIDITransportFixture {
protected:
    DrainTest() { makeTransport(); }

    // Moves the clock by step and lets every due drain step run.
    void pass(std::chrono::nanoseconds step) {
        clock->advance(step);
        // The barrier drain is queued behind the steps that the advance made due, so it returns
        // only after they have run.
        receiveQueueBarrier();
    }

    // Injects bytes and waits until the transport has decoded the first
    // published of them (the raw batch handler sees them).
    void receive(const Bytes& bytes, std::size_t published) {
        // The target is cumulative because rawBatches keeps every batch of the test. For a
        // 300-byte message of which 256 reach the decoder, published is 256.
        decodedTarget += published;
        platform->injectInput(source, bytes);
        ASSERT_TRUE(recorder.waitFor([&] {
            std::size_t decoded = 0;
            for (const MIDIRawReceiveBatch& batch : recorder.rawBatches) {
                decoded += batch.bytes.size();
            }
            return decoded >= decodedTarget;
        }));
    }

    std::size_t decodedTarget = 0;
};

TEST_F(DrainTest, QuietInputCompletesAfterTheQuietPeriod) {
    DrainProbe probe;
    transport->drainPendingReceives(0.5, 3.0, probe.completion());
    // The barrier makes sure the drain has started before the clock moves, so its quiet period
    // counts from 0 s.
    receiveQueueBarrier();
    pass(499ms);
    EXPECT_FALSE(probe.done());
    // At 499 ms the 500 ms quiet period is not over yet; one more millisecond completes it.
    pass(1ms);
    ASSERT_TRUE(probe.done());
    EXPECT_EQ(probe.result.get(), MIDIReceiveDrainResult(true, 0));
}

TEST_F(DrainTest, DurationsAreClamped) {
    const struct {
        double quiet;
        double timeout;
        std::chrono::milliseconds completesAfter;
    } rows[] = {{10, 30, 5000ms}, {2, 1, 2000ms}, {-1, std::nan(""), 0ms}};
    for (const auto& row : rows) {
        DrainProbe probe;
        transport->drainPendingReceives(row.quiet, row.timeout, probe.completion());
        receiveQueueBarrier();
        // In the zero row no time passes, because the completion has already come behind the
        // barrier.
        if (row.completesAfter > 0ms) {
            pass(row.completesAfter - 1ms);
            EXPECT_FALSE(probe.done()) << row.quiet;
            pass(1ms);
        }
        ASSERT_TRUE(probe.done()) << row.quiet;
        EXPECT_TRUE(probe.result.get().didReachQuiescence);
    }
}

TEST_F(DrainTest, InputThatKeepsArrivingEndsAtTheDeadline) {
    transport->selectInput(inputID);
    recorder.attachRawBatches(*transport);
    DrainProbe probe;
    transport->drainPendingReceives(0.5, 3.0, probe.completion());
    receiveQueueBarrier();
    // Input every 200 ms never leaves the 500 ms quiet period; after 15 steps the clock stands at
    // 3 s, which is the timeout.
    for (int step = 0; step < 15; ++step) {
        receive(Bytes{0xF0, 0x01, 0xF7}, 3);
        EXPECT_FALSE(probe.done()) << step;
        pass(200ms);
    }
    ASSERT_TRUE(probe.done());
    // false because quiet never came, and 0 because each injected message was complete, so nothing
    // was held.
    EXPECT_EQ(probe.result.get(), MIDIReceiveDrainResult(false, 0));
}

TEST_F(DrainTest, AnUnfinishedMessageIsCountedOnceAcrossDecoderAndIngress) {
    transport->selectInput(inputID);
    recorder.attachRawBatches(*transport);
    // 256 bytes reach the decoder; the last 44 stay with the ingress until the message ends.
    Bytes partial(300, 0x22);
    partial.front() = 0xF0;
    receive(partial, 256);
    DrainProbe probe;
    transport->drainPendingReceives(0.5, 3.0, probe.completion());
    receiveQueueBarrier();
    pass(500ms);
    // The ingress may still be returning from its last handover, which the drain waits out in 2 ms steps.
    while (!probe.done()) {
        pass(2ms);
    }
    // All 300 bytes are reported once, even though 256 of them sit in the decoder and 44 in the
    // ingress.
    EXPECT_EQ(probe.result.get(), MIDIReceiveDrainResult(true, 300));
    EXPECT_EQ(probe.calls.load(), 1);
}

TEST_F(DrainTest, AMessageStillArrivingAtTheDeadlineIsReportedWithItsHeldBytes) {
    transport->selectInput(inputID);
    recorder.attachRawBatches(*transport);
    DrainProbe probe;
    transport->drainPendingReceives(0.5, 1.0, probe.completion());
    receiveQueueBarrier();
    Bytes start(512, 0x33);
    start.front() = 0xF0;
    for (int step = 0; step < 5; ++step) {
        // The message starts with 512 bytes, grows by 256 every 200 ms and never ends; the 1 s
        // timeout falls after the fifth step.
        receive(step == 0 ? start : Bytes(256, 0x33), step == 0 ? 512 : 256);
        pass(200ms);
    }
    ASSERT_TRUE(probe.done());
    // The held bytes add up to 512 + 4 × 256 = 1536.
    EXPECT_EQ(probe.result.get(), MIDIReceiveDrainResult(false, 512 + 4 * 256));
}

TEST_F(DrainTest, ACancelDuringADrainEndsItWithNothing) {
    DrainProbe probe;
    transport->drainPendingReceives(0.5, 3.0, probe.completion());
    receiveQueueBarrier();
    transport->cancelPendingReceives();
    pass(500ms);
    ASSERT_TRUE(probe.done());
    EXPECT_EQ(probe.result.get(), MIDIReceiveDrainResult(false, 0));
}

TEST_F(DrainTest, ConcurrentDrainsEachCompleteOnceOnTheirOwnSchedule) {
    DrainProbe shortDrain;
    DrainProbe longDrain;
    // The longer drain is started first, so the order of completion follows each drain's own quiet
    // period, not the order of the calls.
    transport->drainPendingReceives(1.0, 3.0, longDrain.completion());
    transport->drainPendingReceives(0.5, 3.0, shortDrain.completion());
    receiveQueueBarrier();
    pass(500ms);
    EXPECT_TRUE(shortDrain.done());
    EXPECT_FALSE(longDrain.done());
    pass(500ms);
    EXPECT_TRUE(longDrain.done());
    // Five more seconds bring no second completion for either drain.
    pass(5s);
    EXPECT_EQ(shortDrain.calls.load(), 1);
    EXPECT_EQ(longDrain.calls.load(), 1);
}

TEST_F(DrainTest, WithNoInputTheQuietPeriodCountsFromTheLastDecodedInput) {
    transport->selectInput(inputID);
    recorder.attachRawBatches(*transport);
    DrainProbe probe;
    transport->drainPendingReceives(0.5, 3.0, probe.completion());
    receiveQueueBarrier();
    pass(300ms);
    receive(Bytes{0xF0, 0x01, 0xF7}, 3);
    transport->selectInput(std::nullopt);
    // The deselection changed the generation: the drain ends at its next step.
    pass(200ms);
    ASSERT_TRUE(probe.done());
    EXPECT_EQ(probe.result.get(), MIDIReceiveDrainResult(false, 0));

    DrainProbe after;
    transport->drainPendingReceives(0.5, 3.0, after.completion());
    receiveQueueBarrier();
    pass(500ms);
    ASSERT_TRUE(after.done());
    // With no input selected, the quiet period runs from the drain's start and completes at 500
    // ms.
    EXPECT_EQ(after.result.get(), MIDIReceiveDrainResult(true, 0));
}

TEST_F(DrainTest, ADrainThatTheTransportCannotFinishCompletesOnceWithNothing) {
    const struct {
        const char* when;
        std::function<void(DrainProbe&)> run;
    } rows[] = {
        {"stopped while the drain waits",
         [this](DrainProbe& probe) {
             transport->drainPendingReceives(0.5, 3.0, probe.completion());
             receiveQueueBarrier();
             transport->stop();
         }},
        {"released while the drain waits",
         [this](DrainProbe& probe) {
             transport->drainPendingReceives(0.5, 3.0, probe.completion());
             receiveQueueBarrier();
             transport.reset();
         }},
        {"asked after a stop",
         [this](DrainProbe& probe) {
             transport->stop();
             transport->drainPendingReceives(0.5, 3.0, probe.completion());
         }},
    };
    for (const auto& row : rows) {
        // Each row gets a fresh transport, which replaces the one the previous row stopped or
        // released.
        makeTransport();
        DrainProbe probe;
        row.run(probe);
        // A release may end on the receive queue's own thread, just after the test let go.
        ASSERT_EQ(probe.result.wait_for(testing::waitLimit), std::future_status::ready) << row.when;
        EXPECT_EQ(probe.result.get(), MIDIReceiveDrainResult(false, 0)) << row.when;
        // Moving the clock past the 3 s timeout must bring no second completion.
        clock->advance(5s);
        EXPECT_EQ(probe.calls.load(), 1) << row.when;
    }
}

} // namespace
} // namespace q7
