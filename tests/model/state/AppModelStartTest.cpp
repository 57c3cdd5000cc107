/*
 * Exercises AppModel from start-up onward through ModelHarness, which supplies an in-memory
 * preference store, a simulated MIDI platform with injectable faults, a clock advanced by hand,
 * and queues run until idle. The tests check what start publishes offline and with mock or
 * simulated transports, and how a MIDI service failure becomes one alert and clears the stored
 * endpoint. They also check how given parameters are clamped and which busy flags lock the
 * configuration. The rest covers how alerts are cleared by the token that raised them and when
 * deferred results are dropped because their operation is stale or the model is gone.
 */
#include "model/support/ModelHarness.hpp"
#include "model/support/SelectionFaultTransport.hpp"
#include "core/turbo/TurboFrame.hpp"
#include "platform/ApplicationIdentifier.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

namespace q7::testing {
namespace {

// One endpoint in each list, with ids 5 and 6, the ids the tests store as their preferences.
MIDIEndpointSnapshot deviceSnapshot() {
    return {{{.id = 5, .name = "Device Out"}}, {{.id = 6, .name = "Device In"}}};
}

// Saves the preferences and also sets the open-loop delay migration key to true, so start reads
// them with that key already present.
void storePreferences(InMemoryUserDefaults& store, const AppPreferences& preferences) {
    preferences.save(store);
    store.set(PreferenceKeys::openLoopDelayMigration(), true);
}

// Offline mode makes no platform request, publishes no endpoints and turns both Turbo options off.
TEST(AppModelStart, OfflineHealthCheckStartsWithoutMIDI) {
    ModelHarness harness;
    storePreferences(*harness.store, {.inputEndpointID = 5, .outputEndpointID = 6});
    const auto model = harness.start({.offlineHealthCheck = true});

    EXPECT_EQ(model->statusText(), "Offline health check; MIDI access disabled");
    EXPECT_EQ(model->turboStatus(), "1x");
    EXPECT_EQ(model->diagnosticCaptureStatus(), "Off");
    EXPECT_EQ(model->endpoints(), MIDIEndpointSnapshot{});
    EXPECT_FALSE(model->automaticallyDetectTurbo());
    EXPECT_FALSE(model->allowsUnsolicitedTurboSync());
    EXPECT_EQ(harness.platformRequests, 0);
    EXPECT_FALSE(model->alertMessage());
    // Offline never takes in an endpoint list: the stored choice stays.
    EXPECT_EQ(model->preferences().inputEndpointID, 5);
    EXPECT_EQ(AppPreferences::load(*harness.store).outputEndpointID, 6);
}

// With a mock transport that lists no endpoints, start publishes these idle defaults: nothing busy
// and a receive sequence of 1.
TEST(AppModelStart, PublishedDefaults) {
    ModelHarness harness;
    const auto model = harness.start({.transport = std::make_shared<MockMIDITransport>(MIDIEndpointSnapshot{})});
    EXPECT_TRUE(model->items().empty());
    EXPECT_FALSE(model->fileSortDirection());
    EXPECT_TRUE(model->selection().empty());
    EXPECT_EQ(model->samplePosition(), 0);
    EXPECT_FALSE(model->isSending() || model->isReceiving() || model->isFinishingReceive() || model->isImporting() ||
                 model->isExporting() || model->isConverting());
    EXPECT_EQ(model->statusText(), "Ready");
    EXPECT_EQ(model->turboStatus(), "1x");
    EXPECT_EQ(model->receiveSequence(), 1);
    EXPECT_FALSE(model->transferRateBytesPerSecond());
    EXPECT_FALSE(model->estimatedSendTimeRemaining());
    EXPECT_TRUE(model->automaticallyDetectTurbo());
    EXPECT_TRUE(model->allowsUnsolicitedTurboSync());
}

TEST(AppModelStart, UnopenableMIDIServiceFallsBackWithOneAlert) {
    ModelHarness harness;
    storePreferences(*harness.store, {.inputEndpointID = 5});
    // As with no ALSA sequencer at all.
    harness.platform().injectFault(
        {.operation = SimulatedMIDIOperation::createClient, .status = -ENOENT, .call = "snd_seq_open"});
    // The model is created directly so the property log attaches before the queue runs. The zero
    // alert count below then shows the alert was set during create and not by any later step.
    auto model = AppModel::create(harness.environment(), {});
    PropertyLog log(*model);
    harness.runUntilIdle();

    ASSERT_TRUE(model->alertMessage());
    // The description is built with the other platform's call name, yet its text shows only the
    // Linux call, its errno text and the code -2.
    EXPECT_EQ(*model->alertMessage(),
              MIDITransportError::coreMIDI("MIDIClientCreate", -ENOENT, "snd_seq_open").description());
    EXPECT_EQ(*model->alertMessage(),
              "Linux could not complete the MIDI operation. Check that the MIDI device is connected, then try again. "
              "Technical details: snd_seq_open: No such file or directory (error -2).");
    EXPECT_EQ(log.count(AppModelProperty::alertMessage), 0u) << "nothing after start touches the alert";
    EXPECT_EQ(model->endpoints(), MIDIEndpointSnapshot{});
    // The stored input counts as vanished: cleared, saved and explained.
    EXPECT_FALSE(model->preferences().inputEndpointID);
    EXPECT_FALSE(AppPreferences::load(*harness.store).inputEndpointID);
    EXPECT_EQ(model->statusText(), AppModel::missingMIDISelectionStatus(true, false, false));
}

TEST(AppModelStart, UnopenableMIDIServiceWithNothingStoredKeepsReady) {
    ModelHarness harness;
    // With nothing stored there is no endpoint to lose, so the status stays Ready even though an
    // alert is shown.
    harness.platform().injectFault({.operation = SimulatedMIDIOperation::createOutputPort,
                                    .status = -ENOMEM,
                                    .call = "snd_seq_create_simple_port"});
    const auto model = harness.start();
    ASSERT_TRUE(model->alertMessage());
    EXPECT_NE(model->alertMessage()->find("Technical details: snd_seq_create_simple_port: Cannot allocate memory"),
              std::string::npos);
    EXPECT_EQ(model->alertMessage()->find("MIDIOutputPortCreate"), std::string::npos) << "no name of another platform";
    EXPECT_EQ(model->statusText(), "Ready");
}

TEST(AppModelStart, SelectsTheStoredEndpointsOnTheSimulatedService) {
    ModelHarness harness;
    // Endpoints registered on the simulated platform before start let the stored ids match, and
    // exactly one connection is made.
    harness.addEndpoints(5, 6);
    storePreferences(*harness.store, {.inputEndpointID = 5, .outputEndpointID = 6});
    const auto model = harness.start();

    EXPECT_FALSE(model->alertMessage());
    ASSERT_EQ(model->endpoints().inputs.size(), 1u);
    EXPECT_EQ(model->endpoints().inputs[0].id, 5);
    EXPECT_EQ(model->endpoints().outputs[0].id, 6);
    EXPECT_EQ(model->statusText(), "Ready");
    EXPECT_EQ(harness.platform().connectionCount(), 1u);
}

// Endpoints added after start reach the model only once the harness runs its queue.
TEST(AppModelStart, HotPlugReachesTheModelOnTheMainQueue) {
    ModelHarness harness;
    const auto model = harness.start();
    harness.addEndpoints(7, 8, "Late");
    // The source and the destination may arrive in two notifications.
    ASSERT_TRUE(harness.runUntil(
        [&] { return model->endpoints().inputs.size() == 1 && model->endpoints().outputs.size() == 1; }));
    EXPECT_EQ(model->endpoints().inputs[0].id, 7);
    EXPECT_EQ(model->endpoints().outputs[0].id, 8);
}

// A stored sample position of 42 is ignored, and start removes the key from the store.
TEST(AppModelStart, TheSamplePositionIsNeverRestored) {
    ModelHarness harness;
    harness.store->set(PreferenceKeys::samplePosition(), std::int64_t{42});
    const auto model = harness.start({.offlineHealthCheck = true});
    EXPECT_EQ(model->samplePosition(), 0);
    EXPECT_FALSE(harness.store->value(PreferenceKeys::samplePosition()));
}

TEST(AppModelStart, ParametersAreRaisedToTheirBounds) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        AppModel::Parameters given;
        double responseTimeout;
        double detectionTimeout;
        std::optional<double> repairTimeout;
        std::optional<std::int64_t> attempts;
        double interRequestDelay;
    };
    // The default row is a 3 s response, 0.5 s detection, no repair timeout, 8 attempts and a 0.08
    // s delay. A repair timeout is raised to at least 0.01 and attempts to at least 1, while an
    // explicit nullopt for attempts stays empty. Negative timeouts and delays become 0, and NaN
    // maps to the lower bound: 0 for the response timeout and 0.01 for the repair timeout.
    const Case cases[] = {
        {{}, 3.0, 0.5, std::nullopt, 8, 0.08},
        {{.monomachineRepairTimeout = 0.001}, 3.0, 0.5, 0.01, 8, 0.08},
        {{.monomachineRepairTimeout = 2.5}, 3.0, 0.5, 2.5, 8, 0.08},
        {{.monomachineRepairMaximumAttempts = 0}, 3.0, 0.5, std::nullopt, 1, 0.08},
        {{.monomachineRepairMaximumAttempts = -3}, 3.0, 0.5, std::nullopt, 1, 0.08},
        {{.monomachineRepairMaximumAttempts = std::nullopt}, 3.0, 0.5, std::nullopt, std::nullopt, 0.08},
        {{.turboResponseTimeout = -1, .turboDetectionTimeout = -0.5, .monomachineRepairInterRequestDelay = -2},
         0, 0, std::nullopt, 8, 0},
        {{.turboResponseTimeout = nan, .monomachineRepairTimeout = nan}, 0, 0.5, 0.01, 8, 0.08},
    };
    for (const Case& c : cases) {
        ModelHarness harness;
        AppModel::Parameters parameters = c.given;
        // Offline mode keeps every case free of MIDI, so only the parameters differ.
        parameters.offlineHealthCheck = true;
        const auto model = harness.start(parameters);
        EXPECT_EQ(model->turboResponseTimeout(), c.responseTimeout);
        EXPECT_EQ(model->turboDetectionTimeout(), c.detectionTimeout);
        EXPECT_EQ(model->backupRepairTimeoutOverride(), c.repairTimeout);
        EXPECT_EQ(model->backupRepairMaximumAttempts(), c.attempts);
        EXPECT_EQ(model->backupRepairInterRequestDelay(), c.interRequestDelay);
    }
}

