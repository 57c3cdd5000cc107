// The application model started as the application starts it, on the
// kernel's sequencer: it finds the ports and selects the stored ones.
#include "KernelFixture.hpp"

#include "model/state/AppModel.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"
#include "platform/dispatch/MainQueue.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace q7::kernel_test {
namespace {

// The name a user sees: the display name, client and port.
const std::string midiThrough = "Midi Through: " + midiThroughPort;

std::optional<std::int32_t> idOf(const std::vector<MIDIEndpoint>& endpoints, const std::string& name) {
    const auto found = std::find_if(endpoints.begin(), endpoints.end(),
                                    [&](const MIDIEndpoint& endpoint) { return endpoint.name == name; });
    return found == endpoints.end() ? std::nullopt : std::optional(found->id);
}

struct KernelModel {
    std::shared_ptr<MainQueue> main = std::make_shared<MainQueue>("main");
    std::shared_ptr<InMemoryUserDefaults> store = std::make_shared<InMemoryUserDefaults>();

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

} // namespace
} // namespace q7::kernel_test
