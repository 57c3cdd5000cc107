/*
 * Drives the app model's Turbo negotiation end to end on the simulated MIDI service. Each
 * TurboBench saves preferences that route the model's input and output to a SimulatedTM1's ports,
 * then starts the model. Tests press Turbo, inject unasked reports, faults or route changes, and
 * check the negotiation state, the status strings, the limit frames the TM-1 received and the
 * destination's maximum SysEx speed. Virtual time moves only through the harness, so timeouts are
 * crossed by explicit advances, and runUntil waits for the model's asynchronous work.
 */
#include "model/support/ItemFixtures.hpp"
#include "model/support/ModelHarness.hpp"
#include "model/support/SelectionFaultTransport.hpp"
#include "model/support/SimulatedTM1.hpp"

#include "core/turbo/TurboFrame.hpp"

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

using namespace std::chrono_literals;
using Answer = SimulatedTM1::Answer;
using Kind = TurboNegotiation::State::Kind;
using Limit = AppPreferences::TurboLimit;

// The endpoint IDs the saved preferences name; the TM-1's ports are created with these unique IDs.
constexpr std::int32_t inputID = 11;
constexpr std::int32_t outputID = 12;
// The port speed at 1x, in bytes per second. The Turbo speeds expected below are this times the
// factor: 4x gives 12,500, 10x gives 31,250, 16x gives 50,000 and 20x gives 62,500.
constexpr std::int32_t normalSpeed = 3'125;

struct Setup {
    TurboSpeed maximum = TurboSpeed::x20;
    Answer answer = Answer::speed;
    Limit limit = Limit::none;
    // When true, the model starts with automatic Turbo detection, which queries the TM-1 without a
    // press of Turbo.
    bool detect = false;
    // The fastest speed the computer's port to the TM-1 keeps.
    std::optional<std::int32_t> portSpeedLimit{};
};

// The model on the simulated service, its stored input and output wired to a
// TM-1.
struct TurboBench {
    ModelHarness harness;
    ModelHarness::Ports ports;
    std::unique_ptr<SimulatedTM1> tm1;
    std::shared_ptr<AppModel> model;

    explicit TurboBench(Setup setup = {}) {
        // A speed limit belongs to the destination's own description, so these endpoints are
        // created by hand. The settle step lets the service publish them before the TM-1 attaches
        // its hook.
        if (setup.portSpeedLimit) {
            ports.source = harness.platform().addSource({.name = "TM-1 Out", .uniqueID = inputID});
            ports.destination = harness.platform().addDestination(
                {.name = "TM-1 In", .uniqueID = outputID, .sysExSpeedLimit = setup.portSpeedLimit});
            harness.platform().settle();
        } else {
            ports = harness.addEndpoints(inputID, outputID, "TM-1");
        }
        // The TM-1 reads the harness's wire clock, so its arrival instants are the virtual times
        // at which the simulated wire delivered each message's last byte.
        tm1 = std::make_unique<SimulatedTM1>(harness.platform(), harness.wireClock, ports.destination, ports.source,
                                             setup.maximum);
        tm1->setAnswer(setup.answer);
        // Saved before start, so the model's first route already points at the TM-1.
        AppPreferences{.inputEndpointID = inputID, .outputEndpointID = outputID, .turboLimit = setup.limit}.save(
            *harness.store);
        model = harness.start({.automaticallyDetectTurbo = setup.detect});
    }

    // Presses Turbo and waits for the TM-1's answer to be taken in.
    void negotiate() {
        model->negotiateTurbo();
        // A failed ASSERT only returns from this helper; the calling test keeps running, so a
        // following ASSERT on the state is what stops it.
        ASSERT_TRUE(harness.runUntil([&] { return !model->turboState().isWaiting(); }));
    }
    void advance(std::chrono::nanoseconds delay) {
        harness.advance(delay);
        // Lets input that became due during the advance reach the model before the test checks it.
        harness.settleInput();
    }
};