TEST(AppModelStart, ConfigurationLockFollowsTheBusyFlags) {
    ModelHarness harness;
    const auto model = harness.start({.offlineHealthCheck = true});
    using Flag = Published<bool> AppModel::*;
    // Pointers to members let one loop set and clear each busy flag in turn; each is reset before
    // the next, so only one is true at a time.
    const Flag locking[] = {&AppModel::isSending, &AppModel::isReceiving, &AppModel::isImporting,
                            &AppModel::isExporting, &AppModel::isConverting};
    EXPECT_FALSE(model->configurationLocked());
    for (const Flag flag : locking) {
        ((*model).*flag).set(true);
        EXPECT_TRUE(model->configurationLocked());
        ((*model).*flag).set(false);
    }
    model->isFinishingReceive.set(true);
    EXPECT_FALSE(model->configurationLocked()) << "finishing a receive does not lock the configuration";
    model->isFinishingReceive.set(false);

    // A Turbo negotiation locks while it waits for the TM-1's answer and while
    // its limit frame goes out; a passive detection does not lock.
    ModelHarness turboHarness;
    storePreferences(*turboHarness.store,
                     {.inputEndpointID = 5, .outputEndpointID = 6, .turboLimit = AppPreferences::TurboLimit::x8});
    const auto transport = std::make_shared<SelectionFaultTransport>(deviceSnapshot());
    const auto turbo = turboHarness.start({.transport = transport});
    // The stored x8 limit with both endpoints present starts a passive detection at start.
    // Advancing the clock by 500 ms, the default detection timeout, ends it before negotiation
    // begins.
    EXPECT_TRUE(turbo->isTurboDetecting());
    EXPECT_FALSE(turbo->configurationLocked()) << "a detection does not lock the configuration";
    turboHarness.clock->advance(std::chrono::milliseconds(500));
    turboHarness.runUntilIdle();
    ASSERT_FALSE(turbo->isTurboDetecting());

    std::optional<bool> lockedWhileLimitGoesOut;
    // Records the lock state at the moment a frame whose byte 6 is the limit command goes out; the
    // size check keeps that index inside the frame.
    transport->duringSend = [&](ByteSpan frame) {
        if (frame.size() > 6 && frame[6] == TurboFrame::limitCommand) {
            lockedWhileLimitGoesOut = turbo->configurationLocked();
        }
    };
    turbo->negotiateTurbo();
    EXPECT_EQ(turbo->turboState().kind, TurboNegotiation::State::Kind::waitingForResponse);
    EXPECT_TRUE(turbo->configurationLocked()) << "waiting for the TM-1's answer";
    // A TM-1 answer of x20 makes the model send the limit frame, after which the state is active
    // with x20 and x8.
    transport->base->injectReceived(TurboFrame::response(TurboSpeed::x20));
    turboHarness.runUntilIdle();
    EXPECT_EQ(lockedWhileLimitGoesOut, true) << "waiting for the limit transmission";
    EXPECT_EQ(turbo->turboState(), TurboNegotiation::State::active(TurboSpeed::x20, TurboSpeed::x8));
    EXPECT_FALSE(turbo->configurationLocked()) << "an active speed does not lock";
}

