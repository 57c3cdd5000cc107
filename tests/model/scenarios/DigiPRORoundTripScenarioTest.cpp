/*
 * Runs the shared DigiPRO send-and-receive flow against a Monomachine bench with no delay and
 * Turbo capped at x4.
 */
#include "model/scenarios/ScenarioFlows.hpp"

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

TEST(DigiPRORoundTripScenario, WaveformsMadeFromWAVFilesComeBackFromTheMonomachineUnchanged) {
    MonomachineBench bench;
    bench.start({.delayTicks = 0, .turboLimit = AppPreferences::TurboLimit::x4});
    sendAndReceiveDigiPROWaveforms(bench);
}

} // namespace
} // namespace q7::testing