TEST(AppModelTurbo, NegotiatesUpToTheSlowerOfTheTM1AndTheLimit) {
    struct Case {
        TurboSpeed maximum;
        Limit limit;
        TurboSpeed negotiated;
        std::vector<TurboSpeed> limitFrames;
        std::string turboStatus;
        std::string statusText;
    };
    // The negotiated speed is the lower of the TM-1's maximum and the limit. A limit frame goes
    // out only when the limit is below the maximum: the 6.7x unit with a 10x limit gets none. At
    // 1x the status reads as normal MIDI.
    const Case cases[] = {
        {TurboSpeed::x20, Limit::none, TurboSpeed::x20, {}, "20x", "Turbo active at 20x"},
        {TurboSpeed::x20, Limit::x8, TurboSpeed::x8, {TurboSpeed::x8}, "8x", "Turbo active at 8x"},
        {TurboSpeed::x6Point7, Limit::x10, TurboSpeed::x6Point7, {}, "6.7x", "Turbo active at 6.7x"},
        {TurboSpeed::x1, Limit::none, TurboSpeed::x1, {}, "1x", "Normal MIDI active at 1x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusText);
        TurboBench bench({.maximum = c.maximum, .limit = c.limit});
        // Right after the press the query is out but not yet answered, so the model shows the
        // search and keeps the configuration locked.
        bench.model->negotiateTurbo();
        EXPECT_EQ(bench.model->turboStatus(), "Searching\u2026");
        EXPECT_EQ(bench.model->statusText(), "Looking for a TM-1 Turbo response\u2026");
        EXPECT_TRUE(bench.model->configurationLocked());
        ASSERT_TRUE(bench.harness.runUntil([&] { return !bench.model->turboState().isWaiting(); }));

        EXPECT_EQ(bench.model->turboState(), TurboNegotiation::State::active(c.maximum, c.negotiated));
        EXPECT_EQ(bench.tm1->limits(), c.limitFrames);
        // The destination's speed property follows the negotiated speed; for the first case, 20x
        // gives 62,500.
        EXPECT_EQ(bench.tm1->portSpeed(), nominalBytesPerSecond(c.negotiated));
        EXPECT_TRUE(bench.model->turboTransportOverrideApplied());
        EXPECT_EQ(bench.model->turboStatus(), c.turboStatus);
        EXPECT_EQ(bench.model->statusText(), c.statusText);
        EXPECT_FALSE(bench.model->configurationLocked());
    }
}

TEST(AppModelTurbo, NoUsableAnswerLeavesNormalSpeed) {
    struct Case {
        Answer answer;
        Kind state;
        std::string statusText;
    };
    // Silence ends in a timeout and a damaged answer ends in failure; both leave the port at 1x.
    const Case cases[] = {
        {Answer::silence, Kind::timedOut, "No TM-1 responded; using normal 1x speed"},
        {Answer::damaged, Kind::failed, "Turbo negotiation failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusText);
        TurboBench bench({.answer = c.answer});
        bench.model->negotiateTurbo();
        if (c.answer == Answer::silence) {
            // 2.9 s and then 0.1 s bracket the 3 s response timeout: the negotiation is still
            // waiting just before it and ends at it.
            bench.advance(2900ms);
            EXPECT_TRUE(bench.model->turboState().isWaiting()) << "the response timeout is 3 s";
            bench.advance(100ms);
        }
        // A damaged answer needs no advance, because the bad frame itself ends the wait.
        ASSERT_TRUE(bench.harness.runUntil([&] { return !bench.model->turboState().isWaiting(); }));
        EXPECT_EQ(bench.model->turboState().kind, c.state);
        EXPECT_EQ(bench.model->statusText(), c.statusText);
        EXPECT_EQ(bench.model->turboStatus(), "1x");
        EXPECT_EQ(bench.tm1->portSpeed(), normalSpeed);
    }
}

TEST(AppModelTurbo, AQueryThatCannotBeSentFailsAtOnceAndLeavesNoTimerBehind) {
    TurboBench bench;
    // Fails the SysEx send of the query itself, so the failure is already visible when
    // negotiateTurbo returns.
    bench.harness.platform().injectFault(
        {.operation = SimulatedMIDIOperation::sendSysEx, .object = bench.ports.destination});
    bench.model->negotiateTurbo();
    EXPECT_EQ(bench.model->turboState(), TurboNegotiation::State::failed(TurboNegotiation::Failure::transport()));
    EXPECT_EQ(bench.model->statusText(), "Turbo negotiation failed");
    EXPECT_FALSE(bench.model->configurationLocked());

    // Something else takes the status line; the negotiation is long over.
    bench.model->statusText.set("Sending 1 of 3");
    // 10 s is well past the 3 s response timeout; the status line and the failed state stay
    // unchanged, so no timer is left to act.
    bench.advance(10s);
    EXPECT_EQ(bench.model->statusText(), "Sending 1 of 3");
    EXPECT_EQ(bench.model->turboState().kind, Kind::failed);
}

TEST(AppModelTurbo, TheModelRefusesToNegotiateWhileBusy) {
    using Flag = Published<bool> AppModel::*;
    // Pointers to Published<bool> members, so one loop sets each busy flag on its own fresh bench.
    const Flag busy[] = {&AppModel::isSending, &AppModel::isReceiving, &AppModel::isImporting,
                         &AppModel::isExporting};
    for (const Flag flag : busy) {
        TurboBench bench;
        ((*bench.model).*flag).set(true);
        bench.model->negotiateTurbo();
        // Gives any deferred work a chance to send a query before the test checks that none
        // reached the TM-1.
        bench.harness.runUntilIdle();
        EXPECT_EQ(bench.model->turboState().kind, Kind::idle);
        EXPECT_EQ(bench.tm1->queryCount(), 0u);
        EXPECT_EQ(bench.model->turboStatus(), "1x");
    }
}

TEST(AppModelTurbo, NegotiatingWithoutAnOutputAsksForOne) {
    TurboBench bench;
    AppPreferences withoutOutput = bench.model->preferences();
    withoutOutput.outputEndpointID.reset();
    bench.model->preferences.set(withoutOutput);
    // With no output the model raises an alert instead of starting, so the state stays idle.
    bench.model->negotiateTurbo();
    EXPECT_EQ(bench.model->alertMessage(), "No MIDI output is selected. Choose one in Settings before sending.");
    EXPECT_EQ(bench.model->turboState().kind, Kind::idle);
}

TEST(AppModelTurbo, ASpeedReportedUnaskedIsAdoptedOnlyWhenNothingIsSent) {
    TurboBench bench;
    // No query has been sent; the model takes the unasked 10x response as both the TM-1's maximum
    // and the negotiated speed.
    bench.tm1->report(TurboSpeed::x10);
    ASSERT_TRUE(bench.harness.runUntil([&] { return bench.model->turboState().kind == Kind::active; }));
    EXPECT_EQ(bench.model->turboState(), TurboNegotiation::State::active(TurboSpeed::x10, TurboSpeed::x10));
    EXPECT_EQ(bench.model->statusText(), "Turbo active at 10x");
    EXPECT_EQ(bench.model->turboStatus(), "10x");
    EXPECT_EQ(bench.tm1->portSpeed(), 31'250);

    // While a send runs, a report is still consumed (true) but changes neither the state nor the
    // port speed.
    bench.model->isSending.set(true);
    EXPECT_TRUE(bench.model->handleTurboFrame(TurboFrame::response(TurboSpeed::x20)));
    EXPECT_EQ(bench.model->turboState().negotiated, TurboSpeed::x10);
    EXPECT_EQ(bench.tm1->portSpeed(), 31'250);
}

TEST(AppModelTurbo, AReportedSpeedThePortCannotKeepIsRefusedAtNormalSpeed) {
    // The port keeps at most 31,250 bytes per second, half of the 62,500 that 20x needs, so the
    // model's check of the speed it set fails.
    TurboBench bench({.portSpeedLimit = 31'250});
    bench.tm1->report(TurboSpeed::x20);
    ASSERT_TRUE(bench.harness.runUntil([&] { return bench.model->turboState().kind == Kind::failed; }));
    EXPECT_EQ(bench.model->turboStatus(), "Failed");
    EXPECT_EQ(bench.model->statusText(),
              "TM-1 reported 20x, but Q7Desk could not configure the selected MIDI output for that speed. Reconnect "
              "the TM-1 and try again. " +
                  MIDITransportError::maximumSysExSpeedVerificationFailed(62'500, 31'250).description());
    EXPECT_EQ(bench.tm1->portSpeed(), normalSpeed) << "not left at the 31,250 the port kept";
    EXPECT_FALSE(bench.model->turboTransportOverrideApplied());
}

TEST(AppModelTurbo, OnlyTurboFramesAreConsumed) {
    TurboBench bench;
    // SDS and DigiPRO messages lack the TurboMIDI prefix, so they are not consumed.
    EXPECT_FALSE(bench.model->handleTurboFrame(sdsDump(10)[0]));
    EXPECT_FALSE(bench.model->handleTurboFrame(digiPROMessage(0)));
    // Frames with the prefix are taken even when they say nothing usable.
    EXPECT_TRUE(bench.model->handleTurboFrame(TurboFrame::query()));
    EXPECT_TRUE(bench.model->handleTurboFrame(TurboFrame::limit(TurboSpeed::x4)));
    // The same damaged frame the TM-1 sends for Answer::damaged; unasked, it is consumed and
    // changes nothing.
    EXPECT_TRUE(bench.model->handleTurboFrame({0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x02, 0x0C, 0xF7}));
    EXPECT_EQ(bench.model->turboState().kind, Kind::idle);

    // Silence keeps the negotiation waiting, so the last check runs while it is in progress.
    bench.tm1->setAnswer(Answer::silence);
    bench.model->negotiateTurbo();
    EXPECT_FALSE(bench.model->handleTurboFrame(sdsDump(10)[0])) << "not even while a negotiation waits";
    EXPECT_TRUE(bench.model->turboState().isWaiting());
}

TEST(AppModelTurbo, TheOfflineHealthCheckIgnoresEveryReport) {
    ModelHarness harness;
    // No bench here: this model is started without endpoints or saved preferences.
    const auto model = harness.start({.offlineHealthCheck = true});
    EXPECT_TRUE(model->handleTurboFrame(TurboFrame::response(TurboSpeed::x20)));
    EXPECT_EQ(model->turboState().kind, Kind::idle);
    EXPECT_EQ(model->turboStatus(), "1x");
}

TEST(AppModelTurbo, DetectsATM1ThatAlreadyRunsTurboWhenTheRouteIsApplied) {
    TurboBench bench({.maximum = TurboSpeed::x16, .detect = true});
    // Waits until detection has taken in the TM-1's answer.
    ASSERT_TRUE(bench.harness.runUntil([&] { return !bench.model->isTurboDetecting(); }));
    // Every endpoint list that reaches the model applies the route again, so
    // a notification of the start-up may ask once more.
    EXPECT_GE(bench.tm1->queryCount(), 1u);
    EXPECT_EQ(bench.model->turboState(), TurboNegotiation::State::active(TurboSpeed::x16, TurboSpeed::x16));
    EXPECT_EQ(bench.model->statusText(), "Turbo active at 16x");
    EXPECT_EQ(bench.tm1->portSpeed(), 50'000);
}

TEST(AppModelTurbo, ADetectionWithoutAnswerEndsAndALateAnswerCountsAsAReport) {
    // A silent TM-1 leaves the detection running; the 500 ms advance below is enough to end it.
    TurboBench bench({.answer = Answer::silence, .detect = true});
    EXPECT_TRUE(bench.model->isTurboDetecting());
    EXPECT_EQ(bench.model->turboStatus(), "Checking\u2026");
    EXPECT_FALSE(bench.model->configurationLocked()) << "a detection does not lock the configuration";
    bench.advance(500ms);
    EXPECT_FALSE(bench.model->isTurboDetecting());
    EXPECT_EQ(bench.model->turboStatus(), "1x");
    EXPECT_EQ(bench.model->turboState().kind, Kind::idle);

    // Once detection has ended, a late response is handled like any unasked report: 4x gives
    // 12,500 bytes per second.
    bench.tm1->report(TurboSpeed::x4);
    ASSERT_TRUE(bench.harness.runUntil([&] { return bench.model->turboState().kind == Kind::active; }));
    EXPECT_EQ(bench.model->turboStatus(), "4x");
    EXPECT_EQ(bench.tm1->portSpeed(), 12'500);
}

TEST(AppModelTurbo, ADetectionThatGetsNoAnswerPutsBackTheStatusItReplaced) {
    struct Case {
        std::string name;
        bool queryFails;
    };
    const Case cases[] = {{"no answer in time", false}, {"the query cannot be sent", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An in-memory route: nothing answers the query, and nothing but the
        // test starts a detection.
        ModelHarness harness;
        AppPreferences{.inputEndpointID = inputID, .outputEndpointID = outputID}.save(*harness.store);
        MIDIEndpointSnapshot endpoints;
        endpoints.inputs.push_back({.id = inputID, .name = "TM-1 Out"});
        endpoints.outputs.push_back({.id = outputID, .name = "TM-1 In"});
        // Stands in for the MIDI service with a fixed endpoint list; its duringSend hook can make
        // a send throw.
        const auto transport = std::make_shared<SelectionFaultTransport>(endpoints);
        const auto model = harness.start({.transport = transport});
        // Lets start-up work and any timers it set run out before the test sets up the 1x state.
        harness.advance(500ms);
        harness.runUntilIdle();
        // A TM-1 that runs at normal speed says so unasked.
        EXPECT_TRUE(model->handleTurboFrame(TurboFrame::response(TurboSpeed::x1)));
        ASSERT_EQ(model->turboState(), TurboNegotiation::State::active(TurboSpeed::x1, TurboSpeed::x1));
        ASSERT_EQ(model->turboStatus(), "1x");

        if (c.queryFails) {
            // Throws inside the send, so the detection's query fails instead of going unanswered.
            transport->duringSend = [](ByteSpan) { throw MIDITransportError::coreMIDI("MIDISendSysex", -50); };
        }
        // In both cases the detection must leave the active 1x state and its "1x" status as they
        // were.
        model->detectExistingTurboIfPossible();
        harness.advance(500ms);
        harness.runUntilIdle();
        EXPECT_FALSE(model->isTurboDetecting());
        EXPECT_EQ(model->turboStatus(), "1x");
        EXPECT_EQ(model->turboState(), TurboNegotiation::State::active(TurboSpeed::x1, TurboSpeed::x1));
    }
}

TEST(AppModelTurbo, AUserLimitWhileActiveMovesTheTM1AndTheOutput) {
    struct Case {
        Limit limit;
        TurboSpeed target;
    };
    // Active at 8x with a TM-1 that runs 20x.
    const Case cases[] = {{Limit::none, TurboSpeed::x20}, {Limit::x10, TurboSpeed::x10}, {Limit::x20, TurboSpeed::x20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.limit)));
        TurboBench bench({.limit = Limit::x8});
        bench.negotiate();
        ASSERT_EQ(bench.model->turboState(), TurboNegotiation::State::active(TurboSpeed::x20, TurboSpeed::x8));

        bench.model->setTurboLimitFromUser(c.limit);
        const std::vector<TurboSpeed> frames{TurboSpeed::x8, c.target};
        EXPECT_EQ(bench.tm1->limits(), frames);
        EXPECT_EQ(bench.model->turboState(), TurboNegotiation::State::active(TurboSpeed::x20, c.target));
        EXPECT_EQ(bench.tm1->portSpeed(), nominalBytesPerSecond(c.target));
        EXPECT_EQ(bench.model->statusText(), AppModel::turboActivationStatus(c.target));
        // The new limit is also written to the store.
        EXPECT_EQ(AppPreferences::load(*bench.harness.store).turboLimit, c.limit);
    }
}

TEST(AppModelTurbo, TheSameLimitAgainChangesNothing) {
    TurboBench bench({.limit = Limit::x8});
    bench.negotiate();
    bench.model->statusText.set("Unrelated");
    // An unchanged limit sends no frame and leaves the unrelated status alone.
    bench.model->setTurboLimitFromUser(Limit::x8);
    EXPECT_EQ(bench.tm1->limits().size(), 1u);
    EXPECT_EQ(bench.model->statusText(), "Unrelated");
}

TEST(AppModelTurbo, AUserLimitWhileNotActiveWaitsForTheNextNegotiation) {
    TurboBench bench;
    // While idle the limit is only saved and announced; no frame reaches the TM-1.
    bench.model->setTurboLimitFromUser(Limit::x4);
    EXPECT_EQ(bench.model->statusText(), "Turbo speed limit set to x4; press Turbo to negotiate");
    EXPECT_EQ(AppPreferences::load(*bench.harness.store).turboLimit, Limit::x4);
    bench.model->setTurboLimitFromUser(Limit::none);
    EXPECT_EQ(bench.model->statusText(), "Turbo will follow the device-reported speed");
    EXPECT_TRUE(bench.tm1->limits().empty());
}

TEST(AppModelTurbo, ANegotiatedSpeedPacesTheWireUntilItIsRestored) {
    TurboBench bench;
    bench.negotiate();
    ASSERT_EQ(bench.tm1->portSpeed(), 62'500);

    // A limit frame of 9 bytes leaves at 62,500 bytes per second: 144 us.
    MonotonicInstant sent = bench.harness.clock->now();
    bench.model->setTurboLimitFromUser(Limit::x10);
    // The wire clock lets the send's wait move virtual time, so the arrival instant of the frame's
    // last byte measures its time on the wire.
    const auto fast = bench.tm1->arrivals().back().at - sent;
    EXPECT_GE(fast, 144us);
    // At normal speed the same 9 bytes would take 2.88 ms, so this bound shows the frame was paced
    // at the Turbo speed.
    EXPECT_LT(fast, 1ms);

    // Turbo again: the output goes back to normal first, and the 8-byte query
    // takes its 2.56 ms at 3,125 bytes per second.
    sent = bench.harness.clock->now();
    bench.model->negotiateTurbo();
    const auto normal = bench.tm1->arrivals().back().at - sent;
    EXPECT_EQ(bench.tm1->arrivals().back().message, TurboFrame::query());
    EXPECT_GE(normal, 2560us);
    EXPECT_LT(normal, 3ms);
    ASSERT_TRUE(bench.harness.runUntil([&] { return !bench.model->turboState().isWaiting(); }));
    EXPECT_EQ(bench.tm1->portSpeed(), 31'250) << "the TM-1 now runs the 10x it was limited to";
}

TEST(AppModelTurbo, ARouteChangeVoidsThePendingTimeout) {
    TurboBench bench({.answer = Answer::silence});
    bench.model->negotiateTurbo();
    ASSERT_TRUE(bench.model->turboState().isWaiting());
    // Removing the TM-1's source takes the input out of the route, which returns the negotiation
    // to idle.
    bench.harness.platform().removeEndpoint(bench.ports.source);
    ASSERT_TRUE(bench.harness.runUntil([&] { return !bench.model->preferences().inputEndpointID; }));
    EXPECT_EQ(bench.model->turboState().kind, Kind::idle);
    EXPECT_EQ(bench.model->turboStatus(), "1x");

    // 5 s passes the 3 s timeout; the status stays the missing-input message, so no timeout
    // replaced it.
    bench.advance(5s);
    EXPECT_EQ(bench.model->turboState().kind, Kind::idle);
    EXPECT_EQ(bench.model->statusText(), AppModel::missingMIDISelectionStatus(true, false, false));
}

TEST(AppModelTurbo, ARouteChangeDuringAnImportRestoresTheOutput) {
    TurboBench bench;
    // A second pair of endpoints, IDs 21 and 22, for the output to move to.
    bench.harness.addEndpoints(21, 22, "Other");
    bench.negotiate();
    ASSERT_EQ(bench.tm1->portSpeed(), 62'500);
    bench.model->isImporting.set(true); // an import does not hold the routing
    AppPreferences other = bench.model->preferences();
    other.outputEndpointID = 22;
    bench.model->preferences.set(other);
    // The TM-1's port returns to 3,125 as soon as the output changes, even with an import running.
    EXPECT_EQ(bench.tm1->portSpeed(), normalSpeed);
    EXPECT_EQ(bench.model->turboState().kind, Kind::idle);
    EXPECT_EQ(bench.model->turboStatus(), "1x");
    EXPECT_FALSE(bench.model->turboTransportOverrideApplied());
    EXPECT_EQ(AppPreferences::load(*bench.harness.store).outputEndpointID, 22);
}

TEST(AppModelTurbo, AFailedRestoreBlocksTheNextNegotiation) {
    TurboBench bench;
    bench.negotiate();
    // The speed property of the destination cannot be set, so returning the output to normal speed
    // fails before any query.
    bench.harness.platform().injectFault({.operation = SimulatedMIDIOperation::setIntegerProperty,
                                          .object = bench.ports.destination,
                                          .count = 0});
    bench.model->negotiateTurbo();
    EXPECT_EQ(bench.tm1->queryCount(), 1u) << "no second query";
    EXPECT_EQ(bench.model->turboStatus(), "Restore failed");
    EXPECT_EQ(bench.model->statusText().rfind("Q7Desk could not return the MIDI output to normal speed. Reconnect the "
                                              "device before another transfer. ",
                                              0),
              0u);
    // The state stays active and the override stays applied, since the port still runs at the
    // Turbo speed.
    EXPECT_EQ(bench.model->turboState().kind, Kind::active);
    EXPECT_TRUE(bench.model->turboTransportOverrideApplied());
    // Cleared before the bench is destroyed, so the model's restore on teardown does not meet the
    // fault.
    bench.harness.platform().clearFaults();
}

TEST(AppModelTurbo, AnOutputThatCannotTakeTheNegotiatedSpeedFailsTheNegotiation) {
    TurboBench bench;
    // The write of the negotiated speed fails when the answer is applied, so the model ends failed
    // with the port at normal speed.
    bench.harness.platform().injectFault(
        {.operation = SimulatedMIDIOperation::setIntegerProperty, .object = bench.ports.destination});
    bench.negotiate();
    EXPECT_EQ(bench.model->turboState(), TurboNegotiation::State::failed(TurboNegotiation::Failure::transport()));
    EXPECT_EQ(bench.model->statusText(), "Turbo negotiation failed");
    EXPECT_EQ(bench.tm1->portSpeed(), normalSpeed);
    EXPECT_FALSE(bench.model->turboTransportOverrideApplied());
}

TEST(AppModelTurbo, TheCheckBeforeASendPutsTheOutputAtTheActiveSpeed) {
    TurboBench bench;
    // Before any negotiation there is no Turbo speed to confirm, so the check passes.
    EXPECT_TRUE(bench.model->ensureTurboTransportForSend()) << "nothing to check without Turbo";
    bench.negotiate();
    EXPECT_TRUE(bench.model->ensureTurboTransportForSend());
    EXPECT_EQ(bench.tm1->portSpeed(), 62'500);
}

TEST(AppModelTurbo, AFailedCheckBeforeASendReturnsTheOutputToNormalSpeed) {
    TurboBench bench;
    bench.negotiate();
    bench.harness.platform().injectFault(
        {.operation = SimulatedMIDIOperation::setIntegerProperty, .object = bench.ports.destination});
    // The check writes the active speed again; with that write failing, it refuses the send.
    EXPECT_FALSE(bench.model->ensureTurboTransportForSend());
    EXPECT_EQ(bench.tm1->portSpeed(), normalSpeed) << "not left at a speed the TM-1 may no longer run";
    EXPECT_FALSE(bench.model->turboTransportOverrideApplied());
    EXPECT_EQ(bench.model->turboState(), TurboNegotiation::State::failed(TurboNegotiation::Failure::transport()));
    EXPECT_EQ(bench.model->turboStatus(), "Unknown");
    EXPECT_EQ(bench.model->statusText(), "Turbo send speed could not be verified");
    ASSERT_TRUE(bench.model->alertMessage());
    EXPECT_EQ(bench.model->alertMessage()->rfind("Q7Desk did not start the transfer because the selected MIDI output "
                                                 "could not confirm the active 20x Turbo speed. Reconnect the TM-1 and "
                                                 "negotiate Turbo again. ",
                                                 0),
              0u);
}

TEST(AppModelTurbo, DiscardingTheModelRestoresTheOutput) {
    TurboBench bench;
    bench.negotiate();
    ASSERT_EQ(bench.tm1->portSpeed(), 62'500);
    // Destroying the model alone, with the TM-1 still present, returns the port to 3,125.
    bench.model.reset();
    EXPECT_EQ(bench.tm1->portSpeed(), normalSpeed);
}

} // namespace
} // namespace q7::testing
