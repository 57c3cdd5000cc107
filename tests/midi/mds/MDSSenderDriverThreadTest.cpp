// The MDS sender driver on real threads: its own worker, a Machinedrum that
// answers from another thread and callbacks on a third. Time stands still on a
// manual clock, so no deadline fires and nothing depends on the scheduler.

#include "midi/mds/MDSSenderDriver.hpp"

#include "core/mds/MDSPackageBuilder.hpp"
#include "midi/transport/FaultInjectingTransport.hpp"
#include "midi/mds/SimulatedMachinedrum.hpp"
#include "platform/dispatch/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <future>

namespace q7 {
namespace {

using namespace q7::testing;

class MDSSenderDriverThreadTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<SerialQueue> device = std::make_shared<SerialQueue>("test.machinedrum", clock);
    std::shared_ptr<SerialQueue> callbacks = std::make_shared<SerialQueue>("test.callbacks", clock);
    std::shared_ptr<MockMIDITransport> wire =
        std::make_shared<MockMIDITransport>(MIDIEndpointSnapshot{{}, {{.id = 1, .name = "Machinedrum"}}});
    std::shared_ptr<FaultInjectingTransport> transport = std::make_shared<FaultInjectingTransport>(wire);
    SimulatedMachinedrum machinedrum{wire, device};
    MDSTransfer transfer = MDSTransfer::transfers(frameMDSPackage(makeMDSPackage()))->front();
    std::promise<MDSInstallationResult> completion;
    std::atomic<int> completions = 0;

    void SetUp() override {
        wire->selectOutput(1);
        // Immediate replies: the manual clock never moves.
        machinedrum.setScript(
            [&](const MDSFrame& frame, int) -> std::optional<std::vector<SimulatedMachinedrum::Reply>> {
                std::vector<SimulatedMachinedrum::Reply> replies = machinedrum.healthyReplies(frame);
                for (auto& reply : replies) {
                    reply.after = std::chrono::nanoseconds(0);
                }
                return replies;
            });
    }

    void TearDown() override {
        device->stop();
        callbacks->stop();
    }

    std::shared_ptr<MDSSenderDriver> makeDriver() {
        auto driver = MDSSenderDriver::create(transport, callbacks, std::make_shared<DispatchMonotonicScheduler>(),
                                              MDSSenderDriver::defaultTimeout,
                                              std::make_shared<SerialQueue>("test.mds.sender", clock));
        driver->setOnCompletion([this](const MDSInstallationResult& result) {
            if (++completions == 1) {
                completion.set_value(result);
            }
        });
        machinedrum.connect(driver);
        return driver;
    }

    // The completion, waiting a generous while so that a lost one fails the test instead of hanging it.
    std::optional<MDSInstallationResult> awaitCompletion() {
        std::future<MDSInstallationResult> future = completion.get_future();
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            return std::nullopt;
        }
        return future.get();
    }

    std::vector<Bytes> cancelFramesSent() const { return machinedrum.heard(MDSCommand::cancel); }
};

TEST_F(MDSSenderDriverThreadTest, InstallsWithRepliesFromAnotherThread) {
    auto driver = makeDriver();
    driver->start(transfer);
    EXPECT_EQ(awaitCompletion(),
              MDSInstallationResult(MDSInstallation{3, transfer.contentID(), SimulatedMachinedrum::storedGeneration}));
    EXPECT_EQ(wire->sentMessages().size(), transfer.frames().size());
}

TEST_F(MDSSenderDriverThreadTest, CancelInterruptsASendThatBlocksTheWorkerAndStillTellsTheMachinedrum) {
    auto driver = makeDriver();
    transport->holdNextSend();
    driver->start(transfer);
    transport->waitUntilSendIsHeld(); // the header is on its way on the worker thread
    driver->cancel(true);
    driver.reset(); // the owner lets go at once, as when the model goes away

    EXPECT_EQ(awaitCompletion(), MDSInstallationResult(MDSError::cancelled()));
    const MDSFrame& header = transfer.frames().front();
    const std::vector<Bytes> cancels = cancelFramesSent();
    ASSERT_EQ(cancels.size(), 1u);
    const MDSFrame cancel(cancels.front());
    EXPECT_EQ(cancel.sequence(), header.sequence());
    EXPECT_EQ(cancel.body(), (Bytes{header.command(), 0}));
    EXPECT_EQ(wire->cancellationCount(), 1);
}

TEST_F(MDSSenderDriverThreadTest, CancelRacingTheInstallationEndsItExactlyOnce) {
    for (int round = 0; round < 20; ++round) {
        completion = {};
        completions = 0;
        auto driver = makeDriver();
        driver->start(transfer);
        driver->cancel(round % 2 == 0);
        const std::optional<MDSInstallationResult> result = awaitCompletion();
        ASSERT_TRUE(result) << round;
        EXPECT_TRUE(std::holds_alternative<MDSInstallation>(*result) ||
                    *result == MDSInstallationResult(MDSError::cancelled()))
            << round;
        driver.reset();
        // Work still queued on the callback thread has run once this returns.
        const auto drained = std::make_shared<std::promise<void>>();
        callbacks->async([drained] { drained->set_value(); });
        ASSERT_EQ(drained->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(completions, 1) << round;
    }
}

} // namespace
} // namespace q7
