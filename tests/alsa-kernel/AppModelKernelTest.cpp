// The application model started as the application starts it, on the
// kernel's sequencer: it finds the ports, selects the stored ones, and sends
// and receives through them.
#include "KernelFixture.hpp"

#include "model/state/AppModel.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"
#include "platform/dispatch/MainQueue.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

namespace q7::kernel_test {
namespace {

// The name a user sees: the display name, client and port.
const std::string midiThrough = "Midi Through: " + midiThroughPort;

std::optional<std::int32_t> idOf(const std::vector<MIDIEndpoint>& endpoints, const std::string& name) {
    const auto found = std::find_if(endpoints.begin(), endpoints.end(),
                                    [&](const MIDIEndpoint& endpoint) { return endpoint.name == name; });
    return found == endpoints.end() ? std::nullopt : std::optional(found->id);
}

std::optional<std::int32_t> idOfPortNamed(const std::vector<MIDIEndpoint>& endpoints, const std::string& port) {
    const auto found = std::find_if(endpoints.begin(), endpoints.end(), [&](const MIDIEndpoint& endpoint) {
        return endpoint.name.size() >= port.size() &&
               endpoint.name.compare(endpoint.name.size() - port.size(), port.size(), port) == 0;
    });
    return found == endpoints.end() ? std::nullopt : std::optional(found->id);
}

struct KernelModel {
    std::shared_ptr<MainQueue> main = std::make_shared<MainQueue>("main");
    std::shared_ptr<InMemoryUserDefaults> store = std::make_shared<InMemoryUserDefaults>();
    std::mutex mutex;
    std::condition_variable posted;
    std::uint64_t posts = 0;

    KernelModel() {
        main->setWakeHandler([this] {
            {
                const std::lock_guard lock(mutex);
                ++posts;
            }
            posted.notify_all();
        });
    }

    // Runs the main queue, its timers included, until condition holds; false after limit.
    bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
        const auto deadline = Clock::now() + limit;
        while (true) {
            std::uint64_t seen = 0;
            {
                const std::lock_guard lock(mutex);
                seen = posts;
            }
            main->runUntilIdle();
            if (condition()) {
                return true;
            }
            if (Clock::now() >= deadline) {
                return false;
            }
            // Work posted from other threads wakes this wait; the model's
            // timers on the main queue only become due, so it looks again
            // every few milliseconds.
            std::unique_lock lock(mutex);
            posted.wait_until(lock, std::min(deadline, Clock::now() + 5ms), [&] { return posts != seen; });
        }
    }

