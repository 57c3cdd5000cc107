#pragma once

// Whole jobs of the application as a user does them, against simulated
// instruments, each asserting what the user sees and what reaches the disk.
// The scenarios run them alone, and the diagnostic capture runs them again
// under a capture.

#include "model/scenarios/ScenarioBench.hpp"
#include "model/support/SimulatedElektronInstrument.hpp"
#include "model/support/SimulatedTM1.hpp"

#include <memory>

namespace q7::testing {

// A Monomachine behind a TM-1 that runs up to x20.
class MonomachineBench : public ScenarioBench {
public:
    MonomachineBench();

    SimulatedElektronInstrument monomachine;
    SimulatedTM1 tm1;
};

// Three WAV files dropped on the window become DigiPRO waveforms at positions
// 10 to 12, go to the Monomachine at x4 Turbo, come back by a receive (one of
// them in framed fragments) and are saved: the saved files are the created
// waveforms byte for byte.
void sendAndReceiveDigiPROWaveforms(MonomachineBench& bench);

// A Machinedrum behind the instrument's route.
class MachinedrumBench : public ScenarioBench {
public:
    MachinedrumBench();

    SimulatedElektronInstrument machinedrum;
};

// A Machinedrum backup arrives with two records missing and one damaged; the
// repair asks for each of the three again, and the saved .syx validates whole.
void receiveAndRepairMachinedrumBackup(MachinedrumBench& bench);

} // namespace q7::testing
