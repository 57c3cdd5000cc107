#include "model/scenarios/ScenarioBench.hpp"

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

using namespace std::chrono_literals;

// 1,024 generic messages of 1,024 bytes: 1 MiB.
Bytes oneMebibyteFile() {
    Bytes message(1'024, 0x33);
    message.front() = 0xF0;
    message[1] = 0x7D;
    message.back() = 0xF7;
    Bytes file;
    file.reserve(1u << 20);
    for (int i = 0; i < 1'024; ++i) {
        file.insert(file.end(), message.begin(), message.end());
    }
    return file;
}

// The send runs on a queue of its own while the test holds the clock and
// pulls the cable.
TEST(UnpluggedOutputScenario, ALargeFileStopsWithTheReasonAndClaimsNoByteThatDidNotLeave) {
    ScenarioBench bench;
    bench.harness.threadedWorkQueues = true;
    // However the test ends, time passes every send's completion bound
    // before the model goes, so that no queue it joins still waits on the clock.
    struct ReleaseTheClock {
        ScenarioBench& bench;
        ~ReleaseTheClock() {
            bench.harness.clock->advance(10s);
            bench.harness.platform().settle();
        }
    } releaseTheClock{bench};
    bench.start({.delayTicks = 0});
    const Bytes file = oneMebibyteFile();
    bench.importFiles({bench.folder.write("Big.syx", file)});
    ASSERT_EQ(bench.selectedNames(), std::vector<std::string>{"Big.syx"});
    SimulatedMIDIPlatform& platform = bench.harness.platform();
    const auto arrived = [&] { return platform.receivedBytes(bench.ports.destination).size(); };
    // At 3,125 bytes per second half the file takes about 168 s of virtual time.
    const auto advanceUntil = [&](const std::function<bool()>& condition) {
        for (int step = 0; step < 5'000; ++step) {
            bench.harness.settleInput();
            if (condition()) {
                return true;
            }
            bench.harness.advance(200ms);
        }
        return false;
    };

    bench.model->sendSelected();
    // Halfway, in the middle of a message: part of it has reached the device.
    ASSERT_TRUE(advanceUntil([&] { return arrived() >= file.size() / 2 && arrived() % 1'024 != 0; }));
    // What reached the device before the cable went; the platform forgets a removed destination.
    const std::size_t sentBytes = arrived();
    platform.removeEndpoint(bench.ports.destination);
    // The unplug reaches the model before any more virtual time passes, as
    // it does on a wire where a message takes a third of a second.
    ASSERT_TRUE(bench.harness.runUntil([&] { return !bench.model->preferences().outputEndpointID; }));
    ASSERT_TRUE(advanceUntil([&] { return !bench.model->isSending(); }));

    EXPECT_EQ(bench.model->statusText(),
              "Q7Desk can\u2019t find the previously selected MIDI output. The active transfer was stopped. Its "
              "selection was cleared. Reconnect the MIDI device or choose another output in Settings.");
    EXPECT_EQ(bench.model->alertMessage(), std::nullopt) << "the output is gone: nothing was left to cancel";
    const TransferItem& item = bench.item("Big.syx");
    EXPECT_EQ(item.state.kind, TransferItem::State::Kind::cancelled);
    EXPECT_EQ(bench.model->sendSession().submittedCount, 0);
    EXPECT_LT(sentBytes, file.size());
    // Progress counts wire bytes: at most what reached the device and the
    // one message that was crossing the cable when it went.
    const double claimable = static_cast<double>(sentBytes + 1'024) / static_cast<double>(file.size());
    EXPECT_LE(item.progress, claimable);
    EXPECT_LE(bench.model->overallProgress(), claimable);
    EXPECT_EQ(bench.model->preferences().outputEndpointID, std::nullopt);
    EXPECT_EQ(fileBytes(bench.folder.path() / "Big.syx"), file) << "the file on disk is untouched";
}

} // namespace
} // namespace q7::testing