// After the model is released, endpoint changes and an incoming SysEx message from the transport
// still run to idle without reaching it; the test passes if nothing fails.
TEST(AppModelStart, ACallbackAfterTheModelIsGoneChangesNothing) {
    ModelHarness harness;
    auto transport = std::make_shared<MockMIDITransport>(MIDIEndpointSnapshot{});
    auto model = harness.start({.transport = transport});
    model.reset();
    transport->replaceEndpoints(deviceSnapshot());
    transport->injectReceived({0xF0, 0x7E, 0x00, 0x7F, 0x00, 0xF7});
    harness.runUntilIdle();
    SUCCEED();
}

TEST(AppModelStart, WorkQueuesCarryTheApplicationLabels) {
    ModelHarness harness;
    const auto model = harness.start({.offlineHealthCheck = true});
    // Each label comes from applicationScoped with a fixed suffix, one per queue.
    EXPECT_EQ(model->sendQueue().label(), applicationScoped(".transfer.send"));
    EXPECT_EQ(model->importQueue().label(), applicationScoped(".files.import"));
    EXPECT_EQ(model->exportQueue().label(), applicationScoped(".files.export"));
    EXPECT_EQ(model->conversionQueue().label(), applicationScoped(".files.conversion"));
}

TEST(AppModelAlerts, AnOperationClearsOnlyTheAlertItRaised) {
    ModelHarness harness;
    const auto model = harness.start({.offlineHealthCheck = true});
    // raiseAlert returns a token, and clearing by a token removes the alert only while that
    // token's alert is the one shown. Here the start alert was already replaced, so clearing it
    // leaves the import alert. Likewise, a token from before a dismissal cannot clear a later
    // alert.
    const std::uint64_t startAlert = model->raiseAlert("The transport could not be created.");
    const std::uint64_t importAlert = model->raiseAlert("An import failed.");
    model->clearAlertRaisedBy(startAlert);
    EXPECT_EQ(model->alertMessage(), "An import failed.");
    model->clearAlertRaisedBy(importAlert);
    EXPECT_FALSE(model->alertMessage());

    const std::uint64_t earlier = model->raiseAlert("First");
    model->dismissAlert();
    model->raiseAlert("Second");
    model->clearAlertRaisedBy(earlier);
    EXPECT_EQ(model->alertMessage(), "Second");
}

