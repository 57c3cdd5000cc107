/*
 * Exercises how AppModel keeps its MIDI input and output in step with the stored preferences and
 * the endpoints the transport lists. Each test starts a model over a SelectionFaultTransport
 * offering inputs 1 and 3 and outputs 2 and 4, then changes the endpoint list or assigns
 * preferences. It then compares the status text, the preferences in memory, the preferences saved
 * in the store and the endpoints the transport has selected. The fault transport can also be told
 * to fail input or output selection.
 */
#include "model/support/ModelHarness.hpp"
#include "model/support/SelectionFaultTransport.hpp"

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

// Builds an endpoint list from IDs, naming each "In n" or "Out n" after its ID.
MIDIEndpointSnapshot snapshot(std::vector<std::int32_t> inputs, std::vector<std::int32_t> outputs) {
    MIDIEndpointSnapshot result;
    for (const auto id : inputs) {
        result.inputs.push_back({.id = id, .name = "In " + std::to_string(id)});
    }
    for (const auto id : outputs) {
        result.outputs.push_back({.id = id, .name = "Out " + std::to_string(id)});
    }
    return result;
}

struct RoutedModel {
    ModelHarness harness;
    std::shared_ptr<SelectionFaultTransport> transport;
    std::shared_ptr<AppModel> model;

    // The preferences are saved before start so that the model finds them in the store when it
    // starts; by default these are input 1 and output 2, both present in the transport's list.
    explicit RoutedModel(AppPreferences stored = {.inputEndpointID = 1, .outputEndpointID = 2}) {
        stored.save(*harness.store);
        transport = std::make_shared<SelectionFaultTransport>(snapshot({1, 3}, {2, 4}));
        model = harness.start({.transport = transport});
    }
    // Replaces the endpoint list and runs queued work until idle, so the model has handled the
    // change before the test looks.
    void unplug(MIDIEndpointSnapshot remaining) {
        transport->base->replaceEndpoints(std::move(remaining));
        harness.runUntilIdle();
    }
};

TEST(AppModelRouting, SelectsTheStoredEndpointsAtStart) {
    RoutedModel routed;
    EXPECT_EQ(routed.transport->base->selectedInputID(), 1);
    EXPECT_EQ(routed.transport->base->selectedOutputID(), 2);
    EXPECT_EQ(routed.model->statusText(), "Ready");
}

TEST(AppModelRouting, VanishedEndpointsAreClearedSavedAndExplained) {
    struct Case {
        MIDIEndpointSnapshot remaining;
        std::optional<std::int32_t> input;
        std::optional<std::int32_t> output;
        std::string status;
    };
    // Each case unplugs something from a fresh model: only the vanished endpoint is cleared, and
    // the message names the input, the output or both.
    const Case cases[] = {
        {snapshot({1}, {}), 1, std::nullopt,
         "Q7Desk can\u2019t find the previously selected MIDI output. Its selection was cleared. Reconnect the MIDI "
         "device or choose another output in Settings."},
        {snapshot({}, {2}), std::nullopt, 2,
         "Q7Desk can\u2019t find the previously selected MIDI input. Its selection was cleared. Reconnect the MIDI "
         "device or choose another input in Settings."},
        {snapshot({3}, {4}), std::nullopt, std::nullopt,
         "Q7Desk can\u2019t find the previously selected MIDI input and output. Their selections were cleared. "
         "Reconnect the MIDI device or choose available ports in Settings."},
    };
    for (const Case& c : cases) {
        RoutedModel routed;
        routed.unplug(c.remaining);
        EXPECT_EQ(routed.model->statusText(), c.status);
        EXPECT_EQ(routed.model->preferences().inputEndpointID, c.input);
        EXPECT_EQ(routed.model->preferences().outputEndpointID, c.output);
        const AppPreferences stored = AppPreferences::load(*routed.harness.store);
        EXPECT_EQ(stored.inputEndpointID, c.input);
        EXPECT_EQ(stored.outputEndpointID, c.output);
        EXPECT_EQ(routed.transport->base->selectedInputID(), c.input);
        EXPECT_EQ(routed.transport->base->selectedOutputID(), c.output);
    }
}

TEST(AppModelRouting, AVanishedOutputDuringATransferNamesTheStoppedTransfer) {
    RoutedModel routed;
    routed.model->isSending.set(true);
    routed.unplug(snapshot({1}, {}));
    // While sending, the message also says the transfer was stopped, and the same text is kept as
    // the interrupted route status.
    const std::string expected =
        "Q7Desk can\u2019t find the previously selected MIDI output. The active transfer was stopped. Its selection "
        "was cleared. Reconnect the MIDI device or choose another output in Settings.";
    EXPECT_EQ(routed.model->statusText(), expected);
    EXPECT_EQ(routed.model->interruptedRouteStatus(), expected);
    EXPECT_FALSE(AppPreferences::load(*routed.harness.store).outputEndpointID);
    EXPECT_EQ(routed.model->preferences().inputEndpointID, 1);
}

TEST(AppModelRouting, NothingStoredNeverReportsAVanishedEndpoint) {
    // An empty store holds no IDs, so the empty list has nothing to be missing and the status
    // stays Ready.
    RoutedModel routed(AppPreferences{});
    routed.unplug(snapshot({}, {}));
    EXPECT_EQ(routed.model->statusText(), "Ready");
}