    // A model on the main queue; a second one, with a store of its own, is
    // a second copy of the application running beside the first.
    std::shared_ptr<AppModel> start(std::shared_ptr<InMemoryUserDefaults> preferencesStore = nullptr) {
        AppModelEnvironment environment;
        environment.mainQueue = main;
        environment.preferencesStore = preferencesStore ? std::move(preferencesStore) : store;
        auto model = AppModel::create(environment, {});
        main->runUntilIdle();
        return model;
    }
};

TEST(AppModelOnAlsa, StartsWithTheKernelsPortsListed) {
    KernelModel kernel;
    const auto model = kernel.start();
    EXPECT_FALSE(model->alertMessage()) << *model->alertMessage();
    EXPECT_TRUE(idOf(model->endpoints().inputs, midiThrough));
    EXPECT_TRUE(idOf(model->endpoints().outputs, midiThrough));
    EXPECT_EQ(model->statusText(), "Ready");
}

TEST(AppModelOnAlsa, SelectsTheStoredPortsAtTheNextStart) {
    KernelModel kernel;
    AppPreferences chosen;
    {
        const auto first = kernel.start();
        chosen = first->preferences();
        chosen.inputEndpointID = idOf(first->endpoints().inputs, midiThrough);
        chosen.outputEndpointID = idOf(first->endpoints().outputs, midiThrough);
        first->preferences.set(chosen);
        EXPECT_EQ(first->statusText(), "Ready");
    }
    const auto second = kernel.start();
    EXPECT_EQ(second->preferences(), chosen);
    EXPECT_EQ(second->statusText(), "Ready");
}

TEST(AppModelOnAlsa, FollowsAMIDICardThatGoesAndComesBack) {
    if (!virmidiPlugged()) {
        plugVirmidi();
    }
    KernelModel kernel;
    const auto model = kernel.start();
    const std::optional<std::int32_t> card = idOfPortNamed(model->endpoints().outputs, virmidiPort);
    ASSERT_TRUE(card);
    AppPreferences chosen = model->preferences();
    chosen.outputEndpointID = card;
    model->preferences.set(chosen);

    unplugVirmidi();
    ASSERT_TRUE(kernel.runUntil([&] { return !idOfPortNamed(model->endpoints().outputs, virmidiPort); }));
    EXPECT_FALSE(model->preferences().outputEndpointID);
    EXPECT_EQ(model->statusText(), AppModel::missingMIDISelectionStatus(false, true, false));
    EXPECT_THROW(model->transport()->send(sysEx(16)), MIDITransportError) << "nothing stays selected";

    plugVirmidi();
    ASSERT_TRUE(kernel.runUntil([&] { return idOfPortNamed(model->endpoints().outputs, virmidiPort).has_value(); }));
    EXPECT_EQ(idOfPortNamed(model->endpoints().outputs, virmidiPort), card) << "the card keeps its identifier";
    model->preferences.set(chosen);
    EXPECT_EQ(model->statusText(), AppModel::missingMIDISelectionStatus(false, true, false))
        << "selecting it again reports no error";
    EXPECT_NO_THROW(model->transport()->send(sysEx(16))) << "selected again: the message goes out";
}

// A folder of its own under the temporary folder, removed with its files.
class TemporaryFolder final {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "q7kernel-XXXXXX").native();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Selects Midi Through as the model's input and output, with no pause between messages.
void routeThroughMidiThrough(AppModel& model) {
    AppPreferences preferences = model.preferences();
    preferences.inputEndpointID = idOf(model.endpoints().inputs, midiThrough);
    preferences.outputEndpointID = idOf(model.endpoints().outputs, midiThrough);
    preferences.delayTicks = 0;
    model.preferences.set(preferences);
}

// The sender cannot receive while it sends, so a second copy of the
// application, listening to the same port, receives what Midi Through echoes.
TEST(AppModelOnAlsa, ASysExFileSentThroughMidiThroughComesBackAsTheSameItemAtWireSpeed) {
    KernelModel kernel;
    const auto sender = kernel.start();
    const auto receiver = kernel.start(std::make_shared<InMemoryUserDefaults>());
    routeThroughMidiThrough(*sender);
    routeThroughMidiThrough(*receiver);
    ASSERT_TRUE(sender->preferences().outputEndpointID);
    ASSERT_TRUE(receiver->preferences().inputEndpointID);
    // A new route looks for a TM-1 first; Midi Through has none to answer.
    ASSERT_TRUE(kernel.runUntil([&] { return !sender->isTurboDetecting() && !receiver->isTurboDetecting(); }));

    // 64 messages of 1 KiB, the size of a typical dump record: 64 KiB. Each
    // message costs the wake-ups of three threads beyond its wire time (a
    // few milliseconds in the guest), so that much smaller messages would
    // measure the guest's scheduler more than the pacing.
    Bytes file;
    for (int i = 0; i < 64; ++i) {
        const Bytes message = sysEx(1'024, static_cast<std::uint8_t>(i));
        file.insert(file.end(), message.begin(), message.end());
    }
    TemporaryFolder folder;
    const auto path = folder.path() / "Through.syx";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    sender->importFromUser({path});
    ASSERT_TRUE(kernel.runUntil([&] { return !sender->isImporting() && sender->selection().size() == 1; }));

    receiver->toggleReceiving();
    ASSERT_TRUE(receiver->isReceiving());
    // 65,536 bytes at the 3,125 bytes per second of a MIDI cable.
    const double modelled = 65'536.0 / 3'125.0;
    const auto started = Clock::now();
    sender->sendSelected();
    ASSERT_TRUE(sender->isSending());
    ASSERT_TRUE(kernel.runUntil([&] { return !sender->isSending(); }, 60s));
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_EQ(sender->statusText(), "Submitted 1 transfer to MIDI transport; hardware receipt is unverified");
    // Never faster than the cable, and not grossly slower: a lost pacing (a
    // delay waited twice, an output left at a slower speed) costs far more
    // than a quarter. A tighter upper bound would measure the machine, not
    // the program: this runs on the real clock in an emulated guest that
    // shares the host with whatever else it runs (it took up to 2.1 % over
    // on a loaded host). The send's pace against wire time is measured
    // exactly, in virtual time, by the model's send benchmark.
    EXPECT_GE(elapsed, modelled * 0.98);
    EXPECT_LE(elapsed, modelled * 1.25);

    ASSERT_TRUE(kernel.runUntil([&] { return receiver->receivedByteCount() >= 65'536; }, 10s));
    receiver->toggleReceiving();
    ASSERT_TRUE(kernel.runUntil([&] { return !receiver->isReceiving(); }, 10s));
    ASSERT_EQ(receiver->items().size(), 1u);
    const TransferItem& item = receiver->items().front();
    EXPECT_EQ(item.displayName, "Received data 1.syx");
    EXPECT_EQ(*item.data, file);
    EXPECT_EQ(item.state.kind, TransferItem::State::Kind::received);
    EXPECT_EQ(receiver->statusText(), "SysEx received.");
}

} // namespace
} // namespace q7::kernel_test