TEST(AppModelResults, AreAppliedOnlyWhileTheirOperationIsCurrent) {
    ModelHarness harness;
    const auto model = harness.start({.offlineHealthCheck = true});
    int applied = 0;
    // Each delivery queues the update and runs the queue to idle, so the count can be read at
    // once. A result applies only while isImporting is set, the generation matches and any
    // stillActive check returns true.
    const auto deliver = [&](std::uint64_t generation, std::function<bool(const AppModel&)> stillActive = {}) {
        model->deliverResult(AppModel::Operation::importing, generation, [&](AppModel&) { ++applied; },
                             std::move(stillActive));
        harness.runUntilIdle();
    };
    // generation gives a modifiable counter, so the pre-increment both advances and reads the
    // importing generation.
    const std::uint64_t generation = ++model->generation(AppModel::Operation::importing);
    deliver(generation);
    EXPECT_EQ(applied, 0) << "not busy";
    model->isImporting.set(true);
    deliver(generation);
    EXPECT_EQ(applied, 1);
    deliver(generation + 1);
    EXPECT_EQ(applied, 1) << "another generation";
    deliver(generation, [](const AppModel&) { return false; });
    EXPECT_EQ(applied, 1) << "a driver that is no longer active";
}

// Even with the sending flag on and the current generation, a result queued before the model is
// released never runs.
TEST(AppModelResults, AreDroppedOnceTheModelIsGone) {
    ModelHarness harness;
    auto model = harness.start({.offlineHealthCheck = true});
    model->isSending.set(true);
    int applied = 0;
    model->deliverResult(AppModel::Operation::sending, model->generation(AppModel::Operation::sending),
                         [&](AppModel&) { ++applied; });
    model.reset();
    harness.runUntilIdle();
    EXPECT_EQ(applied, 0);
}

} // namespace
} // namespace q7::testing