TEST(AppModelRouting, RefreshingTheDevicesOfflineKeepsTheStoredEndpoints) {
    ModelHarness harness;
    const AppPreferences stored{.inputEndpointID = 5, .outputEndpointID = 6};
    stored.save(*harness.store);
    const auto model = harness.start({.offlineHealthCheck = true});
    // What "Refresh MIDI Devices" does: the offline transport lists nothing.
    model->handleEndpointSnapshot(model->transport()->endpointSnapshot());
    harness.runUntilIdle();
    // The offline transport lists no endpoints, yet the stored IDs 5 and 6, absent from that list,
    // stay in memory and in the store.
    EXPECT_EQ(model->statusText(), "Offline health check; MIDI access disabled");
    EXPECT_EQ(model->preferences().inputEndpointID, 5);
    EXPECT_EQ(model->preferences().outputEndpointID, 6);
    const AppPreferences saved = AppPreferences::load(*harness.store);
    EXPECT_EQ(saved.inputEndpointID, 5);
    EXPECT_EQ(saved.outputEndpointID, 6);
}

TEST(AppModelRouting, ARouteChangeDuringATransferSnapsBack) {
    RoutedModel routed;
    routed.model->isReceiving.set(true);
    AppPreferences changed = routed.model->preferences();
    changed.outputEndpointID = 4;
    changed.delayTicks = 7;
    // Only the output ID is put back to 2; delayTicks keeps 7 both in memory and in the store, and
    // the transport's output does not change.
    routed.model->preferences.set(changed);

    EXPECT_EQ(routed.model->preferences().outputEndpointID, 2);
    EXPECT_EQ(routed.model->preferences().delayTicks, 7) << "other changes keep their new values";
    EXPECT_EQ(routed.model->statusText(), "MIDI routing cannot change during an active transfer or Turbo negotiation.");
    EXPECT_EQ(routed.transport->base->selectedOutputID(), 2);
    const AppPreferences stored = AppPreferences::load(*routed.harness.store);
    EXPECT_EQ(stored.outputEndpointID, 2);
    EXPECT_EQ(stored.delayTicks, 7);
}

TEST(AppModelRouting, ARouteChangeDuringAnImportIsSavedAndSelected) {
    RoutedModel routed;
    // Importing is not among the states that lock routing, so output 4 is both selected and saved.
    routed.model->isImporting.set(true);
    AppPreferences changed = routed.model->preferences();
    changed.outputEndpointID = 4;
    routed.model->preferences.set(changed);
    EXPECT_EQ(routed.transport->base->selectedOutputID(), 4);
    EXPECT_EQ(AppPreferences::load(*routed.harness.store).outputEndpointID, 4);
}

TEST(AppModelRouting, AFailedInputSelectionStillSelectsTheOutput) {
    RoutedModel routed;
    // Input selection fails with a CoreMIDI error whose description becomes the status, but output
    // 4 is still selected.
    routed.transport->failInput = true;
    AppPreferences changed = routed.model->preferences();
    changed.inputEndpointID = 3;
    changed.outputEndpointID = 4;
    routed.model->preferences.set(changed);
    EXPECT_EQ(routed.transport->base->selectedOutputID(), 4) << "Send must not go to the old output";
    EXPECT_EQ(routed.model->statusText(), MIDITransportError::coreMIDI("MIDIPortConnectSource", -50).description());
    EXPECT_EQ(routed.model->preferences().inputEndpointID, 3) << "the stored choice is not changed by the failure";
}

TEST(AppModelRouting, AFailedOutputSelectionLeavesNoOutputSelected) {
    RoutedModel routed;
    // Here output selection fails, and the transport ends with no output rather than keeping
    // output 2.
    routed.transport->failOutput = true;
    AppPreferences changed = routed.model->preferences();
    changed.outputEndpointID = 4;
    routed.model->preferences.set(changed);
    EXPECT_FALSE(routed.transport->base->selectedOutputID()) << "never the old output while the new one is shown";
    EXPECT_EQ(routed.model->statusText(),
              MIDITransportError::coreMIDI("MIDIObjectGetIntegerProperty", -51).description());
}

TEST(AppModelRouting, EveryAssignmentOfThePreferencesIsSaved) {
    RoutedModel routed;
    AppPreferences changed = routed.model->preferences();
    changed.useExtendedSDS = true;
    changed.receiveFormat = AppPreferences::ReceiveFormat::aiff;
    routed.model->preferences.set(changed);
    // Load returns preferences equal to the assigned ones, so every field, not only the routing
    // IDs, is written on set.
    EXPECT_EQ(AppPreferences::load(*routed.harness.store), changed);
}

TEST(AppModelRouting, TheSamplePositionIsClamped) {
    RoutedModel routed;
    // Pairs of assigned and kept values: assignments are clamped into 0 to 16383, so 20000 becomes
    // 16383 and -5 becomes 0.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{20000, 16383}, {-5, 0}, {16383, 16383}, {0, 0}, {77, 77}};
    for (const auto& [assigned, kept] : cases) {
        routed.model->samplePosition.set(assigned);
        EXPECT_EQ(routed.model->samplePosition(), kept) << assigned;
    }
}

} // namespace
} // namespace q7::testing
