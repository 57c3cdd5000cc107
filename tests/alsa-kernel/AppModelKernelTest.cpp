// The application model started as the application starts it, on the
// kernel's sequencer: it finds the ports and selects the stored ones.
#include "KernelFixture.hpp"

#include "model/state/AppModel.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"
#include "platform/dispatch/MainQueue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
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

    // Runs the main queue until condition holds; false after 10 s.
    bool runUntil(const std::function<bool()>& condition) {
        const auto deadline = Clock::now() + 10s;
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
            std::unique_lock lock(mutex);
            if (!posted.wait_until(lock, deadline, [&] { return posts != seen; })) {
                return false;
            }
        }
    }

    std::shared_ptr<AppModel> start() {
        AppModelEnvironment environment;
        environment.mainQueue = main;
        environment.preferencesStore = store;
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

} // namespace
} // namespace q7::kernel_test
