// The transport over AlsaMIDIPlatform against the kernel's sequencer: what
// the application sees of sends, receives and hot-plug.
#include "KernelFixture.hpp"

#include "midi/transport/CoreMIDITransport.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace q7::kernel_test {
namespace {

// Returns the id of the first endpoint whose name matches exactly, or nullopt when none does; a
// duplicate name resolves to the earliest entry in list order.
std::optional<std::int32_t> idOf(const std::vector<MIDIEndpoint>& endpoints, const std::string& name) {
    for (const MIDIEndpoint& endpoint : endpoints) {
        if (endpoint.name == name) {
            return endpoint.id;
        }
    }
    return std::nullopt;
}

// Each test gets a transport over its own AlsaMIDIPlatform with Midi Through selected as both
// input and output, so whatever it sends comes back through its own read callback; received
// messages and endpoint snapshots are recorded under mutex_, and changed_ wakes the waits below.
class TransportOverAlsa : public ::testing::Test {
protected:
    void SetUp() override {
        // Loads snd-virmidi if an earlier test left it unloaded, so that the hot-plug test finds
        // the card's ports in its first snapshot.
        if (!virmidiPlugged()) {
            plugVirmidi();
        }
        transport_ = CoreMIDITransport::create(std::make_shared<AlsaMIDIPlatform>());
        // Both callbacks append under mutex_ and notify changed_, the same lock and condition that
        // the wait helpers and snapshots() use.
        transport_->setOnReceiveBytes([this](const Bytes& message) {
            const std::lock_guard lock(mutex_);
            messages_.push_back(message);
            changed_.notify_all();
        });
        transport_->setOnEndpointsChanged([this](const MIDIEndpointSnapshot& snapshot) {
            const std::lock_guard lock(mutex_);
            snapshots_.push_back(snapshot);
            changed_.notify_all();
        });
        const MIDIEndpointSnapshot snapshot = transport_->endpointSnapshot();
        through_ = idOf(snapshot.inputs, "Midi Through: Midi Through Port-0");
        ASSERT_TRUE(through_);
        ASSERT_EQ(idOf(snapshot.outputs, "Midi Through: Midi Through Port-0").has_value(), true);
        transport_->selectInput(through_);
        transport_->selectOutput(idOf(snapshot.outputs, "Midi Through: Midi Through Port-0"));
    }
    void TearDown() override {
        // Stops the transport before the fixture's members, which its callbacks capture through
        // this, are destroyed.
        if (transport_) {
            transport_->stop();
        }
    }

    bool waitForMessages(std::size_t count) {
        std::unique_lock lock(mutex_);
        // wait_for with a predicate returns the predicate's last value: true once count messages
        // have arrived, false after 10 s without.
        return changed_.wait_for(lock, 10s, [&] { return messages_.size() >= count; });
    }
    bool waitForSnapshots(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return snapshots_.size() >= count; });
    }
    // Returns a copy taken under the lock, so the test can index it while callbacks keep
    // appending.
    std::vector<MIDIEndpointSnapshot> snapshots() {
        const std::lock_guard lock(mutex_);
        return snapshots_;
    }

    std::shared_ptr<CoreMIDITransport> transport_;
    std::optional<std::int32_t> through_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Bytes> messages_;
    std::vector<MIDIEndpointSnapshot> snapshots_;
};

TEST_F(TransportOverAlsa, SendsAtStandardAndTurboSpeedComeBackWhole) {
    const Bytes standard = sysEx(1'000, 1);
    const auto started = Clock::now();
    transport_->send(standard); // the legacy way: returns once the wire time has passed
    // 1,000 bytes at the cable's 3,125 bytes per second take 320 ms, so an earlier return means
    // the send did not wait for the wire time.
    EXPECT_GE(Clock::now() - started, 320ms);

    // The Turbo way: universal packets, turned back into MIDI 1 SysEx and paced.
    transport_->configureMaximumSysExSpeed(62'500);
    const Bytes turbo = sysEx(4'000, 2);
    // Only checked for arriving whole and after the standard message, not for its timing.
    transport_->send(turbo);

    ASSERT_TRUE(waitForMessages(2));
    const std::lock_guard lock(mutex_);
    // Messages are recorded in arrival order, so index 0 must be the first send and index 1 the
    // second.
    EXPECT_TRUE(messages_[0] == standard);
    EXPECT_TRUE(messages_[1] == turbo);
}

TEST_F(TransportOverAlsa, HotPlugGivesOneSnapshotPerChangeAndSelectionsNone) {
    const MIDIEndpointSnapshot before = transport_->endpointSnapshot();
    const auto virmidi = idOf(before.inputs, "Virtual Raw MIDI 0-0: VirMIDI 0-0");
    ASSERT_TRUE(virmidi);
    // Gives any announcement caused by SetUp's selections time to arrive before checking that none
    // produced a snapshot.
    std::this_thread::sleep_for(500ms); // the selections' subscriptions are announced too
    EXPECT_TRUE(snapshots().empty());

    unplugVirmidi();
    ASSERT_TRUE(waitForSnapshots(1));
    // The application selects its input again on a change: that must not
    // bring another change.
    transport_->selectInput(through_);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(snapshots().size(), 1U);
    EXPECT_FALSE(idOf(snapshots()[0].inputs, "Virtual Raw MIDI 0-0: VirMIDI 0-0"));

    plugVirmidi();
    ASSERT_TRUE(waitForSnapshots(2));
    transport_->selectInput(through_);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(snapshots().size(), 2U);
    // After replug the whole snapshot equals the one before unplug, ids included.
    EXPECT_EQ(snapshots()[1], before);
    EXPECT_EQ(idOf(snapshots()[1].inputs, "Virtual Raw MIDI 0-0: VirMIDI 0-0"), virmidi);
}

} // namespace
} // namespace q7::kernel_test
